/*
 * Unit tests for WebRtcStatsMonitor that feed it hand-built statistics reports and check the
 * snapshots, bit rates, log lines and start/stop behaviour it produces. ReportFeed stands in for
 * the statistics source: the monitor's poll queues a completion, and the test later answers it
 * from a separate thread, so the result only reaches the monitor once the event loop runs. The
 * fixture's deliver() does one full tick, answer and event-loop round and hands back what onUpdate
 * received. A manual clock and an hour-long timer keep each test's time and polling under its own
 * control, and only the last two tests rely on the real timer.
 */
#include "diagnostics/WebRtcStatsMonitor.h"
#include "platform/rtc/RTCPeerConnectionFactory.h"

#include "GermanLocaleScope.h"
#include "ManualClock.h"
#include "QStringExpect.h"
#include "SessionLogCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The text the monitor shows wherever a value is unknown, such as a missing codec, resolution or
// route.
const QString kDash = QString(QChar(0x2014));
// Stands for a reading that is present but not a number, used both in reports and directly in
// snapshots.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds one statistics entry; the time stamp defaults to 0, so only reports that test rates need
// to set it.
RTCStatistics entry(const QString& id, const QString& type, const QVariantMap& values, int64_t timestampUs = 0)
{
    return RTCStatistics{id, type, timestampUs, values};
}

// Collects entries into a report, stored under each entry's id.
RTCStatisticsReport report(const std::vector<RTCStatistics>& entries)
{
    RTCStatisticsReport r;
    for (const RTCStatistics& e : entries)
        r.statistics.insert(e.id, e);
    return r;
}

// Wraps the value as an exact unsigned 64-bit variant, so the monitor's handling of that variant
// type is what gets tested.
QVariant u64(quint64 value)
{
    return QVariant::fromValue<quint64>(value);
}

// Same for signed 64-bit values, the type most counters are sent as here.
QVariant i64(qint64 value)
{
    return QVariant::fromValue<qint64>(value);
}

// A video inbound entry at the given time with the given byte counter.
RTCStatistics videoInbound(int64_t bytes, int64_t timestampUs, QVariantMap more = {})
{
    // The kind and byte counter come first; anything in more is added to them, and a key in more
    // with the same name overrides them.
    QVariantMap values{{"kind", "video"}, {"bytesReceived", i64(bytes)}};
    values.insert(more);
    // A fixed id, so every report has at most one video inbound entry unless a test adds another
    // by hand.
    return entry(QStringLiteral("IT01V"), QStringLiteral("inbound-rtp"), values, timestampUs);
}

// Carries no time stamp of its own, which leaves the video entry's time stamp as the only time
// base for rate calculations.
RTCStatistics audioInbound(int64_t bytes, QVariantMap more = {})
{
    QVariantMap values{{"kind", "audio"}, {"bytesReceived", i64(bytes)}};
    values.insert(more);
    return entry(QStringLiteral("IT01A"), QStringLiteral("inbound-rtp"), values);
}

// The report of a healthy stream: width 1920, the given frame rate.
RTCStatisticsReport streamAt(double fps, int64_t width = 1920)
{
    // Bytes and time stamp are 0, so these reports only exercise frame rate, resolution and
    // warnings, never bit rates.
    return report({videoInbound(0, 0, {{"frameWidth", i64(width)}, {"frameHeight", i64(1080)}, {"framesPerSecond", fps}})});
}

// Hands out the monitor's requests; the test answers them from another thread, as the engine does.
class ReportFeed {
public:
    // The returned callable captures this, so the feed must outlive any monitor that is still
    // polling it.
    WebRtcStatsMonitor::StatisticsPoll poll()
    {
        return [this](RTCPeerConnection::StatisticsCompletion completion) {
            // Returning false tells the monitor the source is gone; no request is queued in that
            // case.
            if (!alive)
                return false;
            pending.push_back(std::move(completion));
            return true;
        };
    }

    // Answers the oldest request on an engine-like thread; the monitor sees it after the event loop ran.
    void answer(const RTCStatisticsReport& r)
    {
        // Answering with nothing pending fails the test at once, rather than popping an empty
        // deque.
        ASSERT_FALSE(pending.empty());
        auto completion = std::move(pending.front());
        pending.pop_front();
        // Joining waits until the completion has run, so by the next line the monitor's result is
        // queued in the event loop but not yet handled.
        std::thread([completion = std::move(completion), r] { completion(r); }).join();
    }

    bool alive = true;
    std::deque<RTCPeerConnection::StatisticsCompletion> pending;
};

void runPosted()
{
    // Runs the work the completion posted, which is when onUpdate fires and latestSnapshot
    // changes.
    QCoreApplication::processEvents();
}

class WebRtcStatsMonitorTest : public ::testing::Test {
protected:
    // A fixed US English locale makes the expected digit grouping "12,345" hold on any machine.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // Restores the system locale so later tests do not inherit this one.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // An hour-long poll interval: only tick() drives the monitor unless a test says otherwise.
    WebRtcStatsMonitor::Options manualOptions() { return {std::chrono::hours(1), clock.clock()}; }

    // One tick answered with r; returns what onUpdate received.
    std::optional<StatsSnapshot> deliver(WebRtcStatsMonitor& monitor, const RTCStatisticsReport& r)
    {
        std::optional<StatsSnapshot> delivered;
        // The callback writes into a local, so it is cleared again at the end before that local
        // goes out of scope.
        monitor.onUpdate = [&delivered](const StatsSnapshot& s) { delivered = s; };
        // tick() only queues a request with the feed; the answer and the event-loop round below
        // are what deliver the snapshot.
        monitor.tick();
        feed.answer(r);
        runPosted();
        monitor.onUpdate = nullptr;
        return delivered;
    }

    ManualClock clock;
    ReportFeed feed;
};

struct ReadCase {
    const char* name;
    RTCStatisticsReport report;
    // Each case's check is run twice: once on the delivered snapshot and once on latestSnapshot().
    std::function<void(const StatsSnapshot&)> check;
};

TEST_F(WebRtcStatsMonitorTest, ReadsReportsIntoSnapshots)
{
    const RTCStatistics h264 = entry(QStringLiteral("CIT01_102"), QStringLiteral("codec"), {{"mimeType", "video/H264"}});
    const RTCStatistics opus = entry(QStringLiteral("CIT01_111"), QStringLiteral("codec"), {{"mimeType", "audio/opus"}});
    const RTCStatistics local = entry(QStringLiteral("I1"), QStringLiteral("local-candidate"), {{"candidateType", "srflx"}});
    const RTCStatistics nominated = entry(QStringLiteral("CP1"), QStringLiteral("candidate-pair"),
                                          {{"nominated", true}, {"currentRoundTripTime", 0.0234}, {"localCandidateId", "I1"}});

    const std::vector<ReadCase> cases = {
        {"full report",
         report({h264, opus, local, nominated,
                 videoInbound(215'300'000, 5'000'000,
                              {{"frameWidth", i64(1920)}, {"frameHeight", i64(1080)}, {"framesPerSecond", 29.97},
                               {"framesReceived", u64(12345)}, {"framesDecoded", u64(12340)}, {"framesDropped", u64(2)},
                               {"packetsReceived", u64(950)}, {"packetsLost", i64(50)}, {"jitter", 0.0015},
                               {"codecId", "CIT01_102"}}),
                 audioInbound(6'600'000, {{"packetsLost", i64(7)}, {"audioLevel", 0.1}, {"codecId", "CIT01_111"}})}),
         [](const StatsSnapshot& s) {
             EXPECT_EQ(s.resolutionWidth, 1920);
             EXPECT_EQ(s.resolutionHeight, 1080);
             EXPECT_DOUBLE_EQ(s.fps, 29.97);
             EXPECT_QSTR_EQ(s.videoCodec, QStringLiteral("H264"));
             EXPECT_QSTR_EQ(s.audioCodec, QStringLiteral("opus"));
             EXPECT_EQ(s.framesReceived, 12345);
             EXPECT_EQ(s.framesDecoded, 12340);
             EXPECT_EQ(s.framesDropped, 2);
             EXPECT_EQ(s.packetsReceived, 950);
             EXPECT_EQ(s.packetsLost, 50);
             // 50 lost out of 950 received plus 50 lost is 50/1000, which is 5 percent.
             EXPECT_DOUBLE_EQ(s.packetLossPercent, 5.0);
             // Jitter arrives in seconds: 0.0015 s × 1000 = 1.5 ms. Round-trip time below works
             // the same way: 0.0234 s becomes 23.4 ms.
             EXPECT_DOUBLE_EQ(s.jitterMs, 1.5);
             EXPECT_DOUBLE_EQ(s.rttMs, 23.4);
             EXPECT_QSTR_EQ(s.candidateType, QStringLiteral("srflx"));
             EXPECT_EQ(s.audioPacketsLost, 7);
             // Totals are bytes divided by one million: 215,300,000 gives 215.3 and 6,600,000
             // gives 6.6.
             EXPECT_DOUBLE_EQ(s.videoTotalMB, 215.3);
             EXPECT_DOUBLE_EQ(s.audioTotalMB, 6.6);
             // The audio level 0.1 becomes 20 × log10(0.1) = −20 dBFS.
             EXPECT_DOUBLE_EQ(s.audioLevelDb, -20.0);
             // Each case starts a fresh monitor run, so this is a first report and no bit rate can
             // be derived yet.
             EXPECT_EQ(s.videoBitrateMbps, 0.0);
             EXPECT_EQ(s.audioBitrateKbps, 0.0);
             // Bit depth is only set by a snapshot enricher, and this test sets none.
             EXPECT_EQ(s.bitDepth, 0);
         }},
        {"empty report", report({}),
         [](const StatsSnapshot& s) {
             EXPECT_QSTR_EQ(s.resolutionString(), kDash);
             EXPECT_QSTR_EQ(s.videoCodec, kDash);
             EXPECT_QSTR_EQ(s.audioCodec, kDash);
             EXPECT_QSTR_EQ(s.candidateType, kDash);
             EXPECT_EQ(s.rttMs, 0.0);
             // An empty report leaves the audio level at its floor of −100 dB.
             EXPECT_EQ(s.audioLevelDb, -100.0);
             EXPECT_EQ(s.videoTotalMB, 0.0);
         }},
        {"pair not nominated", report({local, entry(QStringLiteral("CP1"), QStringLiteral("candidate-pair"),
                                                    {{"nominated", false}, {"currentRoundTripTime", 0.05}, {"localCandidateId", "I1"}})}),
         [](const StatsSnapshot& s) {
             // A pair that is not nominated contributes neither a round-trip time nor a route.
             EXPECT_EQ(s.rttMs, 0.0);
             EXPECT_QSTR_EQ(s.candidateType, kDash);
         }},
        {"nominated as text is not a flag", report({local, entry(QStringLiteral("CP1"), QStringLiteral("candidate-pair"),
                                                                 {{"nominated", "true"}, {"currentRoundTripTime", 0.05}, {"localCandidateId", "I1"}})}),
         [](const StatsSnapshot& s) { EXPECT_EQ(s.rttMs, 0.0); }},
        {"nominated as a number", report({local, entry(QStringLiteral("CP1"), QStringLiteral("candidate-pair"),
                                                       {{"nominated", 1}, {"currentRoundTripTime", 0.05}, {"localCandidateId", "I1"}})}),
         [](const StatsSnapshot& s) {
             // The number 1 counts as nominated, but the text "true" in the case above does not.
             EXPECT_DOUBLE_EQ(s.rttMs, 50.0);
             EXPECT_QSTR_EQ(s.candidateType, QStringLiteral("srflx"));
         }},
        {"local candidate id names no entry", report({nominated}),
         [](const StatsSnapshot& s) {
             // The round-trip time comes from the pair alone; only the route needs the local
             // candidate it names.
             EXPECT_DOUBLE_EQ(s.rttMs, 23.4);
             EXPECT_QSTR_EQ(s.candidateType, kDash);
         }},
        {"local candidate without type", report({entry(QStringLiteral("I1"), QStringLiteral("local-candidate"), {}), nominated}),
         [](const StatsSnapshot& s) { EXPECT_QSTR_EQ(s.candidateType, kDash); }},
        {"codec without MIME type, codec id naming nothing",
         report({entry(QStringLiteral("C1"), QStringLiteral("codec"), {{"payloadType", 96}}),
                 videoInbound(0, 0, {{"codecId", "C1"}}), audioInbound(0, {{"codecId", "missing"}})}),
         [](const StatsSnapshot& s) {
             // A codec entry that exists but has no MIME type gives an empty name, while a codec
             // id that names no entry gives the dash.
             EXPECT_QSTR_EQ(s.videoCodec, QString());
             EXPECT_QSTR_EQ(s.audioCodec, kDash);
         }},
        {"MIME type prefix removed wherever it occurs",
         report({entry(QStringLiteral("C1"), QStringLiteral("codec"), {{"mimeType", "video/VP9video/"}}),
                 videoInbound(0, 0, {{"codecId", "C1"}})}),
         [](const StatsSnapshot& s) { EXPECT_QSTR_EQ(s.videoCodec, QStringLiteral("VP9")); }},
        {"audio level of 1 is 0 dBFS", report({audioInbound(0, {{"audioLevel", 1.0}})}),
         [](const StatsSnapshot& s) { EXPECT_DOUBLE_EQ(s.audioLevelDb, 0.0); }},
        {"audio level 0 is no level", report({audioInbound(0, {{"audioLevel", 0.0}})}),
         [](const StatsSnapshot& s) {
             EXPECT_EQ(s.audioLevelDb, -100.0);
             // At the −100 dB floor the summary prints the dash in place of a dBFS value.
             EXPECT_TRUE(WebRtcStatsMonitor::summaryLine(s).contains(QStringLiteral(" — | RTT:")));
         }},
        {"lost packets without received ones", report({videoInbound(0, 0, {{"packetsReceived", 0}, {"packetsLost", 5}})}),
         [](const StatsSnapshot& s) { EXPECT_EQ(s.packetLossPercent, 0.0); }},
        {"negative loss cancelling the received count",
         report({videoInbound(0, 0, {{"packetsReceived", 10}, {"packetsLost", -10}})}),
         [](const StatsSnapshot& s) {
             // A negative loss is kept as reported. Here received plus lost is 0, so the
             // percentage falls back to 0 rather than dividing by zero.
             EXPECT_EQ(s.packetsLost, -10);
             EXPECT_EQ(s.packetLossPercent, 0.0);
         }},
        {"negative loss beyond the received count",
         report({videoInbound(0, 0, {{"packetsReceived", 10}, {"packetsLost", -15}})}),
         [](const StatsSnapshot& s) { EXPECT_EQ(s.packetLossPercent, 0.0); }},
        {"values of the wrong kind",
         report({entry(QStringLiteral("V"), QStringLiteral("inbound-rtp"),
                       {{"kind", "video"}, {"frameWidth", "1920"}, {"frameHeight", 1080.0}, {"framesPerSecond", true},
                        {"framesReceived", u64(std::numeric_limits<quint64>::max())}, {"jitter", "0.5"},
                        {"codecId", 5}, {"bytesReceived", kNaN}})}),
         [](const StatsSnapshot& s) {
             // Width given as text reads as 0; height given as 1080.0 reads as 1080; a boolean
             // true reads as 1.0 fps.
             EXPECT_EQ(s.resolutionWidth, 0);
             EXPECT_EQ(s.resolutionHeight, 1080);
             EXPECT_EQ(s.fps, 1.0);
             // The largest unsigned counter is clamped to the largest signed value rather than
             // wrapping.
             EXPECT_EQ(s.framesReceived, std::numeric_limits<int64_t>::max());
             EXPECT_EQ(s.jitterMs, 0.0);
             EXPECT_QSTR_EQ(s.videoCodec, kDash);
             // A byte counter that is not a number gives a total of 0.
             EXPECT_EQ(s.videoTotalMB, 0.0);
         }},
        {"kinds that are not read",
         report({entry(QStringLiteral("A"), QStringLiteral("inbound-rtp"), {{"frameWidth", 640}}),
                 entry(QStringLiteral("B"), QStringLiteral("inbound-rtp"), {{"kind", 2}, {"frameWidth", 640}}),
                 entry(QStringLiteral("C"), QStringLiteral("outbound-rtp"), {{"kind", "video"}, {"frameWidth", 640}}),
                 entry(QStringLiteral("D"), QStringLiteral("inbound-rtp"), {{"kind", "data"}, {"frameWidth", 640}})}),
         [](const StatsSnapshot& s) { EXPECT_EQ(s.resolutionWidth, 0); }},
        {"jitter that is not a number prints as a dash", report({videoInbound(0, 0, {{"jitter", kNaN}})}),
         [](const StatsSnapshot& s) {
             // NaN jitter is kept in the snapshot, and only the summary line turns it into the
             // dash.
             EXPECT_TRUE(std::isnan(s.jitterMs));
             EXPECT_TRUE(WebRtcStatsMonitor::summaryLine(s).contains(QStringLiteral("| Jitter: —ms |")));
         }},
    };

    WebRtcStatsMonitor monitor(manualOptions());
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting again before each case clears the previous case's counters and snapshot.
        monitor.start(feed.poll());
        const std::optional<StatsSnapshot> delivered = deliver(monitor, c.report);
        ASSERT_TRUE(delivered.has_value());
        c.check(*delivered);
        // The stored snapshot must agree with the one passed to onUpdate.
        c.check(monitor.latestSnapshot());
    }
    monitor.stop();
}

TEST_F(WebRtcStatsMonitorTest, BitRatesComeFromByteAndTimeDifferences)
{
    struct Step {
        // Only the video entry carries a time stamp, so the audio rate also depends on it.
        std::optional<int64_t> videoTimestampUs; // none: the report has no video entry
        int64_t videoBytes;
        int64_t audioBytes;
        double videoMbps;
        double audioKbps;
    };
    // 1 s steps: 500,000 video bytes are 4 Mbps, 16,000 audio bytes are 128 kbps.
    const std::vector<Step> steps = {
        {1'000'000, 1'000'000, 100'000, 0, 0},        // first report: no rates
        {2'000'000, 1'500'000, 116'000, 4.0, 128.0},
        {2'500'000, 1'750'000, 120'000, 4.0, 64.0},    // half a second
        {2'500'000, 2'000'000, 130'000, 0, 0},         // time stamp not later
        {2'000'000, 2'100'000, 131'000, 0, 0},         // time stamp earlier
        {3'000'000, 2'600'000, 147'000, 4.0, 128.0},
        {4'000'000, 300'000, 163'000, 0, 128.0},       // video counter restarted
        {5'000'000, 800'000, 1'000, 4.0, 0},           // audio counter restarted
        {6'000'000, 1'300'000, 17'000, 4.0, 128.0},
        {std::nullopt, 0, 33'000, 0, 0},               // no video entry: no time base
        {7'000'000, 1'800'000, 49'000, 0, 0},          // first with a time base again
        {8'000'000, 2'300'000, 65'000, 4.0, 128.0},
    };

    WebRtcStatsMonitor monitor(manualOptions());
    monitor.start(feed.poll());
    // The expected rates are worked out in the table: for example, 250,000 video bytes in 0.5 s is
    // 2,000,000 bytes per second, or 4 Mbps, and 4,000 audio bytes in 0.5 s is 64 kbps.
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // The audio entry is always present, so when the video entry is absent only the time base
        // goes missing.
        std::vector<RTCStatistics> entries{audioInbound(step.audioBytes)};
        if (step.videoTimestampUs)
            entries.push_back(videoInbound(step.videoBytes, *step.videoTimestampUs));
        const auto s = deliver(monitor, report(entries));
        ASSERT_TRUE(s.has_value());
        EXPECT_NEAR(s->videoBitrateMbps, step.videoMbps, 1e-9) << "report " << i + 1;
        EXPECT_NEAR(s->audioBitrateKbps, step.audioKbps, 1e-9) << "report " << i + 1;
    }

    // A new start forgets the previous counters.
    monitor.start(feed.poll());
    // Without that reset, 3,000,000 bytes over the earlier time stamps would have produced a rate.
    const auto first = deliver(monitor, report({videoInbound(3'000'000, 9'000'000)}));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->videoBitrateMbps, 0.0);
}

TEST_F(WebRtcStatsMonitorTest, DurationEnricherAndUpdate)
{
    WebRtcStatsMonitor monitor(manualOptions());
    monitor.start(feed.poll());
    // 411.5 seconds pass between start and the first report; the stream duration is measured from
    // start.
    clock.advance(std::chrono::milliseconds(411'500));

    std::optional<StatsSnapshot> enricherSaw;
    // The enricher gets the snapshot by reference before it is delivered, so its changes reach
    // both onUpdate and latestSnapshot.
    monitor.snapshotEnricher = [&enricherSaw](StatsSnapshot& s) {
        enricherSaw = s;
        s.bitDepth = 10;
        s.transferFunction = QStringLiteral("PQ");
        s.colorPrimaries = QStringLiteral("Rec.2020");
    };
    const auto delivered = deliver(monitor, report({videoInbound(0, 1'000'000, {{"frameWidth", 1280}})}));
    ASSERT_TRUE(enricherSaw.has_value());
    // The duration is already set when the enricher runs, and bit depth is still 0 because the
    // copy was taken before the enricher's own changes.
    EXPECT_DOUBLE_EQ(enricherSaw->streamDurationSeconds, 411.5);
    EXPECT_EQ(enricherSaw->resolutionWidth, 1280);
    EXPECT_EQ(enricherSaw->bitDepth, 0);
    ASSERT_TRUE(delivered.has_value());
    // The description is built from the three fields the enricher set.
    EXPECT_QSTR_EQ(delivered->formatDescription(), QStringLiteral("10-bit · Rec.2020 PQ (HDR)"));
    // 411.5 s is 6 minutes and 51.5 seconds, shown as 6:51 with the fraction dropped.
    EXPECT_QSTR_EQ(delivered->durationString(), QStringLiteral("6:51"));
    EXPECT_EQ(monitor.latestSnapshot().bitDepth, 10);

    // A new start empties the latest snapshot and restarts the duration.
    monitor.start(feed.poll());
    // The reset happens at start, before any report arrives.
    EXPECT_EQ(monitor.latestSnapshot().resolutionWidth, 0);
    monitor.snapshotEnricher = nullptr;
    clock.advance(2s);
    const auto next = deliver(monitor, report({}));
    ASSERT_TRUE(next.has_value());
    // Only the 2 s advanced after the new start count toward the duration.
    EXPECT_DOUBLE_EQ(next->streamDurationSeconds, 2.0);
}

TEST_F(WebRtcStatsMonitorTest, SummaryLineReadsAsInTheExample)
{
    StatsSnapshot s;
    s.resolutionWidth = 1920;
    s.resolutionHeight = 1080;
    s.fps = 30;
    s.videoCodec = QStringLiteral("H264");
    s.audioCodec = QStringLiteral("opus");
    s.videoBitrateMbps = 4.2;
    s.audioBitrateKbps = 128.3;
    s.audioLevelDb = -23.2;
    s.rttMs = 23.9;
    s.jitterMs = 1.5;
    s.packetLossPercent = 0;
    s.framesReceived = 12345;
    s.framesDropped = 2;
    s.streamDurationSeconds = 411.7;
    s.candidateType = QStringLiteral("host");
    s.videoTotalMB = 215.3;
    s.audioTotalMB = 6.6;
    // The expected text shows how values are rounded: 128.3 kbps prints as 128, −23.2 dBFS as −23,
    // 23.9 ms RTT as 23, and 411.7 s as 6:51. It also shows that 2 dropped of 12,345 frames is
    // 0.0162 percent, printed as 0.02%, and that a bit depth of 0 prints as 8-bit.
    const QString english = QStringLiteral(
        "Stats: 1920x1080 @ 30fps H264 8-bit | V: 4.2 Mbps A: 128 kbps opus -23 dBFS | RTT: 23ms | Jitter: 1.5ms | "
        "Loss: 0.0% | Dropped: 2 (0.02%) | Frames: 12,345 | Duration: 6:51 | Route: host | Recv V: 215.3 MB A: 6.6 MB");
    EXPECT_QSTR_EQ(WebRtcStatsMonitor::summaryLine(s), english);

    {
        GermanLocaleScope german;
        // The check still runs without a German C locale, because Qt's own default locale is
        // switched anyway.
        if (!GermanLocaleScope::cLibraryUsesDecimalComma())
            std::printf("note: no German C locale on this machine; Qt's German default locale is still in force\n");
        QString expected = english;
        // Only the frame count's digit grouping follows the locale; the decimal points in the
        // other numbers stay as they are.
        expected.replace(QStringLiteral("12,345"), QStringLiteral("12.345"));
        EXPECT_QSTR_EQ(WebRtcStatsMonitor::summaryLine(s), expected);
    }

    StatsSnapshot unknown;
    // NaN round-trip time and duration print as the dash. Fields left at their defaults print as
    // zeros or the dash, as the expected line shows.
    unknown.rttMs = kNaN;
    unknown.streamDurationSeconds = kNaN;
    EXPECT_QSTR_EQ(WebRtcStatsMonitor::summaryLine(unknown),
              QStringLiteral("Stats: — @ —fps — 8-bit | V: 0 kbps A: 0 kbps — — | RTT: —ms | Jitter: 0.0ms | Loss: 0.0% | "
                             "Dropped: — | Frames: 0 | Duration: — | Route: — | Recv V: 0.0 MB A: 0.0 MB"));
}

TEST_F(WebRtcStatsMonitorTest, FrameRateWarningsRecoveryAndSummaryCadence)
{
    struct Tick {
        double fps;
        int64_t width;
        QStringList lines; // what this report writes, beside the summary
    };
    // The message written the first time the rate falls to or near zero.
    const QString dropped = QStringLiteral("[ERROR] ERROR: FPS dropped to 0 — no frames being decoded");
    // The first five reports are a warm-up that raises no warning. After that, a single warning
    // flag covers both the zero-rate and the low-rate warning, and recovery is only logged when
    // that flag was set.
    const std::vector<Tick> ticks = {
        {0, 1920, {}}, {0, 1920, {}}, {0, 1920, {}}, {0, 1920, {}}, {0, 1920, {}}, // warm-up
        {0, 1920, {dropped}},
        {12, 1920, {}},                                             // one flag for both warnings
        {0, 1920, {}},
        {25, 1920, {QStringLiteral("[OK] FPS recovered: 25 fps")}},
        {19.6, 1920, {QStringLiteral("[ERROR] ERROR: Low FPS: 20 fps (expected 20+)")}},
        {19.9, 1920, {}},
        {20, 1920, {QStringLiteral("[OK] FPS recovered: 20 fps")}},
        {30, 1920, {}},                                             // no recovery without a warning
        {0, 0, {}},                                                 // no picture width: no watch
        {0.5, 1920, {dropped}},
        {kNaN, 1920, {}},                                           // an unknown rate decides nothing
        {24, 1920, {QStringLiteral("[OK] FPS recovered: 24 fps")}},
        {30, 1920, {}}, {30, 1920, {}}, {30, 1920, {}},
    };

    // Starts capturing session log lines before start(), so the "started" line is included.
    SessionLogCapture log;
    WebRtcStatsMonitor monitor(manualOptions());
    monitor.start(feed.poll());
    // Ticks aren't counted in the expected lines; only warnings, recoveries and every tenth
    // report's summary are.
    QStringList expected{QStringLiteral("[INFO] WebRTC stats monitor started")};
    for (size_t i = 0; i < ticks.size(); ++i) {
        const auto s = deliver(monitor, streamAt(ticks[i].fps, ticks[i].width));
        ASSERT_TRUE(s.has_value());
        expected << ticks[i].lines;
        // A summary line is written after each tenth report since start, here after reports 10 and
        // 20.
        if ((i + 1) % 10 == 0)
            expected << QStringLiteral("[INFO] ") + WebRtcStatsMonitor::summaryLine(*s);
    }
    EXPECT_LINES_EQ(log.lines(), expected);

    // A new start resets the warm-up and the summary count.
    for (int i = 0; i < 3; ++i)
        deliver(monitor, streamAt(30));
    // Three reports after the last summary would leave the count at 3; clearing the capture means
    // only lines from the restart onward are compared.
    log.reset();
    monitor.start(feed.poll());
    // Starting a running monitor logs a stop followed by a start.
    expected = QStringList{QStringLiteral("[INFO] WebRTC stats monitor stopped"), QStringLiteral("[INFO] WebRTC stats monitor started")};
    for (int i = 1; i <= 10; ++i) {
        // Five zero-rate reports after the restart give no warning, which shows the warm-up starts
        // over, and the summary comes at the tenth report, which shows the count restarted too.
        const auto s = deliver(monitor, streamAt(i <= 5 ? 0 : 30));
        ASSERT_TRUE(s.has_value());
        if (i == 10)
            expected << QStringLiteral("[INFO] ") + WebRtcStatsMonitor::summaryLine(*s);
    }
    EXPECT_LINES_EQ(log.lines(), expected);
    monitor.stop();
}

TEST_F(WebRtcStatsMonitorTest, StartStopAndReportsInFlight)
{
    SessionLogCapture log;
    WebRtcStatsMonitor monitor(manualOptions());
    // Stopping a monitor that was never started writes nothing.
    monitor.stop();
    EXPECT_TRUE(log.lines().isEmpty());

    monitor.start(feed.poll());
    EXPECT_TRUE(monitor.isRunning());
    monitor.stop();
    // A second stop in a row writes no second "stopped" line.
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_LINES_EQ(log.lines(), (QStringList{QStringLiteral("[INFO] WebRTC stats monitor started"),
                                        QStringLiteral("[INFO] WebRTC stats monitor stopped")}));

    int updates = 0;
    monitor.onUpdate = [&updates](const StatsSnapshot&) { ++updates; };

    // Asked before a stop: still processed once.
    monitor.start(feed.poll());
    monitor.tick();
    // The request made before this stop is still answered and processed below.
    monitor.stop();
    feed.answer(streamAt(30));
    runPosted();
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(monitor.latestSnapshot().fps, 30.0);

    // A stopped monitor asks for nothing.
    monitor.tick();
    // After stop, tick() queues no request with the feed.
    EXPECT_TRUE(feed.pending.empty());

    // Asked before a new start (an earlier peer connection): dropped.
    monitor.start(feed.poll());
    monitor.tick();
    // The restart makes the answer to the earlier request stale, so it produces no update, and
    // latestSnapshot stays as emptied by start.
    monitor.start(feed.poll());
    feed.answer(streamAt(25));
    runPosted();
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(monitor.latestSnapshot().fps, 0.0);

    // A source that is gone makes ticks do nothing.
    feed.alive = false;
    // The source refuses the request, so nothing is queued.
    monitor.tick();
    EXPECT_TRUE(feed.pending.empty());
    monitor.stop();

    // A peer connection that is gone, or none at all.
    monitor.start(std::shared_ptr<RTCPeerConnection>());
    monitor.tick();
    runPosted();
    EXPECT_EQ(updates, 1);
    monitor.stop();
}

TEST_F(WebRtcStatsMonitorTest, ReportArrivingAfterTheMonitorIsGoneIsDropped)
{
    auto monitor = std::make_unique<WebRtcStatsMonitor>(manualOptions());
    int updates = 0;
    monitor->onUpdate = [&updates](const StatsSnapshot&) { ++updates; };
    monitor->start(feed.poll());
    monitor->tick();
    // The monitor is destroyed while its request is still held by the feed; the later answer must
    // neither call onUpdate nor touch the freed monitor.
    monitor.reset();
    feed.answer(streamAt(30));
    runPosted();
    EXPECT_EQ(updates, 0);
}

TEST_F(WebRtcStatsMonitorTest, TimerPollsAtTheIntervalUntilStopped)
{
    // A 20 ms interval makes the real timer drive the polls.
    WebRtcStatsMonitor monitor(WebRtcStatsMonitor::Options{20ms, clock.clock()});
    monitor.start(feed.poll());
    QElapsedTimer waited;
    waited.start();
    // Requests are never answered here, so reaching three pending requests shows the timer keeps
    // polling without waiting for answers. The 5 s limit keeps a broken timer from hanging the
    // test.
    while (feed.pending.size() < 3 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_GE(feed.pending.size(), 3u);

    monitor.stop();
    const size_t polls = feed.pending.size();
    waited.restart();
    // For 100 ms after stop, the number of queued requests must stay the same.
    while (waited.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_EQ(feed.pending.size(), polls);
}

// The engine's own peer connection: its reports reach the monitor on the main thread, and a
// peer connection that is gone stops the polling without a stop.
TEST_F(WebRtcStatsMonitorTest, PollsARealPeerConnection)
{
    RTCPeerConnectionFactory factory(nullptr);
    std::shared_ptr<RTCPeerConnection> connection = factory.peerConnectionWithConfiguration({}, {}, nullptr);
    // Some builds provide no engine peer connection, so the test is skipped rather than failed.
    if (!connection)
        GTEST_SKIP() << "the WebRTC engine makes no peer connection in this build";

    WebRtcStatsMonitor monitor(WebRtcStatsMonitor::Options{50ms, clock.clock()});
    int updates = 0;
    monitor.onUpdate = [&updates](const StatsSnapshot&) { ++updates; };
    monitor.start(connection);
    QElapsedTimer waited;
    waited.start();
    // Waits up to 10 s for two updates from the engine's real reports.
    while (updates < 2 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_GE(updates, 2);

    connection->close();
    connection.reset();
    // Processes anything still queued from before the close, so that only later updates count
    // against before.
    QCoreApplication::processEvents();
    const int before = updates;
    waited.restart();
    while (waited.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(updates, before);
    // The monitor stays running even though it stopped polling; only stop() changes that.
    EXPECT_TRUE(monitor.isRunning());
    monitor.stop();
}

} // namespace
