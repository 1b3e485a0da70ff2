#pragma once

// The decodebin of a received stream: software decoders only (their output is plain memory that
// the frame path maps), tuned for live streams (not for use outside this folder).

#include <gst/gst.h>

#include <functional>

// A decodebin for RTP input. decoderAdded runs (on a streaming thread) when the decoder element is
// plugged in.
GstElement* makeReceiveDecodeBin(std::function<void(GstElement* decoder)> decoderAdded);
