/*
 * Tests that pixel buffers in the bi-planar 4:2:0 formats report their plane geometry and range,
 * and that toI420 splits them into separate Y, U and V planes that keep the upper eight bits of
 * each 10-bit sample. The tests also cover odd sizes rounding chroma up, rejected formats and
 * empty sizes, wrapped storage living as long as the buffer, and an I420 buffer converting to
 * itself.
 */
#include "platform/rtc/RTCPixelBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each 10-bit value is shifted left by 6 so it sits in the top ten bits of its 16-bit container.
// The chroma plane interleaves Cb then Cr, so a chroma row holds 2 * widthOfPlane(1) values.
void fillP010(RTCPixelBuffer& buffer, int luma10, int cb10, int cr10)
{
    for (int row = 0; row < buffer.heightOfPlane(0); ++row) {
        // Rows are found through bytesPerRowOfPlane rather than the width, so any padding at the
        // end of a row is skipped.
        auto* line = reinterpret_cast<uint16_t*>(buffer.mutableBaseAddressOfPlane(0) + row * buffer.bytesPerRowOfPlane(0));
        for (int x = 0; x < buffer.widthOfPlane(0); ++x)
            line[x] = uint16_t(luma10 << 6);
    }
    for (int row = 0; row < buffer.heightOfPlane(1); ++row) {
        auto* line = reinterpret_cast<uint16_t*>(buffer.mutableBaseAddressOfPlane(1) + row * buffer.bytesPerRowOfPlane(1));
        for (int x = 0; x < buffer.widthOfPlane(1); ++x) {
            line[2 * x] = uint16_t(cb10 << 6);
            line[2 * x + 1] = uint16_t(cr10 << 6);
        }
    }
}

} // namespace

TEST(RTCPixelBufferTest, TenBitPlanesBecomeTheirUpperEightBits)
{
    auto buffer = RTCPixelBuffer::create(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, 6, 4,
                                         {RTCColorPrimaries::Bt2020, RTCTransferFunction::Pq, RTCYCbCrMatrix::Bt2020});
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(buffer->is10Bit());
    EXPECT_FALSE(buffer->isFullRange());
    // Luma is 6 pixels * 2 bytes = 12. Chroma is 3 Cb/Cr pairs * 4 bytes = 12.
    EXPECT_EQ(buffer->bytesPerRowOfPlane(0), 12);
    EXPECT_EQ(buffer->bytesPerRowOfPlane(1), 12);
    fillP010(*buffer, 940, 512, 1000);
    const auto i420 = buffer->toI420();
    ASSERT_TRUE(i420);
    EXPECT_EQ(i420->width(), 6);
    EXPECT_EQ(i420->height(), 4);
    // Keeping the upper eight bits gives 940 >> 2 = 235, 512 >> 2 = 128 and 1000 >> 2 = 250.
    EXPECT_EQ(i420->dataY()[0], 235);
    // Index strideY * 3 + 5 is the last pixel of the last row, which shows every row was filled
    // and converted.
    EXPECT_EQ(i420->dataY()[i420->strideY() * 3 + 5], 235);
    EXPECT_EQ(i420->dataU()[0], 128);
    EXPECT_EQ(i420->dataV()[i420->strideV() + 2], 250);
}

TEST(RTCPixelBufferTest, EightBitBiPlanarSplitsChroma)
{
    auto buffer = RTCPixelBuffer::create(kRTCPixelFormat420YpCbCr8BiPlanarFullRange, 4, 2);
    ASSERT_TRUE(buffer);
    EXPECT_FALSE(buffer->is10Bit());
    EXPECT_TRUE(buffer->isFullRange());
    // The buffer is checked before it is written, so this reads the value a new full-range buffer
    // starts with.
    EXPECT_EQ(buffer->baseAddressOfPlane(0)[0], 0) << "full-range black";
    // Fills both luma rows, using the row stride so any padding is covered too.
    std::memset(buffer->mutableBaseAddressOfPlane(0), 200, size_t(buffer->bytesPerRowOfPlane(0)) * 2);
    uint8_t* chroma = buffer->mutableBaseAddressOfPlane(1);
    // One chroma row of a 4x2 frame holds two interleaved pairs: (10, 20) becomes U[0] and V[0],
    // and (30, 40) becomes U[1] and V[1].
    chroma[0] = 10;
    chroma[1] = 20;
    chroma[2] = 30;
    chroma[3] = 40;
    const auto i420 = buffer->toI420();
    ASSERT_TRUE(i420);
    // 7 % 4 = 3, the last pixel of the first row.
    EXPECT_EQ(i420->dataY()[7 % 4], 200);
    EXPECT_EQ(i420->dataU()[0], 10);
    EXPECT_EQ(i420->dataV()[0], 20);
    EXPECT_EQ(i420->dataU()[1], 30);
    EXPECT_EQ(i420->dataV()[1], 40);
}

TEST(RTCPixelBufferTest, OddSizesRoundChromaUp)
{
    auto buffer = RTCPixelBuffer::create(kRTCPixelFormat420YpCbCr10BiPlanarFullRange, 5, 3);
    ASSERT_TRUE(buffer);
    // Chroma sizes round up: (5 + 1) / 2 = 3 and (3 + 1) / 2 = 2.
    EXPECT_EQ(buffer->widthOfPlane(1), 3);
    EXPECT_EQ(buffer->heightOfPlane(1), 2);
    const auto i420 = buffer->toI420();
    ASSERT_TRUE(i420);
    EXPECT_EQ(i420->chromaWidth(), 3);
    EXPECT_EQ(i420->chromaHeight(), 2);
    // The buffer is never filled, so this reads the starting value of the rounded-up last chroma
    // column after conversion.
    EXPECT_EQ(i420->dataU()[2], 128);
}

TEST(RTCPixelBufferTest, RefusesUnknownFormatsAndEmptySizes)
{
    // Each of these is refused: an 8-bit planar format, a BGRA code, a zero width, and a
    // zero-height I420 buffer.
    EXPECT_FALSE(RTCPixelBuffer::create(kRTCPixelFormat420YpCbCr8Planar, 4, 4));
    EXPECT_FALSE(RTCPixelBuffer::create(rtcFourCC('B', 'G', 'R', 'A'), 4, 4));
    EXPECT_FALSE(RTCPixelBuffer::create(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, 0, 4));
    EXPECT_FALSE(RTCI420Buffer::create(4, 0));
}

TEST(RTCPixelBufferTest, WrappedPlanesStayAliveWithTheBuffer)
{
    // The luma plane is 8x4 = 32 bytes at offset 0 and the chroma plane is 8x2 = 16 bytes at
    // offset 32. Every byte is 77.
    auto storage = std::make_shared<std::vector<uint8_t>>(8 * 4 + 8 * 2, 77);
    std::weak_ptr<std::vector<uint8_t>> watch = storage;
    // The last argument shares ownership of the storage. After storage.reset(), only the buffer
    // keeps the vector alive, which the weak pointer then observes.
    auto buffer = RTCPixelBuffer::wrap(kRTCPixelFormat420YpCbCr8BiPlanarVideoRange, 8, 4, storage->data(), 8,
                                       storage->data() + 32, 8, {}, storage);
    storage.reset();
    ASSERT_TRUE(buffer);
    EXPECT_FALSE(watch.expired());
    // A wrapped buffer gives no writable pointer, because its planes belong to the caller's
    // storage.
    EXPECT_EQ(buffer->mutableBaseAddressOfPlane(0), nullptr) << "wrapped planes are read-only";
    EXPECT_EQ(buffer->toI420()->dataY()[0], 77);
    // Dropping the buffer releases the last owner, so the weak pointer expires.
    buffer.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(RTCPixelBufferTest, I420ToI420IsTheSameBuffer)
{
    auto buffer = RTCI420Buffer::create(4, 4);
    // The test compares raw pointers, so toI420 must return this same object, not a copy.
    EXPECT_EQ(buffer->toI420().get(), buffer.get());
}
