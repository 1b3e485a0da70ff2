#pragma once

#include "platform/rtc/RTCVideoFrameBuffer.h"

#include <cstdint>
#include <memory>

// One decoded picture. Cheap to copy: the pixels are shared by reference count.
class RTCVideoFrame {
public:
    // buffer must not be null.
    RTCVideoFrame(std::shared_ptr<const RTCVideoFrameBuffer> buffer, int64_t timeStampNs, int64_t decodeStartTimeUs = 0)
        : buffer_(std::move(buffer)), timeStampNs_(timeStampNs), decodeStartTimeUs_(decodeStartTimeUs) {}

    int32_t width() const { return buffer_->width(); }
    int32_t height() const { return buffer_->height(); }
    const std::shared_ptr<const RTCVideoFrameBuffer>& buffer() const { return buffer_; }
    // Presentation time of the frame in the received stream.
    int64_t timeStampNs() const { return timeStampNs_; }
    // Monotonic time (steady clock, microseconds) at which the coded frame entered the decoder;
    // 0 when unknown.
    int64_t decodeStartTimeUs() const { return decodeStartTimeUs_; }

private:
    std::shared_ptr<const RTCVideoFrameBuffer> buffer_;
    int64_t timeStampNs_ = 0;
    int64_t decodeStartTimeUs_ = 0;
};
