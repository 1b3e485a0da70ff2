/*
 * These tests drive DeckLinkSlateRenderer, which draws a text message onto a dark background into
 * a packed 4:2:2 buffer where each 4 bytes hold U, Y, V, Y for two neighbouring pixels. render
 * sizes the buffer as rowBytes × height and remembers the text. needsRender compares against that
 * text, and release clears both. Invalid sizes are refused without touching the slate already
 * held. writeFrame copies the slate into a caller's frame and lets a DeckLinkOverlayCompositor add
 * its statistics panel, but not its watermark.
 */
#include "decklink/DeckLinkSlateRenderer.h"
#include "decklink/DeckLinkOverlayCompositor.h"

#include "decklink/DeckLinkFrameProbe.h"

#include <gtest/gtest.h>

namespace {

// RGB (0, 0, 0.06) converted without un-premultiplying: U 135, Y 17, V 127.
const std::vector<uint8_t> kBackgroundPair{135, 17, 127, 17};

// Returns the 4-byte group holding pixel x on row y, because two pixels share one group; x = 1918
// reads bytes 3836..3839, the last group of a 3840-byte row.
std::vector<uint8_t> pairAt(const uint8_t* frame, int rowBytes, int x, int y)
{
    const uint8_t* p = frame + size_t(y) * rowBytes + size_t(x / 2) * 4;
    return {p, p + 4};
}

TEST(DeckLinkSlateRendererTest, DarkBackgroundWithCentredText)
{
    DeckLinkSlateRenderer slate;
    EXPECT_TRUE(slate.needsRender(QStringLiteral("Waiting for livestream source…")));
    ASSERT_TRUE(slate.render(QStringLiteral("Waiting for livestream source…"), 1920, 1080, 3840));
    EXPECT_EQ(slate.byteCount(), 3840u * 1080u);
    EXPECT_EQ(slate.rowBytes(), 3840);
    EXPECT_EQ(pairAt(slate.data(), 3840, 0, 0), kBackgroundPair);
    EXPECT_EQ(pairAt(slate.data(), 3840, 1918, 1079), kBackgroundPair);

    // The luma of pixel x sits at byte x*2+1 of its row, so anything above the background's 17
    // counts as text ink; the box's midpoint must fall near the frame centre (960, 540).
    const PixelBox text = boxWhere(1920, 1080, [&](int x, int y) { return slate.data()[y * 3840 + x * 2 + 1] > 17; });
    ASSERT_FALSE(text.empty());
    EXPECT_NEAR((text.left + text.right) / 2.0, 960, 4);
    EXPECT_NEAR((text.top + text.bottom) / 2.0, 540, 12);
    // Grey 0.7 text: brightest luma ((220 * 179 + 128) >> 8) + 16 = 170.
    int brightest = 0;
    // Starting at byte 1 and stepping by 2 visits only luma bytes, across the whole buffer.
    for (size_t i = 1; i < slate.byteCount(); i += 2)
        brightest = std::max<int>(brightest, slate.data()[i]);
    EXPECT_EQ(brightest, 170);
}

TEST(DeckLinkSlateRendererTest, RendersAgainOnlyForAnotherText)
{
    DeckLinkSlateRenderer slate;
    ASSERT_TRUE(slate.render(QStringLiteral("Detecting stream format…"), 1280, 720, 2560));
    // The text just rendered needs no new render, while a different text does; after release the
    // same text needs one again.
    EXPECT_FALSE(slate.needsRender(QStringLiteral("Detecting stream format…")));
    EXPECT_TRUE(slate.needsRender(QStringLiteral("Livestream source disconnected")));
    ASSERT_TRUE(slate.text().has_value());
    EXPECT_EQ(*slate.text(), QStringLiteral("Detecting stream format…"));

    slate.release();
    EXPECT_FALSE(slate.hasSlate());
    EXPECT_FALSE(slate.text().has_value());
    EXPECT_TRUE(slate.needsRender(QStringLiteral("Detecting stream format…")));
}

TEST(DeckLinkSlateRendererTest, RefusesWithoutASizeAndKeepsWhatItHad)
{
    DeckLinkSlateRenderer slate;
    ASSERT_TRUE(slate.render(QStringLiteral("a"), 64, 32, 128));
    // A width of 64 pixels at 2 bytes each needs 128 bytes per row, so 100 is refused just like a
    // zero width or height; the slate of "a" must survive all three refusals.
    EXPECT_FALSE(slate.render(QStringLiteral("b"), 0, 32, 128));
    EXPECT_FALSE(slate.render(QStringLiteral("b"), 64, 0, 128));
    EXPECT_FALSE(slate.render(QStringLiteral("b"), 64, 32, 100)) << "rows too short for the width";
    EXPECT_EQ(*slate.text(), QStringLiteral("a"));
    EXPECT_EQ(slate.byteCount(), 128u * 32u);
}

TEST(DeckLinkSlateRendererTest, PaddedRowsKeepTheirStride)
{
    DeckLinkSlateRenderer slate;
    // 720 pixels need 1440 bytes, so each 1536-byte row carries 96 padding bytes; background in
    // the last visible group of row 485 shows rows are laid out at the stride rather than the
    // width.
    ASSERT_TRUE(slate.render(QStringLiteral("x"), 720, 486, 1536));
    EXPECT_EQ(pairAt(slate.data(), 1536, 718, 485), kBackgroundPair);
}

// Slate frames carry the statistics panel when it is on, and never the watermark.
TEST(DeckLinkSlateRendererTest, FramesCarryThePanelButNeverTheWatermark)
{
    DeckLinkOverlayCompositor overlays;
    overlays.setWatermarkEnabled(true, QStringLiteral("Jordan Avery"), QStringLiteral("203.0.113.7"),
                                 QStringLiteral("2025-03-14"), QStringLiteral("17:42:05 UTC"), QStringLiteral("room"));
    DeckLinkSlateRenderer slate;
    ASSERT_TRUE(slate.render(QStringLiteral("Waiting for livestream source…"), 1920, 1080, 3840));
    std::vector<uint8_t> frame(slate.byteCount());

    // The watermark is enabled but there is no statistics text yet, so the written frame must
    // equal the slate byte for byte.
    slate.writeFrame(frame.data(), overlays);
    EXPECT_EQ(0, std::memcmp(frame.data(), slate.data(), frame.size())) << "no panel, no watermark";

    overlays.setStatsOverlayText(QStringLiteral("Stream Stats\nVideo  4.2 Mbps"));
    slate.writeFrame(frame.data(), overlays);
    // Compares luma only; every changed pixel must lie right of and below the frame centre.
    const PixelBox changed = boxWhere(1920, 1080, [&](int x, int y) {
        const size_t at = size_t(y) * 3840 + size_t(x) * 2 + 1;
        return frame[at] != slate.data()[at];
    });
    ASSERT_FALSE(changed.empty());
    EXPECT_GT(changed.left, 1920 / 2) << "only the panel at the bottom right";
    EXPECT_GT(changed.top, 1080 / 2);
}

} // namespace
