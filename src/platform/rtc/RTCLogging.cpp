/*
 * Holds the process-wide minimum diagnostic severity, Warning until set, in one relaxed atomic
 * readable from any thread.
 */
#include "platform/rtc/RTCLogging.h"

#include <atomic>

namespace {
std::atomic<RTCLoggingSeverity> gMinSeverity{RTCLoggingSeverity::Warning};
}

void rtcSetMinDebugLogLevel(RTCLoggingSeverity severity)
{
    gMinSeverity.store(severity, std::memory_order_relaxed);
}

RTCLoggingSeverity rtcMinDebugLogLevel()
{
    return gMinSeverity.load(std::memory_order_relaxed);
}
