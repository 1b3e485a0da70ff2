// What the bridge puts into the frames it schedules: the converted picture with the watermark and
// the statistics panel, and slate frames with the panel only.
#include "DeckLinkBridgeTestSupport.h"

#include "decklink/DeckLinkFrameProbe.h"
#include "decklink/DeckLinkOverlayCompositor.h"
#include "decklink/DeckLinkPictureConverter.h"
#include "decklink/DeckLinkSlateRenderer.h"

namespace {

const QString kStatsText = QStringLiteral("Stream Stats\nVideo  4.2 Mbps\n\nBlackmagic Output\nLive");
const QString kSlateText = QStringLiteral("Waiting for livestream source…");

// Both overloads pass the same watermark fields, so the bridge and a standalone compositor draw
// the same watermark and their frames can be compared byte for byte.
void setWatermark(DeckLinkBridge& bridge)
{
    bridge.setWatermarkEnabled(true, QStringLiteral("Jordan Avery"), QStringLiteral("203.0.113.7"),
        QStringLiteral("2025-03-14"), QStringLiteral("17:42:05 UTC"), QStringLiteral("room-42 / 1234 / team-9"));
}

void setWatermark(DeckLinkOverlayCompositor& overlays)
{
    overlays.setWatermarkEnabled(true, QStringLiteral("Jordan Avery"), QStringLiteral("203.0.113.7"),
        QStringLiteral("2025-03-14"), QStringLiteral("17:42:05 UTC"), QStringLiteral("room-42 / 1234 / team-9"));
}

// Enables one virtual device and compares the frames it schedules with references built from the
// same converter, compositor and slate renderer.
class DeckLinkBridgeFramesTest : public BridgeFixture {
protected:
    void enable(DeckLinkDisplayModeCode mode, bool tenBit)
    {
        makeBridge({virtualDevice("Out", {"1080p25", "720p50"})});
        discover();
        ASSERT_TRUE(bridge->selectDeviceAtIndex(0));
        ASSERT_TRUE(bridge->enableOutputWithMode(mode, tenBit));
    }

    // Copies the first device's output history; each record holds the bytes of one scheduled
    // frame.
    std::vector<VirtualDeckLinkFrameRecord> frames() const { return driver->devices()[0]->output().frameHistory(); }

    // Copies byteCount bytes, so whole frames can be compared with == and EXPECT_NE.
    static std::vector<uint8_t> bytesOf(const VirtualDeckLinkFrameRecord& record)
    {
        return {record.bytes.get(), record.bytes.get() + record.byteCount};
    }
};

TEST_F(DeckLinkBridgeFramesTest, LiveUYVYFrameIsThePictureWithBothOverlays)
{
    enable(deckLinkFourCC("Hp25"), false);
    setWatermark(*bridge);
    bridge->setStatsOverlayText(kStatsText);
    // Padded strides (width + 3 and width / 2 + 5) mean that reading the planes as packed rows
    // would give different bytes. The 1440x1080 source is converted into the 1920x1080 frame.
    const int w = 1440, h = 1080, yStride = w + 3, cStride = w / 2 + 5;
    // Distinct seeds give each plane different contents.
    const auto y = randomBytes(size_t(yStride) * h, 1);
    const auto u = randomBytes(size_t(cStride) * h / 2, 2);
    const auto v = randomBytes(size_t(cStride) * h / 2, 3);
    ASSERT_TRUE(bridge->scheduleFrameWithI420Data(y.data(), yStride, u.data(), cStride, v.data(), cStride, w, h));

    const VirtualDeckLinkFrameRecord record = frames().back();
    ASSERT_TRUE(record.bytes);
    EXPECT_EQ(record.pixelFormat, kDeckLinkPixelFormat8BitYUV);
    // The reference runs the converter into a buffer with the record's row bytes, then draws both
    // overlays over the picture; the bridge's frame must match it exactly.
    std::vector<uint8_t> expected(record.byteCount);
    DeckLinkPictureConverter converter;
    converter.convertI420ToUYVY({y.data(), yStride, u.data(), cStride, v.data(), cStride, w, h}, expected.data(),
        record.rowBytes, 1920, 1080);
    DeckLinkOverlayCompositor overlays;
    setWatermark(overlays);
    overlays.setStatsOverlayText(kStatsText);
    overlays.compositeOntoUYVY(expected.data(), record.rowBytes, 1920, 1080);
    // Comparing with == inside EXPECT_TRUE keeps a failure report from listing the frame's bytes.
    EXPECT_TRUE(bytesOf(record) == expected);
}

TEST_F(DeckLinkBridgeFramesTest, LiveV210FrameIsThePictureWithBothOverlays)
{
    enable(deckLinkFourCC("Hp25"), true);
    ASSERT_TRUE(bridge->is10BitOutput());
    setWatermark(*bridge);
    bridge->setStatsOverlayText(kStatsText);
    const int w = 1280, h = 720;
    const auto luma = randomSamples(size_t(w) * h, 4);
    const auto chroma = randomSamples(size_t(w) * h / 2, 5);
    // P010 holds 16-bit samples, so both strides are w * 2 bytes. The chroma plane is interleaved
    // Cb and Cr at half height, which makes w * h / 2 samples.
    const P010Picture picture{luma.data(), w * 2, chroma.data(), w * 2, w, h, false};
    ASSERT_TRUE(bridge->scheduleFrameWithPixelBuffer(picture, w, h, DeckLinkColorPrimariesRec709,
        DeckLinkTransferFunctionSDR));

    const VirtualDeckLinkFrameRecord record = frames().back();
    ASSERT_TRUE(record.bytes);
    EXPECT_EQ(record.pixelFormat, kDeckLinkPixelFormat10BitYUV);
    std::vector<uint8_t> expected(record.byteCount);
    DeckLinkPictureConverter converter;
    // The same reference path in 10 bits: P010 to v210, then the v210 compositor.
    converter.convertP010ToV210(picture, expected.data(), record.rowBytes, 1920, 1080);
    DeckLinkOverlayCompositor overlays;
    setWatermark(overlays);
    overlays.setStatsOverlayText(kStatsText);
    overlays.compositeOntoV210(expected.data(), record.rowBytes, 1920, 1080);
    EXPECT_TRUE(bytesOf(record) == expected);
}

// Slate frames are '2vuy' even on a 10-bit output, carry the panel and never the watermark, and
// draw their numbers from the same count as the live frames.
TEST_F(DeckLinkBridgeFramesTest, SlateFramesCarryThePanelOnlyAndShareTheFrameCount)
{
    enable(deckLinkFourCC("Hp25"), true);
    setWatermark(*bridge);
    bridge->setStatsOverlayText(kStatsText);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(bridge->scheduleSlateFrameWithText(kSlateText));

    const VirtualDeckLinkFrameRecord slate = frames().back();
    ASSERT_TRUE(slate.bytes);
    EXPECT_EQ(slate.pixelFormat, kDeckLinkPixelFormat8BitYUV);
    // The reference slate is rendered at the output size and row bytes, then written out with a
    // compositor that has only the stats text, so a watermark in the slate would break the match.
    DeckLinkSlateRenderer renderer;
    ASSERT_TRUE(renderer.render(kSlateText, 1920, 1080, slate.rowBytes));
    DeckLinkOverlayCompositor panelOnly;
    panelOnly.setStatsOverlayText(kStatsText);
    std::vector<uint8_t> expected(renderer.byteCount());
    renderer.writeFrame(expected.data(), panelOnly);
    EXPECT_TRUE(bytesOf(slate) == expected);

    // A full-size P010 frame after the three slates. It takes its size from the picture, not from
    // the zero arguments.
    const auto luma = randomSamples(1920 * 1080, 6);
    const auto chroma = randomSamples(1920 * 540, 7);
    ASSERT_TRUE(bridge->scheduleFrameWithPixelBuffer({luma.data(), 3840, chroma.data(), 3840, 1920, 1080, false}, 0, 0,
        DeckLinkColorPrimariesRec709, DeckLinkTransferFunctionSDR));
    const VirtualDeckLinkFrameRecord live = frames().back();
    // The slates used numbers 0 to 2, so this live frame is number 3.
    EXPECT_EQ(live.displayTime, 3 * live.displayDuration);
}

TEST_F(DeckLinkBridgeFramesTest, ANewTextRendersANewSlate)
{
    enable(deckLinkFourCC("Hp25"), false);
    ASSERT_TRUE(bridge->scheduleSlateFrameWithText(QStringLiteral("Waiting for livestream source…")));
    const auto first = bytesOf(frames().back());
    ASSERT_TRUE(bridge->scheduleSlateFrameWithText(QStringLiteral("Detecting stream format…")));
    const auto second = bytesOf(frames().back());
    EXPECT_NE(first, second);
    // Rendering the first text again must give back the first bytes, so nothing from the second
    // slate remains in it.
    ASSERT_TRUE(bridge->scheduleSlateFrameWithText(QStringLiteral("Waiting for livestream source…")));
    EXPECT_EQ(bytesOf(frames().back()), first);
}

// Disabling frees the slate and the caches; the next mode gets them at its own size.
TEST_F(DeckLinkBridgeFramesTest, AfterAModeChangeSlateAndOverlaysFollowTheNewSize)
{
    enable(deckLinkFourCC("Hp25"), false);
    bridge->setStatsOverlayText(kStatsText);
    ASSERT_TRUE(bridge->scheduleSlateFrameWithText(kSlateText));
    bridge->disableOutput();
    EXPECT_FALSE(bridge->scheduleSlateFrameWithText(kSlateText)) << "no output, no slate";

    ASSERT_TRUE(bridge->enableOutputWithMode(deckLinkFourCC("hp50"), false));
    ASSERT_TRUE(bridge->scheduleSlateFrameWithText(kSlateText));
    const VirtualDeckLinkFrameRecord slate = frames().back();
    EXPECT_EQ(slate.width, 1280);
    // The second mode's slate is 1280 wide. The reference slate and panel are built at 1280x720
    // with the new row bytes.
    DeckLinkSlateRenderer renderer;
    ASSERT_TRUE(renderer.render(kSlateText, 1280, 720, slate.rowBytes));
    DeckLinkOverlayCompositor panel;
    panel.setStatsOverlayText(kStatsText);
    std::vector<uint8_t> expected(renderer.byteCount());
    renderer.writeFrame(expected.data(), panel);
    EXPECT_TRUE(bytesOf(slate) == expected);
}

} // namespace
