#pragma once

// Console diagnostics of the engine, filtered by rtcSetMinDebugLogLevel (not for use outside this folder).

#include "platform/rtc/RTCLogging.h"

#include <QString>

void rtcConsoleLog(RTCLoggingSeverity severity, const QString& text);
