#pragma once

// The candidate pair ICE selected, read from libnice (not for use outside this folder).

#include "platform/rtc/StatsReportBuilder.h"

#include <gst/gst.h>

#include <optional>

// The selected pair of webrtcbin's (bundled) ICE stream, or none before one is selected.
std::optional<StatsSelectedPairInput> selectedCandidatePair(GstElement* webrtc);
