#pragma once

// Decoded GStreamer video samples as engine frame buffers, without copying the pixels
// (not for use outside this folder).

#include "platform/rtc/RTCPixelBuffer.h"
#include "platform/rtc/RTCVideoFrameBuffer.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>

RTCPixelBufferColor pixelBufferColor(const GstVideoColorimetry& colorimetry);

// Formats the frame path asks the converter for: I420 and NV12 (8-bit), P010 (10-bit).
const char* decodedVideoFormatsCaps();

// The sample's pixels as an RTCI420Buffer (I420) or RTCPixelBuffer (NV12, P010); the buffer keeps
// the sample mapped and referenced until it is released. Null for another format or a failed map.
std::shared_ptr<const RTCVideoFrameBuffer> wrapVideoSample(GstSample* sample, const GstVideoInfo& info);
