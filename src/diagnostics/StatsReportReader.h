#pragma once

#include "diagnostics/StatsSnapshot.h"

#include <cstdint>

struct RTCStatisticsReport;

// What one statistics report says about the received stream: the snapshot without bit rates and
// duration, and the counters the bit rates are computed from.
struct StatsReportReading {
    StatsSnapshot snapshot;
    int64_t videoBytesReceived = 0;
    int64_t audioBytesReceived = 0;
    // Time stamp of the video entry in seconds; 0 when the report has none.
    double videoTimestampSeconds = 0;
};

// Reads the nominated candidate pair, the video and audio inbound RTP entries and their codecs.
// Missing entries and values of the wrong kind read as zeros, "—" or empty texts.
StatsReportReading readStatsReport(const RTCStatisticsReport& report);
