#pragma once

#include "platform/rtc/RTCVideoFrameBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t rtcFourCC(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

// Pixel-format codes of pixel buffers (four characters, most significant byte first).
inline constexpr uint32_t kRTCPixelFormat420YpCbCr8BiPlanarVideoRange = rtcFourCC('4', '2', '0', 'v');  // NV12
inline constexpr uint32_t kRTCPixelFormat420YpCbCr8BiPlanarFullRange = rtcFourCC('4', '2', '0', 'f');   // NV12, full range
inline constexpr uint32_t kRTCPixelFormat420YpCbCr10BiPlanarVideoRange = rtcFourCC('x', '4', '2', '0'); // P010
inline constexpr uint32_t kRTCPixelFormat420YpCbCr10BiPlanarFullRange = rtcFourCC('x', 'f', '2', '0');  // P010, full range
// 8-bit planar 4:2:0; frames of this layout arrive as RTCI420Buffer, never as a pixel buffer.
inline constexpr uint32_t kRTCPixelFormat420YpCbCr8Planar = rtcFourCC('y', '4', '2', '0');

// Colour description carried with a pixel buffer (from the stream's colorimetry).
enum class RTCColorPrimaries { Unknown, Bt709, Bt2020, Other };
enum class RTCTransferFunction { Unknown, Bt709, Pq, Hlg, Other }; // Pq: SMPTE ST 2084; Hlg: ARIB STD-B67
enum class RTCYCbCrMatrix { Unknown, Bt601, Bt709, Bt2020 };

struct RTCPixelBufferColor {
    RTCColorPrimaries primaries = RTCColorPrimaries::Unknown;
    RTCTransferFunction transfer = RTCTransferFunction::Unknown;
    RTCYCbCrMatrix matrix = RTCYCbCrMatrix::Unknown;
};

// A bi-planar 4:2:0 picture: plane 0 luma, plane 1 interleaved Cb, Cr at half width and height.
// 8-bit formats have one byte per sample; 10-bit formats (P010) two bytes, little endian, with the
// value in the upper 10 bits. Strides are in bytes.
class RTCPixelBuffer final : public RTCVideoFrameBuffer, public std::enable_shared_from_this<RTCPixelBuffer> {
public:
    // New planes (luma black, chroma neutral for the format's range); null for an unknown format
    // or a size below 1.
    static std::shared_ptr<RTCPixelBuffer> create(uint32_t pixelFormat, int width, int height, RTCPixelBufferColor color = {});
    // Planes owned elsewhere; owner keeps them alive for as long as the buffer lives.
    static std::shared_ptr<RTCPixelBuffer> wrap(uint32_t pixelFormat, int width, int height,
                                                const uint8_t* luma, int lumaStride,
                                                const uint8_t* chroma, int chromaStride,
                                                RTCPixelBufferColor color, std::shared_ptr<const void> owner);

    static bool isSupportedFormat(uint32_t pixelFormat);

    int width() const override { return width_; }
    int height() const override { return height_; }
    uint32_t pixelFormatType() const { return format_; }
    bool is10Bit() const;
    bool isFullRange() const;

    static constexpr int kPlaneCount = 2;
    const uint8_t* baseAddressOfPlane(int plane) const;
    int bytesPerRowOfPlane(int plane) const;
    int widthOfPlane(int plane) const;  // in samples (chroma: Cb, Cr pairs)
    int heightOfPlane(int plane) const;
    // Writable planes of a buffer made by create(); null for wrapped buffers. Write before sharing.
    uint8_t* mutableBaseAddressOfPlane(int plane);

    RTCPixelBufferColor color() const { return color_; }
    RTCColorPrimaries colorPrimaries() const { return color_.primaries; }
    RTCTransferFunction transferFunction() const { return color_.transfer; }
    RTCYCbCrMatrix yCbCrMatrix() const { return color_.matrix; }

    std::shared_ptr<const RTCI420Buffer> toI420() const override;

    struct Token {};
    RTCPixelBuffer(Token, uint32_t pixelFormat, int width, int height, RTCPixelBufferColor color);

private:
    uint32_t format_ = 0;
    int width_ = 0;
    int height_ = 0;
    const uint8_t* planes_[kPlaneCount] = {nullptr, nullptr};
    int strides_[kPlaneCount] = {0, 0};
    RTCPixelBufferColor color_;
    std::vector<uint8_t> storage_;
    std::shared_ptr<const void> owner_;
};
