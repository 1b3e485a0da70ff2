#pragma once

// Severity scale of the engine's own diagnostics (console only). None silences them.
// GStreamer's own debug output stays governed by GST_DEBUG.
enum class RTCLoggingSeverity { Verbose = 0, Info = 1, Warning = 2, Error = 3, None = 4 };

void rtcSetMinDebugLogLevel(RTCLoggingSeverity severity);
RTCLoggingSeverity rtcMinDebugLogLevel();
