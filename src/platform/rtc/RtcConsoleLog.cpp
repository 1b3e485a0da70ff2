#include "platform/rtc/RtcConsoleLog.h"

#include <cstdio>

void rtcConsoleLog(RTCLoggingSeverity severity, const QString& text)
{
    const RTCLoggingSeverity minimum = rtcMinDebugLogLevel();
    if (minimum == RTCLoggingSeverity::None || int(severity) < int(minimum))
        return;
    std::fprintf(stderr, "RTC: %s\n", text.toUtf8().constData());
}
