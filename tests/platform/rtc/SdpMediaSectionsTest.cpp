/*
 * Checks the SDP helpers on offers and answers. They parse text into media sections with kind,
 * mid, direction, stream, track and codecs, find a section by mid, rewrite chosen sections as
 * inactive, and reduce a description to a remote peer identity. Most tests run a table of cases
 * through one helper and tag each expectation with the case name, so a failure names its case. The
 * inactive-rewrite test also parses its output back, which ties the writer to the reader.
 */
#include "platform/rtc/SdpMediaSections.h"

#include "RtcTestOffers.h"

#include <gtest/gtest.h>

TEST(SdpMediaSectionsTest, ReadsSectionsOfAServerOffer)
{
    // The offer yields one section per m= line, kept in text order.
    const auto sections = parseSdpMediaSections(staticTestOffer());
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].kind, QStringLiteral("video"));
    EXPECT_EQ(sections[0].mid, QStringLiteral("0"));
    EXPECT_EQ(sections[0].direction, QStringLiteral("sendonly"));
    EXPECT_EQ(sections[0].streamId, QStringLiteral("stream-a"));
    EXPECT_EQ(sections[0].trackId, QStringLiteral("video-a"));
    EXPECT_TRUE(sections[0].writerSends());
    // The audio m= line lists only payload type 110, so there is one codec. Its rtpmap
    // opus/48000/2 splits into name, clock rate and channel count, and the fmtp text is kept
    // verbatim.
    ASSERT_EQ(sections[1].codecs.size(), 1u);
    const SdpCodec& opus = sections[1].codecs[0];
    EXPECT_EQ(opus.payloadType, 110);
    EXPECT_EQ(opus.encodingName, QStringLiteral("opus"));
    EXPECT_EQ(opus.clockRate, 48000);
    EXPECT_EQ(opus.channels, 2);
    EXPECT_EQ(opus.fmtp, QStringLiteral("minptime=10;useinbandfec=1"));
    // Lookup by mid gives the section's position; an unknown mid gives an empty optional, not an
    // index.
    EXPECT_EQ(sdpSectionIndexForMid(sections, QStringLiteral("1")), 1);
    EXPECT_FALSE(sdpSectionIndexForMid(sections, QStringLiteral("2")).has_value());
}

TEST(SdpMediaSectionsTest, StreamGroupingAndDirections)
{
    struct Case {
        const char* name;
        const char* attributes;
        const char* streamId;
        const char* trackId;
        bool sends;
    };
    // The second case places a=msid before the ssrc msid and expects the a=msid values. The third
    // expects a '-' stream id to read as empty. Only recvonly and inactive turn writerSends false.
    const Case cases[] = {
        {"ssrc msid", "a=ssrc:11 cname:x\r\na=ssrc:11 msid:s1 t1\r\n", "s1", "t1", true},
        {"a=msid wins over ssrc msid", "a=msid:s2 t2\r\na=ssrc:11 msid:s1 t1\r\n", "s2", "t2", true},
        {"no stream", "a=msid:- t3\r\n", "", "t3", true},
        {"receive only", "a=recvonly\r\n", "", "", false},
        {"inactive", "a=inactive\r\n", "", "", false},
    };
    for (const Case& c : cases) {
        // The shared prefix has a mid but no direction line, so direction comes only from each
        // case's attributes.
        const QString sdp = QStringLiteral("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:v\r\n") + QString::fromLatin1(c.attributes);
        const auto sections = parseSdpMediaSections(sdp);
        ASSERT_EQ(sections.size(), 1u) << c.name;
        EXPECT_EQ(sections[0].streamId, QString::fromLatin1(c.streamId)) << c.name;
        EXPECT_EQ(sections[0].trackId, QString::fromLatin1(c.trackId)) << c.name;
        EXPECT_EQ(sections[0].writerSends(), c.sends) << c.name;
    }
}

TEST(SdpMediaSectionsTest, PortZeroRejectsUnlessBundleOnly)
{
    // The session-level a=sendonly comes before the first m= line and applies to sections without
    // their own direction. Both sections have port 0, but only the one with a=bundle-only stays
    // live.
    const auto sections = parseSdpMediaSections(QStringLiteral("v=0\r\na=sendonly\r\n"
                                                               "m=audio 0 RTP/SAVPF 0\r\na=mid:a\r\n"
                                                               "m=video 0 RTP/SAVPF 96\r\na=mid:b\r\na=bundle-only\r\n"));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_TRUE(sections[0].isRejected());
    EXPECT_FALSE(sections[0].writerSends());
    EXPECT_FALSE(sections[1].isRejected());
    EXPECT_TRUE(sections[1].writerSends()) << "the session-level direction applies";
}

TEST(SdpMediaSectionsTest, InactiveSectionsKeepEverythingElse)
{
    const QString answer = QStringLiteral("v=0\r\na=group:BUNDLE 0 1\r\n"
                                          "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=recvonly\r\na=rtpmap:111 OPUS/48000/2\r\n"
                                          "m=video 9 UDP/TLS/RTP/SAVPF 45\r\na=mid:1\r\na=recvonly\r\na=rtpmap:45 AV1/90000\r\n");
    struct Case {
        const char* name;
        QString sdp;
        std::vector<int> indices;
        QString expected;
    };
    // Expected outputs come from string replacement. An existing direction line is replaced in
    // place, and with none, a=inactive is appended after the section's last line.
    QString videoInactive = answer;
    videoInactive.replace(QStringLiteral("a=mid:1\r\na=recvonly"), QStringLiteral("a=mid:1\r\na=inactive"));
    QString noDirection = answer;
    noDirection.replace(QStringLiteral("a=mid:1\r\na=recvonly\r\n"), QStringLiteral("a=mid:1\r\n"));
    // An index past the last section leaves the text unchanged. With bare LF breaks the new line
    // uses LF too. With no final break, a break is put before a=inactive and none after it.
    const Case cases[] = {
        {"none", answer, {}, answer},
        {"direction replaced", answer, {1}, videoInactive},
        {"direction added at the end", noDirection, {1}, noDirection + QStringLiteral("a=inactive\r\n")},
        {"bare line breaks", QString(answer).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), {1},
         QString(videoInactive).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))},
        {"index past the sections", answer, {5}, answer},
        // Sections counted as the reader counts them: mixed breaks and indented lines.
        {"mixed line breaks", QStringLiteral("v=0\r\nm=audio 9 RTP/AVP 0\r\na=sendonly\nm=video 9 RTP/AVP 96\r\na=sendonly\r\n"), {1},
         QStringLiteral("v=0\r\nm=audio 9 RTP/AVP 0\r\na=sendonly\nm=video 9 RTP/AVP 96\r\na=inactive\r\n")},
        {"indented media line", QStringLiteral("v=0\n m=audio 9 RTP/AVP 0\na=sendonly\nm=video 9 RTP/AVP 96\na=sendonly\n"), {1},
         QStringLiteral("v=0\n m=audio 9 RTP/AVP 0\na=sendonly\nm=video 9 RTP/AVP 96\na=inactive\n")},
        {"no break at the end", QStringLiteral("v=0\nm=video 9 RTP/AVP 96"), {0}, QStringLiteral("v=0\nm=video 9 RTP/AVP 96\na=inactive")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sdpWithInactiveSections(c.sdp, c.indices), c.expected) << c.name;
        // The rewritten text reads back with the chosen sections inactive.
        if (!c.indices.empty() && c.indices[0] < int(parseSdpMediaSections(c.sdp).size())) {
            EXPECT_EQ(parseSdpMediaSections(c.expected)[c.indices[0]].direction, QStringLiteral("inactive")) << c.name;
        }
    }
}

TEST(SdpMediaSectionsTest, RemotePeerIdentityFollowsCredentialsAndCertificate)
{
    // The identity should depend only on the ICE user, the ICE password and the fingerprint. It
    // should not depend on whether they sit at session or media level, nor on an added o= line.
    const QString first = QStringLiteral("v=0\r\na=fingerprint:sha-256 AA:BB\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                                         "a=ice-ufrag:u1\r\na=ice-pwd:p1\r\nm=audio 9 UDP/TLS/RTP/SAVPF 110\r\n"
                                         "a=ice-ufrag:u1\r\na=ice-pwd:p1\r\n");
    struct Case {
        const char* name;
        QString sdp;
        bool samePeer;
    };
    const Case cases[] = {
        {"same text", first, true},
        {"same values, other places and a later version", QStringLiteral("v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\na=ice-pwd:p1\r\n"
                                                                          "a=ice-ufrag:u1\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                                                                          "a=fingerprint:sha-256 AA:BB\r\n"), true},
        {"other ICE user", QString(first).replace(QStringLiteral("ice-ufrag:u1"), QStringLiteral("ice-ufrag:u2")), false},
        {"other ICE password", QString(first).replace(QStringLiteral("ice-pwd:p1"), QStringLiteral("ice-pwd:p2")), false},
        {"other certificate", QString(first).replace(QStringLiteral("AA:BB"), QStringLiteral("AA:BC")), false},
    };
    const QString identity = sdpRemotePeerIdentity(first);
    EXPECT_FALSE(identity.isEmpty());
    for (const Case& c : cases)
        EXPECT_EQ(sdpRemotePeerIdentity(c.sdp) == identity, c.samePeer) << c.name;
    // A description with none of those values gives an empty identity, unlike the non-empty one
    // above.
    EXPECT_TRUE(sdpRemotePeerIdentity(QStringLiteral("v=0\r\nm=video 9 RTP/AVP 96\r\n")).isEmpty());
}
