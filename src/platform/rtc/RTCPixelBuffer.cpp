/*
 * Allocates or wraps bi-planar 4:2:0 pictures in NV12 or P010 layout and converts them to I420
 * with libyuv. create() owns one contiguous allocation, luma followed by interleaved chroma, with
 * tightly packed strides; wrap() only records foreign plane pointers and a keep-alive owner. The
 * plane accessors give both kinds the same view, and only owned storage can be written.
 */
#include "platform/rtc/RTCPixelBuffer.h"

#include <libyuv.h>

#include <cstring>

namespace {

bool isTenBit(uint32_t format)
{
    return format == kRTCPixelFormat420YpCbCr10BiPlanarVideoRange || format == kRTCPixelFormat420YpCbCr10BiPlanarFullRange;
}

// 16-bit sample whose upper 10 bits hold value.
uint16_t p010Sample(int value)
{
    // Shifts the value into the upper 10 of 16 bits, as P010 stores it: 512 becomes 32768 and 64
    // becomes 4096.
    return uint16_t(value << 6);
}

} // namespace

RTCPixelBuffer::RTCPixelBuffer(Token, uint32_t pixelFormat, int width, int height, RTCPixelBufferColor color)
    : format_(pixelFormat)
    , width_(width)
    , height_(height)
    , color_(color)
{
}

bool RTCPixelBuffer::isSupportedFormat(uint32_t pixelFormat)
{
    return pixelFormat == kRTCPixelFormat420YpCbCr8BiPlanarVideoRange || pixelFormat == kRTCPixelFormat420YpCbCr8BiPlanarFullRange
        || isTenBit(pixelFormat);
}

std::shared_ptr<RTCPixelBuffer> RTCPixelBuffer::create(uint32_t pixelFormat, int width, int height, RTCPixelBufferColor color)
{
    // Unsupported formats and empty sizes give null before anything is allocated.
    if (!isSupportedFormat(pixelFormat) || width < 1 || height < 1)
        return nullptr;
    auto buffer = std::make_shared<RTCPixelBuffer>(Token{}, pixelFormat, width, height, color);
    const int bytesPerSample = isTenBit(pixelFormat) ? 2 : 1;
    // Odd sizes round up: a 5x3 picture has 3x2 chroma pairs.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const int lumaStride = width * bytesPerSample;
    // Each chroma row holds a Cb and a Cr per pair. For 1920 wide, 8-bit gives luma and chroma
    // strides of 1920, and P010 doubles both to 3840.
    const int chromaStride = chromaWidth * 2 * bytesPerSample;
    const size_t lumaBytes = size_t(lumaStride) * size_t(height);
    const size_t chromaBytes = size_t(chromaStride) * size_t(chromaHeight);
    buffer->storage_.resize(lumaBytes + chromaBytes);
    uint8_t* base = buffer->storage_.data();
    const bool full = buffer->isFullRange();
    if (bytesPerSample == 1) {
        // Black luma is 16 in video range and 0 in full range; chroma 128 is neutral.
        std::memset(base, full ? 0 : 16, lumaBytes);
        std::memset(base + lumaBytes, 128, chromaBytes);
    } else {
        auto* luma = reinterpret_cast<uint16_t*>(base);
        auto* chroma = reinterpret_cast<uint16_t*>(base + lumaBytes);
        // The same levels at 10 bits (64 for video-range black, 512 for neutral chroma), filled as
        // 16-bit samples, hence the halved byte counts.
        std::fill(luma, luma + lumaBytes / 2, p010Sample(full ? 0 : 64));
        std::fill(chroma, chroma + chromaBytes / 2, p010Sample(512));
    }
    buffer->planes_[0] = base;
    buffer->planes_[1] = base + lumaBytes;
    buffer->strides_[0] = lumaStride;
    buffer->strides_[1] = chromaStride;
    return buffer;
}

std::shared_ptr<RTCPixelBuffer> RTCPixelBuffer::wrap(uint32_t pixelFormat, int width, int height,
                                                     const uint8_t* luma, int lumaStride,
                                                     const uint8_t* chroma, int chromaStride,
                                                     RTCPixelBufferColor color, std::shared_ptr<const void> owner)
{
    // Strides are taken as given and are not checked against the width.
    if (!isSupportedFormat(pixelFormat) || width < 1 || height < 1 || !luma || !chroma)
        return nullptr;
    auto buffer = std::make_shared<RTCPixelBuffer>(Token{}, pixelFormat, width, height, color);
    buffer->planes_[0] = luma;
    buffer->planes_[1] = chroma;
    buffer->strides_[0] = lumaStride;
    buffer->strides_[1] = chromaStride;
    // owner_ keeps the caller's memory alive for the buffer's lifetime; storage_ stays empty,
    // which makes the buffer read-only.
    buffer->owner_ = std::move(owner);
    return buffer;
}

bool RTCPixelBuffer::is10Bit() const
{
    return isTenBit(format_);
}

bool RTCPixelBuffer::isFullRange() const
{
    return format_ == kRTCPixelFormat420YpCbCr8BiPlanarFullRange || format_ == kRTCPixelFormat420YpCbCr10BiPlanarFullRange;
}

const uint8_t* RTCPixelBuffer::baseAddressOfPlane(int plane) const
{
    // Plane numbers outside 0 and 1 give null instead of indexing past the arrays.
    return plane >= 0 && plane < kPlaneCount ? planes_[plane] : nullptr;
}

uint8_t* RTCPixelBuffer::mutableBaseAddressOfPlane(int plane)
{
    // Empty storage marks a wrapped buffer, whose planes are not writable.
    if (storage_.empty())
        return nullptr;
    return const_cast<uint8_t*>(baseAddressOfPlane(plane));
}

int RTCPixelBuffer::bytesPerRowOfPlane(int plane) const
{
    return plane >= 0 && plane < kPlaneCount ? strides_[plane] : 0;
}

int RTCPixelBuffer::widthOfPlane(int plane) const
{
    // Chroma width counts Cb, Cr pairs, rounded up for odd sizes.
    return plane == 0 ? width_ : plane == 1 ? (width_ + 1) / 2 : 0;
}

int RTCPixelBuffer::heightOfPlane(int plane) const
{
    return plane == 0 ? height_ : plane == 1 ? (height_ + 1) / 2 : 0;
}

std::shared_ptr<const RTCI420Buffer> RTCPixelBuffer::toI420() const
{
    // Null when the I420 buffer cannot be made.
    auto out = RTCI420Buffer::create(width_, height_);
    if (!out)
        return nullptr;
    const int chromaWidth = out->chromaWidth();
    const int chromaHeight = out->chromaHeight();
    if (!is10Bit()) {
        // NV12 only needs its interleaved chroma pairs split into separate U and V planes.
        libyuv::NV12ToI420(planes_[0], strides_[0], planes_[1], strides_[1],
                           out->mutableDataY(), out->strideY(), out->mutableDataU(), out->strideU(),
                           out->mutableDataV(), out->strideV(), width_, height_);
        return out;
    }
    // Luma: keep the upper 8 of the 16 bits. Chroma: de-interleave to 10-bit planes, then to 8 bits.
    libyuv::Convert16To8Plane(reinterpret_cast<const uint16_t*>(planes_[0]), strides_[0] / 2,
                              out->mutableDataY(), out->strideY(), 256, width_, height_);
    // Scratch planes hold the split chroma; SplitUVPlane_16 with depth 10 shifts each sample down
    // from P010's upper bits to a plain 10-bit value.
    std::vector<uint16_t> u(size_t(chromaWidth) * size_t(chromaHeight));
    std::vector<uint16_t> v(u.size());
    libyuv::SplitUVPlane_16(reinterpret_cast<const uint16_t*>(planes_[1]), strides_[1] / 2,
                            u.data(), chromaWidth, v.data(), chromaWidth, chromaWidth, chromaHeight, 10);
    // Convert16To8Plane computes sample*scale>>16, so 16384 divides a 10-bit value by 4 (512
    // becomes 128). The luma above used 256, which keeps the upper byte of the full 16-bit sample
    // (32768 becomes 128).
    libyuv::Convert16To8Plane(u.data(), chromaWidth, out->mutableDataU(), out->strideU(), 16384, chromaWidth, chromaHeight);
    libyuv::Convert16To8Plane(v.data(), chromaWidth, out->mutableDataV(), out->strideV(), 16384, chromaWidth, chromaHeight);
    return out;
}
