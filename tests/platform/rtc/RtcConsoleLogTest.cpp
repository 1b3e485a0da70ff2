/*
 * Tests that rtcConsoleLog passes a line at or above the minimum severity to Qt's message handler,
 * prefixed "RTC: ". Error and Warning map to QtWarningMsg and Info maps to QtInfoMsg, while None
 * suppresses everything. The test installs a capturing handler and afterwards restores both the
 * old handler and the old level.
 */
#include "platform/rtc/RtcConsoleLog.h"

#include <QString>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// This is global because qInstallMessageHandler takes a plain function pointer, so the lambda
// cannot capture anything.
std::vector<std::pair<QtMsgType, QString>> gMessages;

TEST(RtcConsoleLogTest, LinesGoThroughQtMessageOutputAtTheirSeverity)
{
    const RTCLoggingSeverity before = rtcMinDebugLogLevel();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        gMessages.emplace_back(type, text);
    });
    struct Case {
        RTCLoggingSeverity minimum;
        RTCLoggingSeverity severity;
        std::vector<std::pair<QtMsgType, QString>> expected;
    };
    const QString line = QStringLiteral("ICE server not used: turn:user:secret@192.168.1.9");
    const QString shown = QStringLiteral("RTC: ") + line;
    // A Warning minimum drops Info, a Verbose minimum lets Info through, and None drops even
    // Error.
    const Case cases[] = {
        {RTCLoggingSeverity::Warning, RTCLoggingSeverity::Error, {{QtWarningMsg, shown}}},
        {RTCLoggingSeverity::Warning, RTCLoggingSeverity::Warning, {{QtWarningMsg, shown}}},
        {RTCLoggingSeverity::Warning, RTCLoggingSeverity::Info, {}},
        {RTCLoggingSeverity::Verbose, RTCLoggingSeverity::Info, {{QtInfoMsg, shown}}},
        {RTCLoggingSeverity::None, RTCLoggingSeverity::Error, {}},
    };
    for (const Case& c : cases) {
        gMessages.clear();
        rtcSetMinDebugLogLevel(c.minimum);
        rtcConsoleLog(c.severity, line);
        EXPECT_EQ(gMessages, c.expected) << int(c.minimum) << " " << int(c.severity);
    }
    // Restoring the handler and the level keeps this test from changing logging for later tests.
    qInstallMessageHandler(previous);
    rtcSetMinDebugLogLevel(before);
}

} // namespace
