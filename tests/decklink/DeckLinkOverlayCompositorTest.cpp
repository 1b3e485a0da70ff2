/*
 * Tests DeckLinkOverlayCompositor, which blends a watermark near the top and a stats panel at the
 * bottom right onto UYVY and v210 output frames. Each layer is drawn into a cache kept per output
 * size and blended from there. A setter drops a cache when its texts change. After prepare, a
 * worker draws the caches away from the frame's thread, and waitForRedraws waits for that worker.
 * Most tests take one compositor through a series of changes and compare its frames byte for byte
 * with a fresh compositor given only the last texts. Others check panel placement against
 * DeckLinkStatsPanel::layout, agreement of the 8-bit and 10-bit paths, hand-over of drawings while
 * a FrameOverlays holds the old ones, and that no text is drawn on a thread Qt did not start.
 */
#include "decklink/DeckLinkOverlayCompositor.h"
#include "decklink/DeckLinkPixelKernels.h"
#include "decklink/DeckLinkStatsPanel.h"
#include "decklink/DeckLinkDrawing.h"

#include "decklink/DeckLinkFrameProbe.h"
#include "support/QtThreadAdoption.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

// Two titled blocks split by an empty line, the shape that DeckLinkStatsPanel::layout turns into
// title lines and body lines.
const QString kStatsText = QStringLiteral(
    "Stream Stats\n1920x1080  @  30 fps    H264\n8-bit 4:2:0 Rec.709 SDR\nVideo  4.2 Mbps    Audio  128 kbps\n"
    "\nBlackmagic Output\nDeckLink Mini Monitor    auto");

// Turns the watermark on with all five texts filled, which gives the fullest drawing the tests
// use. Calling it again with the same texts still drops the watermark cache.
void setWatermark(DeckLinkOverlayCompositor& overlays)
{
    overlays.setWatermarkEnabled(true, QStringLiteral("Jordan Avery"), QStringLiteral("203.0.113.7"),
                                 QStringLiteral("2025-03-14"), QStringLiteral("17:42:05 UTC"),
                                 QStringLiteral("room-42 / 1234 / team-9"));
}

// Bounding box of the pixels whose luma differs between the two frames, as built by boxWhere from
// this per-pixel test; chroma bytes are not compared.
PixelBox changedPixels(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& before, int width, int height)
{
    return boxWhere(width, height, [&](int x, int y) {
        // Offset of pixel x's luma in UYVY, where each pixel takes 2 bytes: x = 3 gives byte 7,
        // the second Y of the second U Y V Y group.
        const size_t at = size_t(y) * width * 2 + size_t(x) * 2 + 1;
        return frame[at] != before[at];
    });
}

TEST(DeckLinkOverlayCompositorTest, StatsCacheKeptForTheSameTextAndDroppedForAnother)
{
    DeckLinkOverlayCompositor overlays;
    EXPECT_FALSE(overlays.isStatsOverlayEnabled());
    overlays.setStatsOverlayText(kStatsText);
    EXPECT_TRUE(overlays.isStatsOverlayEnabled());
    auto frame = blackUYVYFrame(1280, 720);
    // Stride 2560 is 1280 pixels at 2 bytes each; this first composite draws the panel and caches
    // it for 1280x720.
    overlays.compositeOntoUYVY(frame.data(), 2560, 1280, 720);
    EXPECT_TRUE(overlays.hasStatsCache(1280, 720));

    overlays.setStatsOverlayText(kStatsText);
    EXPECT_TRUE(overlays.hasStatsCache(1280, 720)) << "same text keeps the cache";
    overlays.setStatsOverlayText(kStatsText + QStringLiteral("\nmore"));
    EXPECT_FALSE(overlays.hasStatsCache(1280, 720));

    overlays.compositeOntoUYVY(frame.data(), 2560, 1280, 720);
    EXPECT_TRUE(overlays.hasStatsCache(1280, 720));
    EXPECT_FALSE(overlays.hasStatsCache(1920, 1080)) << "another output size renders again";
    overlays.clearStatsOverlay();
    EXPECT_FALSE(overlays.isStatsOverlayEnabled());
    EXPECT_FALSE(overlays.hasStatsCache(1280, 720));
    const auto before = blackUYVYFrame(1280, 720);
    frame = before;
    overlays.compositeOntoUYVY(frame.data(), 2560, 1280, 720);
    EXPECT_EQ(frame, before) << "a cleared panel draws nothing";
}

TEST(DeckLinkOverlayCompositorTest, WatermarkDrawnWhenEnabledAndDroppedByEverySetter)
{
    DeckLinkOverlayCompositor overlays;
    const auto before = blackUYVYFrame(640, 360);
    auto frame = before;
    overlays.compositeOntoUYVY(frame.data(), 1280, 640, 360);
    EXPECT_EQ(frame, before) << "nothing is on by default";

    setWatermark(overlays);
    overlays.compositeOntoUYVY(frame.data(), 1280, 640, 360);
    EXPECT_NE(frame, before);
    EXPECT_TRUE(overlays.hasWatermarkCache(640, 360));
    setWatermark(overlays); // the same texts still redraw: the time changes every second
    EXPECT_FALSE(overlays.hasWatermarkCache(640, 360));

    // A disabled watermark draws nothing, even with a name passed along.
    overlays.setWatermarkEnabled(false, QStringLiteral("a"), {}, {}, {}, {});
    frame = before;
    overlays.compositeOntoUYVY(frame.data(), 1280, 640, 360);
    EXPECT_EQ(frame, before);

    setWatermark(overlays);
    overlays.clearWatermark();
    EXPECT_FALSE(overlays.isWatermarkEnabled());
    // frame still holds the black picture restored above, so equality means this composite drew
    // nothing after clearWatermark.
    overlays.compositeOntoUYVY(frame.data(), 1280, 640, 360);
    EXPECT_EQ(frame, before);
}

// A redraw after a change leaves nothing of the earlier drawing behind.
TEST(DeckLinkOverlayCompositorTest, RedrawMatchesAFreshDrawing)
{
    DeckLinkOverlayCompositor reused;
    setWatermark(reused);
    reused.setStatsOverlayText(kStatsText);
    auto frame = blackUYVYFrame(1280, 720);
    reused.compositeOntoUYVY(frame.data(), 2560, 1280, 720);

    const QString shortText = QStringLiteral("Stream Stats\nVideo  1 Mbps");
    // These texts are shorter than the first ones, so any pixel the longer drawings left in the
    // reused caches would make a differ from b.
    reused.setWatermarkEnabled(true, QStringLiteral("Al"), {}, QStringLiteral("2025-03-15"), QStringLiteral("0:00"), {});
    reused.setStatsOverlayText(shortText);
    DeckLinkOverlayCompositor fresh;
    fresh.setWatermarkEnabled(true, QStringLiteral("Al"), {}, QStringLiteral("2025-03-15"), QStringLiteral("0:00"), {});
    fresh.setStatsOverlayText(shortText);

    auto a = blackUYVYFrame(1280, 720);
    auto b = a;
    reused.compositeOntoUYVY(a.data(), 2560, 1280, 720);
    fresh.compositeOntoUYVY(b.data(), 2560, 1280, 720);
    EXPECT_EQ(a, b);

    // After a size change and back, and after the memory was freed, the same again.
    reused.compositeOntoUYVY(blackUYVYFrame(640, 360).data(), 1280, 640, 360);
    // Frees the cached drawings after the 640x360 frame, so the next 1280x720 composite starts
    // from nothing and must still equal b.
    reused.releaseCaches();
    a = blackUYVYFrame(1280, 720);
    reused.compositeOntoUYVY(a.data(), 2560, 1280, 720);
    EXPECT_EQ(a, b);
}

// One set of the five watermark texts, in the order setWatermarkEnabled takes them.
struct WatermarkStep {
    QString name, ip, date, time, room;
};

// An output size and the watermark texts applied one after another to a single compositor.
struct RedrawCase {
    const char* name;
    int width, height;
    std::vector<WatermarkStep> steps;
};

// gtest finds this overload by argument lookup and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const RedrawCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeckLinkOverlayCompositorRedrawTest : public ::testing::TestWithParam<RedrawCase> {};

// Each change redraws only what changed; every frame must equal a fresh drawing of the same texts,
// whether the frames draw the changes or a worker draws them into the cache the frames do not use.
TEST_P(DeckLinkOverlayCompositorRedrawTest, EveryStepMatchesAFreshDrawing)
{
    const RedrawCase& c = GetParam();
    // Runs each case twice: first the frames draw every change themselves, then prepare starts the
    // worker for the case's size.
    for (const bool worker : {false, true}) {
        SCOPED_TRACE(worker ? "worker" : "frames draw");
        DeckLinkOverlayCompositor reused;
        if (worker)
            reused.prepare(c.width, c.height);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const WatermarkStep& s = c.steps[i];
            reused.setWatermarkEnabled(true, s.name, s.ip, s.date, s.time, s.room);
            // Lets any pending redraw finish, so the checks below see a settled cache.
            reused.waitForRedraws();
            if (worker) {
                ASSERT_TRUE(reused.hasWatermarkCache(c.width, c.height)) << "drawn before a frame needs it";
            }
            // The fresh compositor only ever sees this step's texts, so it is the reference
            // drawing.
            DeckLinkOverlayCompositor fresh;
            fresh.setWatermarkEnabled(true, s.name, s.ip, s.date, s.time, s.room);
            auto a = blackUYVYFrame(c.width, c.height);
            auto b = a;
            reused.compositeOntoUYVY(a.data(), c.width * 2, c.width, c.height);
            fresh.compositeOntoUYVY(b.data(), c.width * 2, c.width, c.height);
            ASSERT_EQ(a, b) << "step " << i;
            // v210 packs 6 pixels into 16 bytes, with rows padded to 128 bytes per 48 pixels. For
            // example, 1920 gives 40 * 128 = 5120, 1280 gives 27 * 128 = 3456 and 640 gives 14 *
            // 128 = 1792.
            const int rowBytes = (c.width + 47) / 48 * 128;
            std::vector<uint8_t> va(size_t(rowBytes) * c.height), vb;
            // Both v210 frames start as the same black picture, so only the blends can make them
            // differ.
            fillV210Black(va.data(), va.size());
            vb = va;
            reused.compositeOntoV210(va.data(), rowBytes, c.width, c.height);
            fresh.compositeOntoV210(vb.data(), rowBytes, c.width, c.height);
            ASSERT_EQ(va, vb) << "step " << i;
        }
    }
}

const QString kLongName = QStringLiteral("Alexandria Montgomery-Richardson of the Northern Review Team");

// ClockTicks changes only the time, then the date and time together. TextsComeAndGo empties and
// refills name, address and room. LongNameReachesTheDate swaps a long name in and back out at the
// smallest size, so the last redraw covers less than the drawing it replaces. The name generator
// uses the name field, which must be a valid test-name identifier.
INSTANTIATE_TEST_SUITE_P(Steps, DeckLinkOverlayCompositorRedrawTest, ::testing::Values(
    RedrawCase{"ClockTicks", 1920, 1080, {
        {"Jordan Avery", "203.0.113.7", "2025-03-14", "17:42:05 UTC", "room-42 / 1234 / team-9"},
        {"Jordan Avery", "203.0.113.7", "2025-03-14", "17:42:06 UTC", "room-42 / 1234 / team-9"},
        {"Jordan Avery", "203.0.113.7", "2025-03-15", "00:00:00 UTC", "room-42 / 1234 / team-9"}}},
    RedrawCase{"TextsComeAndGo", 1280, 720, {
        {"", "", "2025-03-14", "17:42:05 UTC", ""},
        {"Jordan Avery", "", "2025-03-14", "17:42:06 UTC", ""},
        {"Jordan Avery", "203.0.113.7", "2025-03-14", "17:42:07 UTC", "room-42 / 1234 / team-9"},
        {"Jo", "", "2025-03-14", "17:42:08 UTC", "r"}}},
    RedrawCase{"LongNameReachesTheDate", 640, 360, {
        {"Jordan Avery", "203.0.113.7", "2025-03-14", "17:42:05 UTC", "room"},
        {kLongName, "203.0.113.7", "2025-03-14", "17:42:06 UTC", "room"},
        {kLongName, "203.0.113.7", "2025-03-14", "17:42:07 UTC", "room"},
        {"Jordan Avery", "203.0.113.7", "2025-03-14", "17:42:08 UTC", "room"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Cleared name, address and room line stay cleared; the date and time survive a clear.
TEST(DeckLinkOverlayCompositorTest, ClearKeepsOnlyDateAndTime)
{
    DeckLinkOverlayCompositor cleared;
    setWatermark(cleared);
    // After the clear, enabling with an empty name, address and room must not bring the earlier
    // ones back.
    cleared.clearWatermark();
    cleared.setWatermarkEnabled(true, {}, {}, QStringLiteral("2025-03-14"), QStringLiteral("17:42:05 UTC"), {});
    DeckLinkOverlayCompositor fresh;
    fresh.setWatermarkEnabled(true, {}, {}, QStringLiteral("2025-03-14"), QStringLiteral("17:42:05 UTC"), {});
    auto a = blackUYVYFrame(960, 540);
    auto b = a;
    cleared.compositeOntoUYVY(a.data(), 1920, 960, 540);
    fresh.compositeOntoUYVY(b.data(), 1920, 960, 540);
    EXPECT_EQ(a, b);
    // Measured against a plain black frame, so the box spans every pixel the watermark touched.
    const PixelBox box = changedPixels(a, blackUYVYFrame(960, 540), 960, 540);
    ASSERT_FALSE(box.empty());
    // 960 / 2 = 480: every changed pixel lies in the right half.
    EXPECT_GT(box.left, 960 / 2) << "only the date and time at the top right";
}

// scale is the value the layout is expected to report for this size.
struct PanelCase {
    const char* name;
    int width, height;
    double scale;
};

void PrintTo(const PanelCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeckLinkOverlayCompositorPanelTest : public ::testing::TestWithParam<PanelCase> {};

// The panel's box ends 12 s from the right and bottom edges, s = max(height / 1080, 1).
TEST_P(DeckLinkOverlayCompositorPanelTest, PanelSitsAtTheBottomRight)
{
    const PanelCase& c = GetParam();
    DeckLinkOverlayCompositor overlays;
    overlays.setStatsOverlayText(kStatsText);
    const auto before = blackUYVYFrame(c.width, c.height);
    auto frame = before;
    overlays.compositeOntoUYVY(frame.data(), c.width * 2, c.width, c.height);
    const PixelBox box = changedPixels(frame, before, c.width, c.height);
    ASSERT_FALSE(box.empty());
    // int() truncates: 12 at 720 and 1080 lines, and 24 at 2160 lines.
    const int margin = int(12 * c.scale);
    // The last column is width - 1, so this is the number of untouched columns right of the panel,
    // within a pixel.
    EXPECT_NEAR(c.width - 1 - box.right, margin, 1);
    EXPECT_NEAR(c.height - 1 - box.bottom, margin, 1);

    // layout takes a drawing surface; a small one is all these calls are given.
    const QImage surface = createDrawingSurface(8, 8);
    const DeckLinkStatsPanel::Layout layout = DeckLinkStatsPanel::layout(kStatsText, c.width, c.height, &surface);
    EXPECT_DOUBLE_EQ(layout.scale, c.scale);
    // The laid-out panel box and the pixels the blend changed agree to within a pixel on the left
    // and top too.
    EXPECT_NEAR(box.left, layout.panel.left(), 1.0);
    EXPECT_NEAR(box.top, layout.panel.top(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DeckLinkOverlayCompositorPanelTest, ::testing::Values(
    PanelCase{"Hd720NoShrinking", 1280, 720, 1.0},
    PanelCase{"Hd1080", 1920, 1080, 1.0},
    PanelCase{"Uhd2160Doubled", 3840, 2160, 2.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeckLinkOverlayCompositorTest, PanelSizeFollowsTheScale)
{
    const QImage surface = createDrawingSurface(8, 8);
    const auto hd720 = DeckLinkStatsPanel::layout(kStatsText, 1280, 720, &surface).panel;
    const auto hd1080 = DeckLinkStatsPanel::layout(kStatsText, 1920, 1080, &surface).panel;
    const auto uhd = DeckLinkStatsPanel::layout(kStatsText, 3840, 2160, &surface).panel;
    // 720 and 1080 lines share scale 1, so the panel has the same size. At 2160 lines it doubles,
    // within 5% to allow for text metrics not scaling exactly.
    EXPECT_DOUBLE_EQ(hd720.width(), hd1080.width());
    EXPECT_DOUBLE_EQ(hd720.height(), hd1080.height());
    EXPECT_NEAR(uhd.width(), 2 * hd1080.width(), 0.05 * hd1080.width());
    EXPECT_NEAR(uhd.height(), 2 * hd1080.height(), 0.05 * hd1080.height());
}

TEST(DeckLinkOverlayCompositorTest, PanelLinesAfterAnEmptyLineAreTitles)
{
    const QImage surface = createDrawingSurface(8, 8);
    const auto layout = DeckLinkStatsPanel::layout(QStringLiteral("Stream Stats\nVideo  1\n\nBlackmagic Output\nDevice"),
                                                   1920, 1080, &surface);
    // Five text lines go in; the empty one yields no entry, so four come out.
    ASSERT_EQ(layout.lines.size(), 4u);
    EXPECT_TRUE(layout.lines[0].title);
    EXPECT_FALSE(layout.lines[1].title);
    EXPECT_TRUE(layout.lines[2].title);
    EXPECT_FALSE(layout.lines[3].title);
    // Lines run downwards inside the panel; the empty line adds its 10 s.
    EXPECT_NEAR(layout.lines[0].box.top(), layout.panel.top() + 14, 0.01);
    EXPECT_NEAR(layout.lines[1].box.top(), layout.lines[0].box.bottom() + 8, 0.01);
    EXPECT_NEAR(layout.lines[2].box.top(), layout.lines[1].box.bottom() + 3 + 10, 0.01);
    EXPECT_NEAR(layout.panel.bottom(), layout.lines[3].box.bottom() + 3 + 14, 0.01);
}

TEST(DeckLinkOverlayCompositorTest, BlendsTheSamePanelOntoV210)
{
    DeckLinkOverlayCompositor overlays;
    overlays.setStatsOverlayText(kStatsText);
    setWatermark(overlays);
    // 5120 is the padded v210 row for 1920 pixels (40 groups of 128 bytes).
    const int width = 1920, height = 1080, rowBytes = 5120;
    auto uyvy = blackUYVYFrame(width, height);
    std::vector<uint8_t> v210(size_t(rowBytes) * height);
    fillV210Black(v210.data(), v210.size());
    overlays.compositeOntoUYVY(uyvy.data(), width * 2, width, height);
    overlays.compositeOntoV210(v210.data(), rowBytes, width, height);
    // Over black, 8-bit and 10-bit results agree to within the rounding of one 8-bit step.
    for (int y = 0; y < height; y += 7) {
        for (int x = 0; x < width; x += 3) {
            const int y8 = uyvy[size_t(y) * width * 2 + size_t(x) * 2 + 1];
            // A 10-bit code is the 8-bit code times 4, so 8-bit 235 should read near 940; the
            // tolerance of 4 is one 8-bit step.
            ASSERT_NEAR(v210Luma(&v210[size_t(y) * rowBytes], x), y8 * 4, 4) << x << "," << y;
        }
    }
}

// With a worker, a frame never waits for a redraw: it gets the drawing before the change or the one
// after it, whole, and the next frames get the new one once it is drawn.
TEST(DeckLinkOverlayCompositorTest, WorkerHandsOverWholeDrawings)
{
    const int width = 1280, height = 720;
    // Reference frame drawn by a fresh compositor that only ever sees these texts.
    auto drawingOf = [&](const QString& time, const QString& stats) {
        DeckLinkOverlayCompositor fresh;
        fresh.setWatermarkEnabled(true, QStringLiteral("Jordan Avery"), {}, QStringLiteral("2025-03-14"), time, {});
        fresh.setStatsOverlayText(stats);
        auto frame = blackUYVYFrame(width, height);
        fresh.compositeOntoUYVY(frame.data(), width * 2, width, height);
        return frame;
    };
    DeckLinkOverlayCompositor overlays;
    overlays.prepare(width, height);
    auto frame = blackUYVYFrame(width, height);
    QString time = QStringLiteral("17:42:05 UTC");
    QString stats = kStatsText;
    overlays.setWatermarkEnabled(true, QStringLiteral("Jordan Avery"), {}, QStringLiteral("2025-03-14"), time, {});
    overlays.setStatsOverlayText(stats);
    overlays.compositeOntoUYVY(frame.data(), width * 2, width, height);
    EXPECT_EQ(frame, drawingOf(time, stats)) << "the first drawing of a size is waited for";

    for (int second = 6; second < 9; ++second) {
        const auto before = drawingOf(time, stats);
        // Seconds 6, 7 and 8 make three rounds, each changing both layers at once.
        time = QStringLiteral("17:42:0%1 UTC").arg(second);
        stats = kStatsText + QStringLiteral("\nframe ") + QString::number(second);
        const auto after = drawingOf(time, stats);
        overlays.setWatermarkEnabled(true, QStringLiteral("Jordan Avery"), {}, QStringLiteral("2025-03-14"), time, {});
        overlays.setStatsOverlayText(stats);
        frame = blackUYVYFrame(width, height);
        overlays.compositeOntoUYVY(frame.data(), width * 2, width, height);
        // Each layer is handed over whole, so a frame may pair the old watermark with the new panel.
        const auto watermarkOnly = [&](const std::vector<uint8_t>& f) { return std::vector(f.begin(), f.begin() + f.size() / 4); };
        const auto panelOnly = [&](const std::vector<uint8_t>& f) { return std::vector(f.end() - f.size() / 4, f.end()); };
        EXPECT_TRUE(watermarkOnly(frame) == watermarkOnly(before) || watermarkOnly(frame) == watermarkOnly(after));
        EXPECT_TRUE(panelOnly(frame) == panelOnly(before) || panelOnly(frame) == panelOnly(after));
        // Once the worker is done, the next frame must carry both new drawings.
        overlays.waitForRedraws();
        frame = blackUYVYFrame(width, height);
        overlays.compositeOntoUYVY(frame.data(), width * 2, width, height);
        EXPECT_EQ(frame, after) << second;
    }

    // Released at disable: nothing is drawn until the output is prepared again.
    overlays.releaseCaches();
    overlays.setWatermarkEnabled(true, QStringLiteral("Jordan Avery"), {}, QStringLiteral("2025-03-14"), time, {});
    overlays.waitForRedraws();
    // Without prepare after releaseCaches, the worker draws nothing for this size.
    EXPECT_FALSE(overlays.hasWatermarkCache(width, height));
    overlays.prepare(width, height);
    overlays.waitForRedraws();
    // prepare redraws both enabled layers for the size, so both caches are back after waiting.
    EXPECT_TRUE(overlays.hasWatermarkCache(width, height));
    EXPECT_TRUE(overlays.hasStatsCache(width, height));
}

// A frame holds its drawings without holding up the worker: a change is drawn and handed over while
// the frame is still being written, the frame keeps the drawings it began with, and the next frame
// gets the new ones.
TEST(DeckLinkOverlayCompositorTest, RedrawsAreHandedOverWhileAFrameHoldsTheOldDrawings)
{
    const int width = 640, height = 360;
    DeckLinkOverlayCompositor overlays;
    overlays.prepare(width, height);
    setWatermark(overlays);
    overlays.setStatsOverlayText(kStatsText);
    overlays.waitForRedraws();
    auto before = blackUYVYFrame(width, height);
    overlays.compositeOntoUYVY(before.data(), width * 2, width, height);

    auto held = blackUYVYFrame(width, height);
    std::atomic<bool> redrawn{false};
    std::thread waiter;
    // handedOver records whether the redraw finished while the frame still held its drawings.
    bool handedOver = false;
    {
        // The frame takes the compositor's current drawings when it is built and blends row ranges
        // with them until it goes out of scope; here the first half of the rows.
        DeckLinkOverlayCompositor::FrameOverlays frame(overlays, held.data(), width * 2, width, height,
                                                       DeckLinkOverlayCompositor::FrameLayout::UYVY);
        frame.blendRows(0, height / 2);
        overlays.setWatermarkEnabled(true, QStringLiteral("Jordan Avery"), {}, {}, QStringLiteral("17:42:06 UTC"), {});
        overlays.setStatsOverlayText(kStatsText + QStringLiteral("\nchanged"));
        // Waiting happens on another thread: if the redraw waited for the held frame,
        // waitForRedraws here would block until the frame ended.
        waiter = std::thread([&] {
            overlays.waitForRedraws();
            redrawn = true;
        });
        // Polls every 2 ms for up to 20 s. If the redraw waits for the frame, the loop runs out
        // and handedOver stays false; leaving the scope then releases the frame, so the waiter
        // finishes and join returns.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!redrawn && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        handedOver = redrawn;
        // The second half must use the same drawings as the first, so held ends equal to before.
        frame.blendRows(height / 2, height);
    }
    waiter.join();
    EXPECT_TRUE(handedOver) << "the redraw waited for the frame";
    EXPECT_EQ(held, before) << "the frame changed drawings halfway";
    auto after = blackUYVYFrame(width, height);
    overlays.compositeOntoUYVY(after.data(), width * 2, width, height);
    EXPECT_NE(after, before);
    EXPECT_TRUE(overlays.hasWatermarkCache(width, height));
    EXPECT_TRUE(overlays.hasStatsCache(width, height));
}

// Frames composite on a render thread while the main thread changes the texts, with and without a
// worker drawing the changes.
TEST(DeckLinkOverlayCompositorTest, SettersRaceFramesSafely)
{
    for (const bool worker : {false, true}) {
        DeckLinkOverlayCompositor overlays;
        if (worker)
            overlays.prepare(320, 180);
        std::atomic<bool> stop{false};
        // Composites the same frame over and over on its own thread until stop is set.
        std::thread render([&] {
            auto frame = blackUYVYFrame(320, 180);
            while (!stop.load())
                overlays.compositeOntoUYVY(frame.data(), 640, 320, 180);
        });
        for (int i = 0; i < 200; ++i) {
            setWatermark(overlays);
            overlays.setStatsOverlayText(QString::number(i));
            // Rounds 0, 10, ... 190 (20 in all) also clear both layers and free the caches while
            // frames are running; with a worker, prepare starts it again.
            if (i % 10 == 0) {
                overlays.clearWatermark();
                overlays.clearStatsOverlay();
                overlays.releaseCaches();
                if (worker)
                    overlays.prepare(320, 180);
            }
        }
        stop = true;
        render.join();
    }
    // The test makes no other check: it passes if every round ends and the render thread joins.
    SUCCEED();
}

// Composites one frame on a thread Qt did not start, as a streaming thread does; returns whether
// Qt took the thread up meanwhile. Drawing text does (its font caches are per thread), so a frame
// that draws an overlay itself shows here.
bool compositeOnAPlainThread(DeckLinkOverlayCompositor& overlays, std::vector<uint8_t>& frame, int width, int height)
{
    QtThreadAdoptionWatch watch;
    std::thread streaming([&] {
        QtThreadAdoptionWatch::markThisThread();
        overlays.compositeOntoUYVY(frame.data(), width * 2, width, height);
    });
    // Joined before counting, so the count covers the whole composite.
    streaming.join();
    return watch.objectsMadeOnMarkedThreads() > 0;
}

// Text is drawn only on the worker or the main thread: a frame on another thread for which the
// worker draws nothing (none started, or started for another size) goes out without the overlays.
TEST(DeckLinkOverlayCompositorTest, AFrameOffTheMainThreadDrawsNoText)
{
    // Whether a thread was taken up by Qt can only be told with the watch available.
    ASSERT_TRUE(QtThreadAdoptionWatch::available());
    struct Case {
        const char* name;
        int preparedWidth, preparedHeight; // 0: no worker
    };
    const Case cases[] = {
        {"no worker", 0, 0},
        {"worker drawing another size", 1280, 720},
    };
    for (const Case& c : cases) {
        DeckLinkOverlayCompositor overlays;
        if (c.preparedWidth > 0)
            overlays.prepare(c.preparedWidth, c.preparedHeight);
        setWatermark(overlays);
        overlays.setStatsOverlayText(kStatsText);
        const auto before = blackUYVYFrame(640, 360);
        auto frame = before;
        EXPECT_FALSE(compositeOnAPlainThread(overlays, frame, 640, 360)) << c.name;
        EXPECT_EQ(frame, before) << c.name;
        // No 640x360 cache exists: the frame left the layers out instead of drawing them on its
        // own thread, and a worker prepared for 1280x720 drew nothing for this size.
        EXPECT_FALSE(overlays.hasWatermarkCache(640, 360)) << c.name;
        EXPECT_FALSE(overlays.hasStatsCache(640, 360)) << c.name;
    }
}

// A frame that finds a layer the worker has not drawn yet neither draws it nor waits without end.
// The worker is held on its watermark (a frame still blends the cache its next redraw goes into),
// so the panel, turned on meanwhile and drawn after the watermark, cannot be ready.
TEST(DeckLinkOverlayCompositorTest, AFrameBeforeTheWorkersFirstDrawingDrawsNoText)
{
    ASSERT_TRUE(QtThreadAdoptionWatch::available());
    const int width = 640, height = 360;
    const QString name = QStringLiteral("Jordan Avery");
    const QString date = QStringLiteral("2025-03-14");
    auto drawingOf = [&](const QString& time, const std::optional<QString>& stats) {
        DeckLinkOverlayCompositor fresh;
        fresh.setWatermarkEnabled(true, name, {}, date, time, {});
        if (stats)
            fresh.setStatsOverlayText(*stats);
        auto frame = blackUYVYFrame(width, height);
        fresh.compositeOntoUYVY(frame.data(), width * 2, width, height);
        return frame;
    };
    DeckLinkOverlayCompositor overlays;
    overlays.prepare(width, height);
    overlays.setWatermarkEnabled(true, name, {}, date, QStringLiteral("17:42:05 UTC"), {});
    // The first time text is drawn before the held frame takes it.
    overlays.waitForRedraws();
    auto heldFrame = blackUYVYFrame(width, height);
    auto held = std::make_unique<DeckLinkOverlayCompositor::FrameOverlays>(
        overlays, heldFrame.data(), width * 2, width, height, DeckLinkOverlayCompositor::FrameLayout::UYVY);
    // The second time text is drawn into a cache the held frame does not use, so this wait
    // returns.
    overlays.setWatermarkEnabled(true, name, {}, date, QStringLiteral("17:42:06 UTC"), {});
    overlays.waitForRedraws();
    // The next redraw goes into the cache the held frame blends: the worker waits for it.
    overlays.setWatermarkEnabled(true, name, {}, date, QStringLiteral("17:42:07 UTC"), {});
    // The panel is queued behind the watermark redraw that is now blocked.
    overlays.setStatsOverlayText(kStatsText);

    auto frame = blackUYVYFrame(width, height);
    EXPECT_FALSE(compositeOnAPlainThread(overlays, frame, width, height)) << "text drawn on the frame's thread";
    EXPECT_EQ(frame, drawingOf(QStringLiteral("17:42:06 UTC"), std::nullopt))
        << "the newest watermark drawn, without the panel";

    // Ending the held frame frees its cache, so the worker can draw the third time text and then
    // the panel.
    held.reset();
    overlays.waitForRedraws();
    frame = blackUYVYFrame(width, height);
    EXPECT_FALSE(compositeOnAPlainThread(overlays, frame, width, height));
    EXPECT_EQ(frame, drawingOf(QStringLiteral("17:42:07 UTC"), kStatsText)) << "every later frame carries both";
}

} // namespace
