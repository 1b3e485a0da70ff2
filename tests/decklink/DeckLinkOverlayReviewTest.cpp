// Writes pictures of composited output frames into the test's build folder for a person to look at.
#include "decklink/DeckLinkOverlayCompositor.h"
#include "decklink/DeckLinkPixelKernels.h"
#include "decklink/DeckLinkSlateRenderer.h"

#include "decklink/DeckLinkFrameProbe.h"

#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Rounds to nearest, then clamps: 255.7 gives 255, and -3.2 gives int(-2.7) = -2, which clamps to
// 0.
int clampByte(double v)
{
    return std::clamp(int(v + 0.5), 0, 255);
}

// Video-range YCbCr to RGB: luma 16 maps to 0 and 235 to 255, since 1.164 * 219 is about 255.
// Chroma is centred on 128.
QRgb rgbFromYuv(int y, int u, int v)
{
    const double c = 1.164 * (y - 16);
    return qRgb(clampByte(c + 1.596 * (v - 128)), clampByte(c - 0.813 * (v - 128) - 0.391 * (u - 128)),
                clampByte(c + 2.018 * (u - 128)));
}

// 75% colour bars over the top two thirds, a grey ramp below: a picture on which the overlays must
// stay readable.
std::vector<uint8_t> barsFrame()
{
    static const uint8_t bars[7][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                       {84, 184, 198}, {65, 100, 212}, {35, 212, 114}};
    // 2 bytes per pixel: 1920 * 2 * 1080 = 4147200 bytes.
    std::vector<uint8_t> frame(size_t(kWidth) * 2 * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; x += 2) {
            uint8_t* p = &frame[size_t(y) * kWidth * 2 + size_t(x) * 2];
            if (y < kHeight * 2 / 3) {
                // x * 7 / kWidth picks bars 0 to 6, each about 274 pixels wide.
                const uint8_t* bar = bars[x * 7 / kWidth];
                // A UYVY group is U, Y0, V, Y1: both pixels take the bar's luma and share its
                // chroma.
                p[0] = bar[1], p[1] = bar[0], p[2] = bar[2], p[3] = bar[0];
            } else {
                // Luma runs from 16 at x = 0 to 16 + 218 = 234 at x = 1918, with neutral chroma.
                const auto luma = uint8_t(16 + 219 * x / kWidth);
                p[0] = 128, p[1] = luma, p[2] = 128, p[3] = luma;
            }
        }
    }
    return frame;
}

QImage imageFromUYVY(const std::vector<uint8_t>& frame)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Pixel x lies in 4-byte group x / 2; its luma is byte 1 for an even x and byte 3 for
            // an odd x.
            const uint8_t* p = &frame[size_t(y) * kWidth * 2 + size_t(x / 2) * 4];
            image.setPixel(x, y, rgbFromYuv(p[1 + (x % 2) * 2], p[0], p[2]));
        }
    }
    return image;
}

QImage imageFromV210(const std::vector<uint8_t>& frame, int rowBytes)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* row = &frame[size_t(y) * rowBytes];
        for (int x = 0; x < kWidth; ++x)
            image.setPixel(x, y, rgbFromYuv(v210Luma(row, x) / 4, v210Cb(row, x) / 4, v210Cr(row, x) / 4));
    }
    return image;
}

const QString kStatsText = QStringLiteral(
    "Stream Stats\n1920x1080  @  30 fps    H264\n8-bit 4:2:0 Rec.709 SDR\nVideo  4.21 Mbps    Audio  128 kbps\n"
    "RTT  42 ms    Jitter  3.1 ms\nLoss  0.0%    Dropped  0\nFrames  12345    Duration  00:06:51\n"
    "Audio  opus  -18 dBFS    Route  host\nReceived  V: 215.3 MB  A: 6.4 MB\n\nBlackmagic Output\n"
    "DeckLink Mini Monitor 4K    auto\n1920x1080 @ 29.97fps    8-bit UYVY\nRec.709 SDR    Live    Audio embedded\n"
    "12345/12339 frames");

void configure(DeckLinkOverlayCompositor& overlays)
{
    overlays.setWatermarkEnabled(true, QStringLiteral("Jordan Avery"), QStringLiteral("203.0.113.7"),
                                 QStringLiteral("2025-03-14"), QStringLiteral("17:42:05 UTC"),
                                 QStringLiteral("room-42 / 1234 / team-9"));
    overlays.setStatsOverlayText(kStatsText);
}

bool save(const QImage& image, const QString& name)
{
    // Relative to the working directory the test runs in.
    const QString path = QDir::current().absoluteFilePath(name);
    const bool saved = image.save(path, "PNG");
    // The path is printed even when saving fails, so the log shows where the picture was meant to
    // go.
    std::printf("review picture: %s\n", qPrintable(path));
    return saved;
}

TEST(DeckLinkOverlayCompositorTest, WritesReviewPictures)
{
    DeckLinkOverlayCompositor overlays;
    configure(overlays);

    auto uyvy = barsFrame();
    overlays.compositeOntoUYVY(uyvy.data(), kWidth * 2, kWidth, kHeight);
    EXPECT_TRUE(save(imageFromUYVY(uyvy), QStringLiteral("overlay_review_1080p_uyvy.png")));

    // 5120 is the padded v210 row for 1920 pixels.
    const int rowBytes = 5120;
    std::vector<uint8_t> v210(size_t(rowBytes) * kHeight);
    const auto bars = barsFrame();
    for (int y = 0; y < kHeight; ++y) {
        std::vector<uint16_t> luma(kWidth), chroma(kWidth);
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = &bars[size_t(y) * kWidth * 2 + size_t(x / 2) * 4];
            // Puts the 8-bit value in the top byte of a 16-bit P010 sample.
            luma[x] = uint16_t(p[1 + (x % 2) * 2] << 8);
            // Even x takes U and odd x takes V, giving an interleaved chroma row of kWidth samples
            // from the same UYVY groups.
            chroma[x] = uint16_t(p[(x % 2) * 2] << 8);
        }
        // Packs the P010 row into v210 as video-range samples, matching the video-range values of
        // the bars.
        pixelKernels().packP010RowToV210(luma.data(), chroma.data(), &v210[size_t(y) * rowBytes], kWidth,
                                         SampleRange::Video);
    }
    overlays.compositeOntoV210(v210.data(), rowBytes, kWidth, kHeight);
    EXPECT_TRUE(save(imageFromV210(v210, rowBytes), QStringLiteral("overlay_review_1080p_v210.png")));

    DeckLinkSlateRenderer slate;
    // Renders the slate at 1920x1080 with a 2-byte-per-pixel stride.
    ASSERT_TRUE(slate.render(QStringLiteral("Waiting for livestream source…"), kWidth, kHeight, kWidth * 2));
    std::vector<uint8_t> slateFrame(slate.byteCount());
    // writeFrame is handed the configured compositor along with the buffer sized by byteCount.
    slate.writeFrame(slateFrame.data(), overlays);
    EXPECT_TRUE(save(imageFromUYVY(slateFrame), QStringLiteral("slate_review_1080p.png")));
}

} // namespace
