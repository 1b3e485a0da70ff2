/*
 * Tests the builder that merges the engine's raw statistics entries with per-stream branch
 * counters and an optional selected candidate pair into one report. The helpers build entries with
 * timestamp 1 and two branches: video with SSRC 1111 and audio with SSRC 2222. The builder is
 * expected to copy their counters and SDP codec details into the output. find scans the report's
 * entries for a type, optionally filtered by the kind value. Its pointer lives only as long as
 * that report.
 */
#include "platform/rtc/StatsReportBuilder.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

RTCStatistics entry(const QString& id, const QString& type, QVariantMap values)
{
    // The timestamp 1 set here lets the first report test show that every output entry takes the
    // timestamp passed to the builder instead.
    return RTCStatistics{id, type, 1, std::move(values)};
}

StatsBranchInput videoBranch()
{
    StatsBranchInput input;
    // The SSRC 1111 matches the engine entry in-1111 below. The counters describe a 1920x1080, 30
    // fps stream with one of 60 frames dropped.
    input.stream = ReceivedStreamInfo{QStringLiteral("video"), QStringLiteral("0"), 1111, 96, QStringLiteral("VP8"), 90000, 0};
    input.counters.framesReceived = 60;
    input.counters.framesDecoded = 59;
    input.counters.framesDropped = 1;
    input.counters.frameWidth = 1920;
    input.counters.frameHeight = 1080;
    input.counters.framesPerSecond = 30;
    input.sdpEncodingName = QStringLiteral("VP8");
    return input;
}

StatsBranchInput audioBranch()
{
    StatsBranchInput input;
    // The stream names OPUS but the SDP names opus. The report is expected to show audio/opus, so
    // the SDP name reaches mimeType.
    input.stream = ReceivedStreamInfo{QStringLiteral("audio"), QStringLiteral("1"), 2222, 110, QStringLiteral("OPUS"), 48000, 2};
    input.counters.audioLevel = 0.5;
    input.sdpEncodingName = QStringLiteral("opus");
    input.sdpFmtp = QStringLiteral("minptime=10;useinbandfec=1");
    return input;
}

const RTCStatistics* find(const RTCStatisticsReport& report, const QString& type, const QString& kind = {})
{
    // An empty kind matches any entry of the type; null comes back when nothing matches.
    for (const RTCStatistics& s : report.statistics) {
        if (s.type == type && (kind.isEmpty() || s.values.value(QStringLiteral("kind")).toString() == kind))
            return &s;
    }
    return nullptr;
}

} // namespace

TEST(StatsReportBuilderTest, CamelCasesGStreamerNames)
{
    // Each letter after a hyphen is upper-cased and the hyphen dropped; a name with no hyphen
    // comes back unchanged.
    EXPECT_EQ(statsCamelCase(QStringLiteral("packets-received")), QStringLiteral("packetsReceived"));
    EXPECT_EQ(statsCamelCase(QStringLiteral("selected-candidate-pair-id")), QStringLiteral("selectedCandidatePairId"));
    EXPECT_EQ(statsCamelCase(QStringLiteral("jitter")), QStringLiteral("jitter"));
}

TEST(StatsReportBuilderTest, CorrectsKindAndCodecOfEngineEntriesAndAddsDecodeCounters)
{
    // As this webrtcbin reports them: both streams said to be video, one shared empty codec.
    const std::vector<RTCStatistics> engine{
        entry(QStringLiteral("in-1111"), QStringLiteral("inbound-rtp"),
              {{QStringLiteral("ssrc"), qint64(1111)}, {QStringLiteral("kind"), QStringLiteral("video")},
               {QStringLiteral("codecId"), QStringLiteral("codec-stats-src_0")}, {QStringLiteral("bytesReceived"), quint64(5000)},
               {QStringLiteral("packetsReceived"), quint64(40)}, {QStringLiteral("packetsLost"), qint64(2)},
               {QStringLiteral("jitter"), 0.004}}),
        entry(QStringLiteral("in-2222"), QStringLiteral("inbound-rtp"),
              {{QStringLiteral("ssrc"), qint64(2222)}, {QStringLiteral("kind"), QStringLiteral("video")},
               {QStringLiteral("codecId"), QStringLiteral("codec-stats-src_0")}}),
        entry(QStringLiteral("codec-stats-src_0"), QStringLiteral("codec"), {}),
        entry(QStringLiteral("out-9"), QStringLiteral("outbound-rtp"), {{QStringLiteral("ssrc"), qint64(9)}}),
        entry(QStringLiteral("ice-candidate-local_1"), QStringLiteral("remote-candidate"), {}),
        entry(QStringLiteral("transport-1"), QStringLiteral("transport"), {}),
    };
    // Both inbound entries claim kind video and share one empty codec entry. The builder is
    // expected to match each to its branch by SSRC and set the right kind. It should also drop the
    // shared codec, outbound and candidate entries and give each stream its own codec entry.
    const RTCStatisticsReport report = buildStatisticsReport(1'700'000'000'000'000, engine, {videoBranch(), audioBranch()}, std::nullopt);

    EXPECT_FALSE(report.statistics.contains(QStringLiteral("codec-stats-src_0")));
    EXPECT_FALSE(report.statistics.contains(QStringLiteral("out-9")));
    EXPECT_FALSE(report.statistics.contains(QStringLiteral("ice-candidate-local_1")));
    for (const RTCStatistics& s : report.statistics)
        EXPECT_EQ(s.timestamp_us, 1'700'000'000'000'000);

    const RTCStatistics* video = find(report, QStringLiteral("inbound-rtp"), QStringLiteral("video"));
    const RTCStatistics* audio = find(report, QStringLiteral("inbound-rtp"), QStringLiteral("audio"));
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->id, QStringLiteral("in-1111"));
    EXPECT_EQ(audio->id, QStringLiteral("in-2222"));
    // Engine counters such as bytesReceived are kept, while frame size, drops and rate come from
    // the branch.
    EXPECT_EQ(video->values.value(QStringLiteral("bytesReceived")).toLongLong(), 5000);
    EXPECT_EQ(video->values.value(QStringLiteral("frameWidth")).toLongLong(), 1920);
    EXPECT_EQ(video->values.value(QStringLiteral("framesDropped")).toLongLong(), 1);
    EXPECT_DOUBLE_EQ(video->values.value(QStringLiteral("framesPerSecond")).toDouble(), 30.0);
    EXPECT_DOUBLE_EQ(audio->values.value(QStringLiteral("audioLevel")).toDouble(), 0.5);
    // The audio engine entry has no packetsLost, and the report is expected to fill in zero.
    EXPECT_EQ(audio->values.value(QStringLiteral("packetsLost")).toLongLong(), 0) << "missing counters read as zero";

    // Codec entries are reached through each stream's codecId. A missing id would give a default
    // entry with no mimeType and fail the checks below.
    const RTCStatistics videoCodec = report.statistics.value(video->values.value(QStringLiteral("codecId")).toString());
    const RTCStatistics audioCodec = report.statistics.value(audio->values.value(QStringLiteral("codecId")).toString());
    EXPECT_EQ(videoCodec.values.value(QStringLiteral("mimeType")).toString(), QStringLiteral("video/VP8"));
    EXPECT_EQ(audioCodec.values.value(QStringLiteral("mimeType")).toString(), QStringLiteral("audio/opus"));
    EXPECT_EQ(audioCodec.values.value(QStringLiteral("channels")).toLongLong(), 2);
    EXPECT_EQ(audioCodec.values.value(QStringLiteral("sdpFmtpLine")).toString(), QStringLiteral("minptime=10;useinbandfec=1"));
}

TEST(StatsReportBuilderTest, BranchWithoutEngineEntryStillReports)
{
    StatsBranchInput branch = videoBranch();
    // Zero width and height model a stream whose first frame has not arrived.
    branch.counters.frameWidth = 0;
    branch.counters.frameHeight = 0;
    // With no engine entries at all, the branch alone must produce an inbound entry with its SSRC
    // and a zero byte count.
    const RTCStatisticsReport report = buildStatisticsReport(5, {}, {branch}, std::nullopt);
    const RTCStatistics* video = find(report, QStringLiteral("inbound-rtp"), QStringLiteral("video"));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->values.value(QStringLiteral("ssrc")).toLongLong(), 1111);
    EXPECT_EQ(video->values.value(QStringLiteral("bytesReceived")).toLongLong(), 0);
    EXPECT_FALSE(video->values.contains(QStringLiteral("frameWidth"))) << "no size before the first frame";
}

TEST(StatsReportBuilderTest, SelectedPairNamesItsCandidates)
{
    const std::vector<RTCStatistics> engine{entry(QStringLiteral("transport-1"), QStringLiteral("transport"), {})};
    // The local candidate comes first, then the remote one, and then the round-trip time in
    // seconds.
    StatsSelectedPairInput pair{{QStringLiteral("relay"), QStringLiteral("10.0.0.2"), 50000, QStringLiteral("udp")},
                                {QStringLiteral("host"), QStringLiteral("10.0.0.9"), 40000, QStringLiteral("udp")},
                                0.023};
    const RTCStatisticsReport report = buildStatisticsReport(5, engine, {}, pair);
    const RTCStatistics* candidatePair = find(report, QStringLiteral("candidate-pair"));
    ASSERT_TRUE(candidatePair);
    // The selected pair should be marked nominated and carry the given round-trip time.
    EXPECT_TRUE(candidatePair->values.value(QStringLiteral("nominated")).toBool());
    EXPECT_DOUBLE_EQ(candidatePair->values.value(QStringLiteral("currentRoundTripTime")).toDouble(), 0.023);
    const RTCStatistics local = report.statistics.value(candidatePair->values.value(QStringLiteral("localCandidateId")).toString());
    const RTCStatistics remote = report.statistics.value(candidatePair->values.value(QStringLiteral("remoteCandidateId")).toString());
    EXPECT_EQ(local.type, QStringLiteral("local-candidate"));
    EXPECT_EQ(local.values.value(QStringLiteral("candidateType")).toString(), QStringLiteral("relay"));
    EXPECT_EQ(remote.type, QStringLiteral("remote-candidate"));
    // The engine's transport entry must point back at the pair through selectedCandidatePairId.
    EXPECT_EQ(report.statistics.value(QStringLiteral("transport-1")).values.value(QStringLiteral("selectedCandidatePairId")).toString(),
              candidatePair->id);
}

TEST(StatsReportBuilderTest, RemoteTimestampIsMillisecondsSince1970)
{
    struct Case {
        const char* name;
        QVariant ntpSeconds;
        std::optional<double> expectedMs; // none: left out
    };
    // remoteTimestamp arrives in seconds since 1900 and is expected in milliseconds since 1970. So
    // 3,900,000,000.5 − 2,208,988,800 = 1,691,011,200.5 s, which is 1,691,011,200,500 ms. The
    // integer 2,208,988,801 gives 1 s, which is 1000 ms. Zero means no sender report yet, and the
    // key is left out.
    const Case cases[] = {
        // 2023-08-02T21:20:00.5Z as webrtcbin writes it (seconds since 1900).
        {"sender report time", 3'900'000'000.5, 1'691'011'200'500.0},
        {"whole seconds as an integer", quint64(2'208'988'801), 1000.0},
        {"no sender report yet", 0.0, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::vector<RTCStatistics> engine{entry(QStringLiteral("remote-out-1111"), QStringLiteral("remote-outbound-rtp"),
                                                      {{QStringLiteral("ssrc"), qint64(1111)},
                                                       {QStringLiteral("remoteTimestamp"), c.ntpSeconds}})};
        const RTCStatisticsReport report = buildStatisticsReport(5, engine, {videoBranch()}, std::nullopt);
        const RTCStatistics* remote = find(report, QStringLiteral("remote-outbound-rtp"));
        ASSERT_TRUE(remote) << c.name;
        if (c.expectedMs)
            EXPECT_DOUBLE_EQ(remote->values.value(QStringLiteral("remoteTimestamp")).toDouble(), *c.expectedMs) << c.name;
        else
            EXPECT_FALSE(remote->values.contains(QStringLiteral("remoteTimestamp"))) << c.name;
    }
}
