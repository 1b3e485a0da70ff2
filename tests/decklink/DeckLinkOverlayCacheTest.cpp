#include "decklink/DeckLinkOverlayCache.h"
#include "decklink/DeckLinkPixelKernels.h"

#include "decklink/DeckLinkFrameProbe.h"

#include <QImage>
#include <QRegion>
#include <gtest/gtest.h>

#include <string>

namespace {

// A drawing of width x height, transparent except for the pixel pair at (x, y), (x + 1, y).
QImage drawingWithPair(int width, int height, int x, int y, QRgb first, QRgb second)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    image.setPixel(x, y, first);
    image.setPixel(x + 1, y, second);
    return image;
}

struct BlendCase {
    const char* name;
    QRgb first, second;   // premultiplied ARGB of the overlay pair
    uint8_t uyvy[4];      // the black frame's pair afterwards: U, Y0, V, Y1
    int v210[4];          // the same pair on a black 'v210' frame: Cb, Y0, Cr, Y1
};

void PrintTo(const BlendCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeckLinkOverlayCacheTest : public ::testing::TestWithParam<BlendCase> {};

// The pair sits at pixel 26 of 40: a 'v210' pair in the middle of a group.
TEST_P(DeckLinkOverlayCacheTest, BlendsOntoBlackFrames)
{
    const BlendCase& c = GetParam();
    const int width = 40, height = 3, px = 26, row = 1;
    DeckLinkOverlayCache cache;
    cache.build(drawingWithPair(width, height, px, row, c.first, c.second));
    ASSERT_TRUE(cache.isValidFor(width, height));

    auto uyvy = blackUYVYFrame(width, height);
    const auto untouched = uyvy;
    cache.blendOntoUYVY(uyvy.data(), width * 2);
    const uint8_t* pair = &uyvy[row * width * 2 + px * 2];
    EXPECT_EQ(std::vector<uint8_t>(pair, pair + 4), std::vector<uint8_t>(c.uyvy, c.uyvy + 4));
    const size_t pairAt = size_t(row * width * 2 + px * 2);
    for (size_t i = 0; i < uyvy.size(); ++i) {
        if (i < pairAt || i >= pairAt + 4) {
            ASSERT_EQ(uyvy[i], untouched[i]) << "byte " << i;
        }
    }

    const int rowBytes = 128;
    std::vector<uint8_t> v210(rowBytes * height);
    for (int r = 0; r < height; ++r)
        fillV210Black(&v210[r * rowBytes], rowBytes);
    cache.blendOntoV210(v210.data(), rowBytes);
    const uint8_t* line = &v210[row * rowBytes];
    EXPECT_EQ(v210Cb(line, px), c.v210[0]);
    EXPECT_EQ(v210Luma(line, px), c.v210[1]);
    EXPECT_EQ(v210Cr(line, px), c.v210[2]);
    EXPECT_EQ(v210Luma(line, px + 1), c.v210[3]);
    for (int x = 0; x < width; ++x) {
        if (x == px || x == px + 1)
            continue;
        ASSERT_EQ(v210Luma(line, x), 64) << x;
        ASSERT_EQ(v210Cb(line, x), 512) << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Maths, DeckLinkOverlayCacheTest, ::testing::Values(
    BlendCase{"OpaqueWhite", 0xFFFFFFFF, 0xFFFFFFFF, {128, 235, 128, 235}, {512, 940, 512, 940}},
    // Premultiplied 64 at alpha 128 is grey 127: overlay Y 125, blended half way over black.
    BlendCase{"HalfAlphaGrey", 0x80404040, 0x80404040, {128, 71, 128, 71}, {512, 283, 512, 283}},
    BlendCase{"OpaqueRed", 0xFFFF0000, 0xFFFF0000, {90, 82, 240, 82}, {360, 328, 960, 328}},
    // Chroma takes the pair's mean alpha (127); the transparent pixel keeps its luma.
    BlendCase{"OneOpaqueOneClear", 0xFFFFFFFF, 0x00000000, {128, 235, 128, 16}, {512, 940, 512, 64}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeckLinkOverlayCacheStateTest, InvalidateKeepsNothingUsableAndRebuildsAtNewSize)
{
    DeckLinkOverlayCache cache;
    EXPECT_FALSE(cache.isValid());
    cache.build(drawingWithPair(64, 8, 10, 2, 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_TRUE(cache.isValidFor(64, 8));
    EXPECT_FALSE(cache.isValidFor(64, 9));
    EXPECT_EQ(cache.pixelAlpha(10, 2), 255);
    EXPECT_EQ(cache.pixelAlpha(12, 2), 0);

    cache.invalidate();
    EXPECT_FALSE(cache.isValidFor(64, 8));
    auto frame = blackUYVYFrame(64, 8);
    const auto before = frame;
    cache.blendOntoUYVY(frame.data(), 128);
    EXPECT_EQ(frame, before) << "an invalid cache blends nothing";

    cache.build(drawingWithPair(30, 4, 0, 3, 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_TRUE(cache.isValidFor(30, 4));
    cache.release();
    EXPECT_FALSE(cache.isValid());
    EXPECT_EQ(cache.width(), 0);

    cache.build(QImage()); // nothing to convert
    EXPECT_FALSE(cache.isValid());
}

// A stale box ending at pixel 10 shares the pair (10, 11) with a kept drawing starting at pixel 11.
TEST(DeckLinkOverlayCacheStateTest, ClearingAStaleBoxKeepsANeighbourSharingItsPair)
{
    QImage drawing(32, 2, QImage::Format_ARGB32_Premultiplied);
    drawing.fill(0);
    drawing.setPixel(10, 0, 0xFFFFFFFF); // the old text
    drawing.setPixel(11, 0, 0xFFFFFFFF); // the kept text
    DeckLinkOverlayCache cache;
    cache.build(drawing);
    drawing.setPixel(10, 0, 0); // the old text is gone
    cache.update(drawing, QRegion(0, 0, 11, 2), QRegion(), QRegion(11, 0, 21, 2));
    ASSERT_TRUE(cache.isValidFor(32, 2));
    EXPECT_EQ(cache.pixelAlpha(10, 0), 0);
    EXPECT_EQ(cache.pixelAlpha(11, 0), 255);
    auto frame = blackUYVYFrame(32, 2);
    cache.blendOntoUYVY(frame.data(), 64);
    EXPECT_EQ(frame[10 * 2 + 1], 16);
    EXPECT_EQ(frame[11 * 2 + 1], 235);
}

// A full-width opaque drawing reaches the last pixel of the row on both layouts.
TEST(DeckLinkOverlayCacheStateTest, CoversWholeRowsUpToTheEdge)
{
    for (int width : {1280, 1920, 724}) {
        SCOPED_TRACE(width);
        QImage image(width, 2, QImage::Format_ARGB32_Premultiplied);
        image.fill(0xFFFFFFFF);
        DeckLinkOverlayCache cache;
        cache.build(image);
        auto uyvy = blackUYVYFrame(width, 2);
        cache.blendOntoUYVY(uyvy.data(), width * 2);
        EXPECT_EQ(uyvy[width * 2 - 1], 235);
        EXPECT_EQ(uyvy[width * 2 * 2 - 1], 235);

        const int rowBytes = (width + 47) / 48 * 128;
        std::vector<uint8_t> v210(rowBytes * 2);
        fillV210Black(v210.data(), v210.size());
        cache.blendOntoV210(v210.data(), rowBytes);
        for (int x : {0, width / 2, width - 1}) {
            EXPECT_EQ(v210Luma(&v210[rowBytes], x), 940) << x;
            EXPECT_EQ(v210Cr(&v210[rowBytes], x), 512) << x;
        }
        const int groupsEnd = (width + 5) / 6 * 6;
        for (int x = width; x < groupsEnd; ++x)
            EXPECT_EQ(v210Luma(&v210[0], x), 64) << "past the width " << x;
    }
}

} // namespace
