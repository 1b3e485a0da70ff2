/*
 * Tests RemoteStreamSet, which turns media sections parsed from a remote SDP description into
 * streams of tracks and reports the streams added and removed by each apply. A section the remote
 * sends gets a track, in the stream its msid names or in "default". A section the remote does not
 * send gets none. bind then matches an incoming stream to a section by mid, or by kind and payload
 * type, and binds each section at most once.
 */
#include "platform/rtc/RemoteStreamSet.h"

#include "platform/rtc/RTCMediaStream.h"

#include <gtest/gtest.h>

namespace {

// Two bundled sections as a server offers them: video (VP8 96) and audio (Opus 111).
QString offer(const QString& videoAttributes, const QString& audioAttributes)
{
    // The mids are "v" and "a" with payload types 96 and 111. Each test appends its own direction
    // and msid lines to each section.
    return QStringLiteral("v=0\r\n"
                          "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:v\r\na=rtpmap:96 VP8/90000\r\n")
        + videoAttributes
        + QStringLiteral("m=audio 0 UDP/TLS/RTP/SAVPF 111\r\na=mid:a\r\na=bundle-only\r\na=rtpmap:111 opus/48000/2\r\n")
        + audioAttributes;
}

} // namespace

TEST(RemoteStreamSetTest, GroupsSentSectionsIntoStreams)
{
    RemoteStreamSet set;
    // Both sections use msid "live", so a single stream holds both tracks, and the video track is
    // named "cam".
    const auto changes = set.apply(parseSdpMediaSections(offer(QStringLiteral("a=sendonly\r\na=msid:live cam\r\n"),
                                                               QStringLiteral("a=sendonly\r\na=msid:live mic\r\n"))));
    ASSERT_EQ(changes.added.size(), 1u);
    EXPECT_TRUE(changes.removed.empty());
    const auto& stream = changes.added[0];
    EXPECT_EQ(stream->streamId(), QStringLiteral("live"));
    ASSERT_EQ(stream->videoTracks().size(), 1u);
    ASSERT_EQ(stream->audioTracks().size(), 1u);
    EXPECT_EQ(stream->videoTracks()[0]->trackId(), QStringLiteral("cam"));
}

TEST(RemoteStreamSetTest, SectionsWithoutStreamIdShareTheDefaultStream)
{
    RemoteStreamSet set;
    // The video section has no msid; the recvonly audio section is one the remote does not send.
    // The video track id "video_v" joins the kind and the mid.
    const auto changes = set.apply(parseSdpMediaSections(offer(QStringLiteral("a=sendonly\r\n"), QStringLiteral("a=recvonly\r\n"))));
    ASSERT_EQ(changes.added.size(), 1u);
    EXPECT_EQ(changes.added[0]->streamId(), QStringLiteral("default"));
    EXPECT_EQ(changes.added[0]->videoTracks()[0]->trackId(), QStringLiteral("video_v"));
    EXPECT_TRUE(changes.added[0]->audioTracks().empty()) << "a section the remote side does not send has no track";
}

TEST(RemoteStreamSetTest, LaterDescriptionsKeepTracksAndReportStreamChanges)
{
    RemoteStreamSet set;
    // These sections carry an msid but no direction line, and they still get tracks in stream
    // "one".
    const auto first = set.apply(parseSdpMediaSections(offer(QStringLiteral("a=msid:one cam\r\n"), QStringLiteral("a=msid:one mic\r\n"))));
    ASSERT_EQ(first.added.size(), 1u);
    const auto video = first.added[0]->videoTracks()[0];

    // Applying an identical description reports no changes.
    const auto same = set.apply(parseSdpMediaSections(offer(QStringLiteral("a=msid:one cam\r\n"), QStringLiteral("a=msid:one mic\r\n"))));
    EXPECT_TRUE(same.added.empty());
    EXPECT_TRUE(same.removed.empty());

    // Audio turns inactive. Stream "one" stays, so nothing is removed or added, but it loses its
    // audio track.
    const auto audioStops = set.apply(parseSdpMediaSections(offer(QStringLiteral("a=msid:one cam\r\n"), QStringLiteral("a=inactive\r\n"))));
    EXPECT_TRUE(audioStops.added.empty());
    EXPECT_TRUE(first.added[0]->audioTracks().empty()) << "the track that is no longer sent leaves its stream";

    // The video msid moves to "two", so stream "one" is removed and "two" is added, holding the
    // same track object as before.
    const auto moved = set.apply(parseSdpMediaSections(offer(QStringLiteral("a=msid:two cam\r\n"), QStringLiteral("a=inactive\r\n"))));
    ASSERT_EQ(moved.removed.size(), 1u);
    ASSERT_EQ(moved.added.size(), 1u);
    EXPECT_EQ(moved.added[0]->videoTracks()[0], video) << "the same section keeps its track";
}

TEST(RemoteStreamSetTest, BindsStreamsByMidOrByKindAndPayloadType)
{
    struct Case {
        const char* name;
        const char* mid;
        const char* kind;
        int payloadType;
        const char* boundMid; // nullptr: no binding
    };
    // Mid "v" asked for as audio binds to "a", the section carrying 111, not to the video section
    // it names. An empty mid binds to "v" by video kind and payload type 96. Payload type 100 and
    // the "application" kind bind nothing.
    const Case cases[] = {
        {"named section", "a", "audio", 111, "a"},
        {"named section of another kind", "v", "audio", 111, "a"},
        {"no mid", "", "video", 96, "v"},
        {"payload type of no section", "", "video", 100, nullptr},
        {"unknown kind", "x", "application", 5000, nullptr},
    };
    for (const Case& c : cases) {
        RemoteStreamSet set;
        // The offer gets no extra lines, so both sections are present without msid or direction.
        set.apply(parseSdpMediaSections(offer(QString(), QString())));
        const auto binding = set.bind(QString::fromLatin1(c.mid), QString::fromLatin1(c.kind), c.payloadType);
        ASSERT_EQ(binding.has_value(), c.boundMid != nullptr) << c.name;
        if (!binding)
            continue;
        EXPECT_EQ(binding->mid, QString::fromLatin1(c.boundMid)) << c.name;
        // A binding carries an audio track exactly when the requested kind is audio.
        EXPECT_EQ(bool(binding->audio), QString::fromLatin1(c.kind) == QLatin1String("audio")) << c.name;
    }
}

TEST(RemoteStreamSetTest, BindsEachSectionOnce)
{
    RemoteStreamSet set;
    set.apply(parseSdpMediaSections(offer(QString(), QString())));
    ASSERT_TRUE(set.bind(QStringLiteral("v"), QStringLiteral("video"), 96));
    // The second bind of the same section fails.
    EXPECT_FALSE(set.bind(QStringLiteral("v"), QStringLiteral("video"), 96));
}

TEST(RemoteStreamSetTest, NeverBindsAStreamToATrackOfAnotherKind)
{
    // A hostile offer names one mid twice; its track is the audio one, so a video stream finds none.
    RemoteStreamSet set;
    // Both sections use mid "0". The video request fails even though the video section carries
    // payload type 96.
    set.apply(parseSdpMediaSections(QStringLiteral("v=0\r\n"
                                                   "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\na=rtpmap:96 VP8/90000\r\n"
                                                   "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=rtpmap:111 opus/48000/2\r\n")));
    EXPECT_FALSE(set.bind(QStringLiteral("0"), QStringLiteral("video"), 96));
    const auto audio = set.bind(QStringLiteral("0"), QStringLiteral("audio"), 111);
    ASSERT_TRUE(audio);
    EXPECT_TRUE(audio->audio && !audio->video);
}
