/*
 * Checks StatsSnapshot's default values, its display helpers, and its static fixed and truncated
 * number texts. Each HelperCase starts from a default snapshot, lets setUp change a few fields,
 * and compares one helper's text. The fixture makes US English the default QLocale for each test
 * and restores the system locale afterwards.
 */
#include "diagnostics/StatsSnapshot.h"

#include "QStringExpect.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// The em dash the helpers return for an unknown or non-finite value.
const QString kDash = QString(QChar(0x2014));
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct HelperCase {
    const char* name;
    std::function<void(StatsSnapshot&)> setUp;
    std::function<QString(const StatsSnapshot&)> helper;
    QString expected;
};

class StatsSnapshotTest : public ::testing::Test {
protected:
    // Fixes the locale so digit grouping is a comma and the decimal mark a point, whatever the
    // machine's own locale is.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(StatsSnapshotTest, EmptySnapshotHoldsTheUnknownValues)
{
    const StatsSnapshot s;
    EXPECT_EQ(s.resolutionWidth, 0);
    EXPECT_EQ(s.fps, 0.0);
    EXPECT_QSTR_EQ(s.videoCodec, kDash);
    EXPECT_QSTR_EQ(s.audioCodec, kDash);
    EXPECT_QSTR_EQ(s.candidateType, kDash);
    EXPECT_EQ(s.audioLevelDb, -100.0);
    EXPECT_EQ(s.bitDepth, 0);
    EXPECT_TRUE(s.pixelFormat.isEmpty());
    EXPECT_TRUE(s.colorPrimaries.isEmpty());
    EXPECT_TRUE(s.transferFunction.isEmpty());
    EXPECT_QSTR_EQ(s.resolutionString(), kDash);
    // A bit depth of 0 is described as 8-bit, and a zero bit rate takes the kbps form.
    EXPECT_QSTR_EQ(s.formatDescription(), QStringLiteral("8-bit"));
    EXPECT_QSTR_EQ(s.videoBitrateString(), QStringLiteral("0 kbps"));
    // With no frames received, the dropped text is a dash rather than a percentage.
    EXPECT_QSTR_EQ(s.droppedFramesString(), kDash);
    EXPECT_QSTR_EQ(s.framesReceivedString(), QStringLiteral("0"));
    EXPECT_QSTR_EQ(s.durationString(), QStringLiteral("0:00"));
    EXPECT_QSTR_EQ(s.videoTotalString(), QStringLiteral("0.0 MB"));
}

TEST_F(StatsSnapshotTest, DisplayHelpers)
{
    const auto resolution = [](const StatsSnapshot& s) { return s.resolutionString(); };
    const auto format = [](const StatsSnapshot& s) { return s.formatDescription(); };
    const auto bitrate = [](const StatsSnapshot& s) { return s.videoBitrateString(); };
    const auto dropped = [](const StatsSnapshot& s) { return s.droppedFramesString(); };
    const auto frames = [](const StatsSnapshot& s) { return s.framesReceivedString(); };
    const auto duration = [](const StatsSnapshot& s) { return s.durationString(); };
    const auto total = [](const StatsSnapshot& s) { return s.videoTotalString(); };

    // Resolution needs both sides positive. Below 10 bits only the bit depth and pixel format are
    // named. At 10 bits the primaries default to Rec.709, PQ and HLG add (HDR), a transfer of HDR
    // gives only (HDR), and none gives SDR. Bit rates under 1 Mbps show as whole kbps (0.9994
    // gives 999), and 4.25 ties down to 4.2. NaN fails the Mbps test and lands in the kbps form.
    // Durations cut off fractions (59.9 gives 0:59) and add hours from 3600 seconds without going
    // to days.
    const std::vector<HelperCase> cases = {
        {"resolution", [](StatsSnapshot& s) { s.resolutionWidth = 1920; s.resolutionHeight = 1080; }, resolution,
         QStringLiteral("1920x1080")},
        {"resolution without height", [](StatsSnapshot& s) { s.resolutionWidth = 1920; }, resolution, kDash},
        {"resolution with negative width", [](StatsSnapshot& s) { s.resolutionWidth = -1; s.resolutionHeight = 1080; },
         resolution, kDash},

        {"8-bit with pixel format", [](StatsSnapshot& s) { s.bitDepth = 8; s.pixelFormat = QStringLiteral("NV12"); }, format,
         QStringLiteral("8-bit NV12")},
        {"8-bit ignores colour", [](StatsSnapshot& s) { s.colorPrimaries = QStringLiteral("Rec.2020"); s.transferFunction = QStringLiteral("PQ"); },
         format, QStringLiteral("8-bit")},
        {"10-bit PQ", [](StatsSnapshot& s) { s.bitDepth = 10; s.colorPrimaries = QStringLiteral("Rec.2020"); s.transferFunction = QStringLiteral("PQ"); },
         format, QStringLiteral("10-bit · Rec.2020 PQ (HDR)")},
        {"10-bit HLG without primaries", [](StatsSnapshot& s) { s.bitDepth = 10; s.transferFunction = QStringLiteral("HLG"); },
         format, QStringLiteral("10-bit · Rec.709 HLG (HDR)")},
        {"10-bit other HDR", [](StatsSnapshot& s) { s.bitDepth = 10; s.colorPrimaries = QStringLiteral("Rec.2020"); s.transferFunction = QStringLiteral("HDR"); },
         format, QStringLiteral("10-bit · Rec.2020 (HDR)")},
        {"10-bit SDR with pixel format", [](StatsSnapshot& s) { s.bitDepth = 10; s.pixelFormat = QStringLiteral("P010"); },
         format, QStringLiteral("10-bit P010 · Rec.709 SDR")},

        {"bit rate just below 1 Mbps", [](StatsSnapshot& s) { s.videoBitrateMbps = 0.9994; }, bitrate, QStringLiteral("999 kbps")},
        {"bit rate of 1 Mbps", [](StatsSnapshot& s) { s.videoBitrateMbps = 1.0; }, bitrate, QStringLiteral("1.0 Mbps")},
        {"bit rate rounds", [](StatsSnapshot& s) { s.videoBitrateMbps = 4.25; }, bitrate, QStringLiteral("4.2 Mbps")},
        {"bit rate not a number", [](StatsSnapshot& s) { s.videoBitrateMbps = kNaN; }, bitrate, kDash + QStringLiteral(" kbps")},

        {"dropped of many", [](StatsSnapshot& s) { s.framesReceived = 12345; s.framesDropped = 2; }, dropped, QStringLiteral("2 (0.02%)")},
        {"nothing dropped", [](StatsSnapshot& s) { s.framesReceived = 10; }, dropped, QStringLiteral("0 (0.00%)")},
        {"dropped before any frame", [](StatsSnapshot& s) { s.framesDropped = 4; }, dropped, kDash},
        {"dropped cancels received", [](StatsSnapshot& s) { s.framesReceived = 5; s.framesDropped = -5; }, dropped,
         QStringLiteral("-5 (0.00%)")},

        {"frames grouped", [](StatsSnapshot& s) { s.framesReceived = 12345; }, frames, QStringLiteral("12,345")},
        {"frames large", [](StatsSnapshot& s) { s.framesReceived = 1234567890123; }, frames, QStringLiteral("1,234,567,890,123")},

        {"duration below a minute", [](StatsSnapshot& s) { s.streamDurationSeconds = 59.9; }, duration, QStringLiteral("0:59")},
        {"duration in minutes", [](StatsSnapshot& s) { s.streamDurationSeconds = 411; }, duration, QStringLiteral("6:51")},
        {"duration of an hour", [](StatsSnapshot& s) { s.streamDurationSeconds = 3600; }, duration, QStringLiteral("1:00:00")},
        {"duration in hours", [](StatsSnapshot& s) { s.streamDurationSeconds = 3723.5; }, duration, QStringLiteral("1:02:03")},
        {"duration of days", [](StatsSnapshot& s) { s.streamDurationSeconds = 100 * 3600 + 5; }, duration, QStringLiteral("100:00:05")},
        {"duration not a number", [](StatsSnapshot& s) { s.streamDurationSeconds = kNaN; }, duration, kDash},
        {"duration infinite", [](StatsSnapshot& s) { s.streamDurationSeconds = kInfinity; }, duration, kDash},

        {"total below 1000 MB rounds up", [](StatsSnapshot& s) { s.videoTotalMB = 999.96; }, total, QStringLiteral("1000.0 MB")},
        {"total of 1000 MB", [](StatsSnapshot& s) { s.videoTotalMB = 1000; }, total, QStringLiteral("1.00 GB")},
        {"total in MB", [](StatsSnapshot& s) { s.videoTotalMB = 215.3; }, total, QStringLiteral("215.3 MB")},
    };
    // Each case gets a fresh default snapshot, so no field set by an earlier case carries over.
    for (const HelperCase& c : cases) {
        StatsSnapshot s;
        c.setUp(s);
        // Dropped frames show as a count and a two-decimal percentage. With 5 received and -5
        // dropped the result is -5 (0.00%), not a dash, since frames were received. 999.96 MB
        // rounds to 1000.0 MB because the GB switch looks at the unrounded value.
        EXPECT_QSTR_EQ(c.helper(s), c.expected) << c.name;
    }
}

// fixed follows printf %.*f rounding. Exact ties such as 28.5 and 1.25 go to the even digit, and
// 0.05 rounds up because its double lies just above 0.05. A negative value rounding to zero keeps
// its sign as -0, and 1e20 is written out in full rather than with an exponent.
TEST_F(StatsSnapshotTest, NumberTextsRoundLikePrintfAndShowNonFiniteAsDash)
{
    struct Case {
        double value;
        int decimals;
        QString fixed;
    };
    const std::vector<Case> cases = {
        {30.0, 0, QStringLiteral("30")},   {29.5, 0, QStringLiteral("30")},  {28.5, 0, QStringLiteral("28")},
        {0.05, 1, QStringLiteral("0.1")},  {1.25, 1, QStringLiteral("1.2")}, {-23.4, 0, QStringLiteral("-23")},
        {-0.2, 0, QStringLiteral("-0")},   {1e20, 0, QStringLiteral("100000000000000000000")},
        {kNaN, 1, kDash},                  {kInfinity, 0, kDash},            {-kInfinity, 2, kDash},
    };
    for (const Case& c : cases)
        EXPECT_QSTR_EQ(StatsSnapshot::fixed(c.value, c.decimals), c.fixed) << c.value << " %." << c.decimals << "f";

    // truncated drops the fraction toward zero, keeping the sign of -0.5 as -0, and shows
    // non-finite values as the dash.
    EXPECT_QSTR_EQ(StatsSnapshot::truncated(23.9), QStringLiteral("23"));
    EXPECT_QSTR_EQ(StatsSnapshot::truncated(-0.5), QStringLiteral("-0"));
    EXPECT_QSTR_EQ(StatsSnapshot::truncated(kNaN), kDash);
    EXPECT_QSTR_EQ(StatsSnapshot::truncated(kInfinity), kDash);
}

} // namespace
