#include "platform/rtc/RtcConsoleLog.h"

#include <QDebug>

void rtcConsoleLog(RTCLoggingSeverity severity, const QString& text)
{
    const RTCLoggingSeverity minimum = rtcMinDebugLogLevel();
    if (minimum == RTCLoggingSeverity::None || int(severity) < int(minimum))
        return;
    // Through Qt's message output, so that the application's handler cleans it like every log line.
    if (int(severity) >= int(RTCLoggingSeverity::Warning))
        qWarning().noquote() << "RTC:" << text;
    else
        qInfo().noquote() << "RTC:" << text;
}
