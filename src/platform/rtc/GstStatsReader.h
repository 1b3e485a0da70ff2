#pragma once

// webrtcbin's statistics structure as report entries with W3C member names
// (not for use outside this folder).

#include "platform/rtc/RTCStatisticsReport.h"

#include <gst/gst.h>

#include <vector>

std::vector<RTCStatistics> readWebRtcBinStats(const GstStructure* stats, int64_t timestampUs);
