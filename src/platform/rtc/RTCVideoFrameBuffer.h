#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class RTCI420Buffer;

// The pixels of one decoded frame. Buffers are immutable once handed to renderers and are shared
// by reference count, so a renderer may keep one as long as it likes.
// Two kinds exist: RTCI420Buffer (8-bit planar 4:2:0) and RTCPixelBuffer (bi-planar 4:2:0, 8-bit
// NV12 or 10-bit P010, with colour description); test with std::dynamic_pointer_cast.
class RTCVideoFrameBuffer {
public:
    virtual ~RTCVideoFrameBuffer() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // 8-bit planar 4:2:0 pixels of this buffer: the buffer itself when it is I420, else a new
    // converted buffer (10-bit samples keep their upper 8 bits; the range is left as it is).
    // Returns null only when the conversion cannot allocate.
    virtual std::shared_ptr<const RTCI420Buffer> toI420() const = 0;
};

// 8-bit planar 4:2:0: a full-size Y plane and U, V planes of (width+1)/2 x (height+1)/2.
class RTCI420Buffer final : public RTCVideoFrameBuffer, public std::enable_shared_from_this<RTCI420Buffer> {
public:
    // New planes with strides width and (width+1)/2, filled with video black (Y 16, U/V 128).
    static std::shared_ptr<RTCI420Buffer> create(int width, int height);
    // Planes owned elsewhere; owner keeps them alive for as long as the buffer lives.
    static std::shared_ptr<RTCI420Buffer> wrap(int width, int height,
                                               const uint8_t* dataY, int strideY,
                                               const uint8_t* dataU, int strideU,
                                               const uint8_t* dataV, int strideV,
                                               std::shared_ptr<const void> owner);

    int width() const override { return width_; }
    int height() const override { return height_; }
    int chromaWidth() const { return (width_ + 1) / 2; }
    int chromaHeight() const { return (height_ + 1) / 2; }
    const uint8_t* dataY() const { return dataY_; }
    const uint8_t* dataU() const { return dataU_; }
    const uint8_t* dataV() const { return dataV_; }
    int strideY() const { return strideY_; }
    int strideU() const { return strideU_; }
    int strideV() const { return strideV_; }
    // Writable planes of a buffer made by create(); null for wrapped buffers. Write before sharing.
    uint8_t* mutableDataY();
    uint8_t* mutableDataU();
    uint8_t* mutableDataV();

    std::shared_ptr<const RTCI420Buffer> toI420() const override;

    struct Token {};
    RTCI420Buffer(Token, int width, int height);

private:
    int width_ = 0;
    int height_ = 0;
    const uint8_t* dataY_ = nullptr;
    const uint8_t* dataU_ = nullptr;
    const uint8_t* dataV_ = nullptr;
    int strideY_ = 0;
    int strideU_ = 0;
    int strideV_ = 0;
    std::vector<uint8_t> storage_;
    std::shared_ptr<const void> owner_;
};
