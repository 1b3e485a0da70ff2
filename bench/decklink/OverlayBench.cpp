// Per-frame cost of the overlay blend (watermark and statistics panel as drawn, and a drawing that
// covers the whole frame), and the once-per-change cost of drawing the watermark again.
#include "BenchFrames.h"

#include "decklink/DeckLinkOverlayCache.h"
#include "decklink/DeckLinkOverlayCompositor.h"
#include "decklink/DeckLinkPixelKernels.h"

#include <QImage>
#include <benchmark/benchmark.h>

namespace {

// Fixed sample text for the statistics panel, set once before timing so every iteration blends the
// same panel drawing.
const QString kStatsText = QStringLiteral(
    "Stream Stats\n1920x1080  @  30 fps    H264\n8-bit 4:2:0 Rec.709 SDR\nVideo  4.21 Mbps    Audio  128 kbps\n"
    "RTT  42 ms    Jitter  3.1 ms\nLoss  0.0%    Dropped  0\nFrames  12345    Duration  00:06:51\n"
    "Audio  opus  -18 dBFS    Route  host\nReceived  V: 215.3 MB  A: 6.4 MB\n\nBlackmagic Output\n"
    "DeckLink Mini Monitor 4K    auto\n1920x1080 @ 29.97fps    8-bit UYVY\nRec.709 SDR    Live    Audio embedded\n"
    "12345/12339 frames");

// Only the time field depends on second: it is taken modulo 60 and zero-padded to two digits, so
// second 65 gives "17:42:05 UTC". Sixty consecutive values therefore give sixty different
// watermark texts.
void setWatermark(DeckLinkOverlayCompositor& overlays, int second)
{
    overlays.setWatermarkEnabled(true, QStringLiteral("Jordan Avery"), QStringLiteral("203.0.113.7"),
                                 QStringLiteral("2025-03-14"), QStringLiteral("17:42:%1 UTC").arg(second % 60, 2, 10, QLatin1Char('0')),
                                 QStringLiteral("room-42 / 1234 / team-9"));
}

// A black output frame in the compositor's layout: v210 when tenBit is set, UYVY otherwise, with
// rowBytes from the matching helper and bytes sized rowBytes times height.
struct Frame {
    int width, height, rowBytes;
    bool v210;
    std::vector<uint8_t> bytes;
    Frame(int w, int h, bool tenBit)
        : width(w), height(h), rowBytes(tenBit ? v210RowBytes(w) : uyvyRowBytes(w)), v210(tenBit),
          bytes(size_t(rowBytes) * h)
    {
        // The vector starts as all-zero bytes, which is not black in either YUV layout, so each
        // layout's own black is written first.
        if (v210)
            fillV210Black(bytes.data(), bytes.size());
        else
            fillUYVYBlack(bytes.data(), bytes.size());
    }
};

// args: width, height, 10-bit
void BM_OverlayBlendWatermarkAndPanel(benchmark::State& state)
{
    // The third argument selects v210 when it is nonzero and UYVY when it is zero.
    Frame frame(int(state.range(0)), int(state.range(1)), state.range(2) != 0);
    DeckLinkOverlayCompositor overlays;
    setWatermark(overlays, 5);
    overlays.setStatsOverlayText(kStatsText);
    auto composite = [&] {
        if (frame.v210)
            overlays.compositeOntoV210(frame.bytes.data(), frame.rowBytes, frame.width, frame.height);
        else
            overlays.compositeOntoUYVY(frame.bytes.data(), frame.rowBytes, frame.width, frame.height);
    };
    composite(); // draws both caches once
    // The texts stay unchanged after the warm-up call, so the timed loop measures only the blend
    // of drawings that are already built.
    for (auto _ : state) {
        composite();
        // This makes the frame writes count as observable, so the compiler cannot drop a blend
        // whose result is never read.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OverlayBlendWatermarkAndPanel)
    ->ArgNames({"w", "h", "v210"})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond);

// A drawing with alpha everywhere: every byte of the frame is blended.
void BM_OverlayBlendFullFrame(benchmark::State& state)
{
    Frame frame(int(state.range(0)), int(state.range(1)), state.range(2) != 0);
    QImage drawing(frame.width, frame.height, QImage::Format_ARGB32_Premultiplied);
    // Every pixel gets alpha 128 of 255, so none is fully transparent or fully opaque, and every
    // pixel needs a real blend.
    drawing.fill(qRgba(60, 60, 60, 128));
    DeckLinkOverlayCache cache;
    // The drawing is converted once, outside the loop, so the loop times only blendOntoV210 or
    // blendOntoUYVY.
    cache.build(drawing);
    for (auto _ : state) {
        if (frame.v210)
            cache.blendOntoV210(frame.bytes.data(), frame.rowBytes);
        else
            cache.blendOntoUYVY(frame.bytes.data(), frame.rowBytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OverlayBlendFullFrame)
    ->ArgNames({"w", "h", "v210"})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond);

// The frame after a watermark change (once a second while the clock runs): draw, convert, blend.
void BM_OverlayWatermarkRedraw(benchmark::State& state)
{
    // The frame is always UYVY, because the redraw cost under test is the same watermark drawing
    // in both layouts.
    Frame frame(int(state.range(0)), int(state.range(1)), false);
    DeckLinkOverlayCompositor overlays;
    int second = 0;
    setWatermark(overlays, second++);
    overlays.compositeOntoUYVY(frame.bytes.data(), frame.rowBytes, frame.width, frame.height); // first drawing allocates
    for (auto _ : state) {
        // Each iteration passes the next second, so the watermark text differs from the previous
        // call's. Each composite below therefore includes drawing and converting the watermark as
        // well as blending it.
        setWatermark(overlays, second++);
        overlays.compositeOntoUYVY(frame.bytes.data(), frame.rowBytes, frame.width, frame.height);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OverlayWatermarkRedraw)->ArgNames({"w", "h"})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

} // namespace
