/*
 * These tests cover WatermarkRenderer and WatermarkOverlayView. renderWatermark paints the five
 * texts onto a drawing surface, and alphaBox finds where any ink landed. Those boxes are checked
 * against the sizes metrics returns: the name and address at top left, the date and time at top
 * right, and the room line centred at the bottom. The view tests use DrawCounter and the view's
 * drawCount to show that the view keeps a drawing of its texts. That drawing is made again only
 * when a text, the size or the device pixel ratio changes, and is otherwise copied. The last view
 * tests compare its paints pixel for pixel with a fresh renderer drawing.
 */
#include "decklink/WatermarkOverlayView.h"
#include "decklink/WatermarkRenderer.h"
#include "decklink/DeckLinkDrawing.h"

#include "decklink/DeckLinkFrameProbe.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

struct Texts {
    QString name, ip, date, time, room;
};

// Draws at the surface's size unless another drawing size is given.
QImage renderWatermark(int width, int height, const Texts& t, std::optional<QSizeF> drawSize = {})
{
    QImage surface = createDrawingSurface(width, height);
    QPainter painter(&surface);
    // drawSize lets the drawn size differ from the surface, so a 160×90 surface can receive a zero
    // or negative drawing size and still be inspected.
    const QSizeF size = drawSize.value_or(QSizeF(width, height));
    WatermarkRenderer::render(painter, size.width(), size.height(), t.name, t.ip, t.date, t.time, t.room);
    painter.end();
    return surface;
}

PixelBox alphaBox(const QImage& image)
{
    // Any non-zero alpha counts as ink, so these checks need a surface that starts fully
    // transparent.
    return boxWhere(image.width(), image.height(), [&](int x, int y) { return qAlpha(image.pixel(x, y)) != 0; });
}

struct MetricsCase {
    const char* name;
    double width, height;
    // Expected metrics for one drawing size; otherFontSize is checked as 30 × scale rather than
    // stored.
    double scale, nameFont, margin, gap, stroke;
};

void PrintTo(const MetricsCase& c, std::ostream* os)
{
    *os << c.name;
}

class WatermarkRendererMetricsTest : public ::testing::TestWithParam<MetricsCase> {};

// 1920×1080 and 1080×1920 expect the same scale of 2.5116, and 3840×2160 expects twice it. At
// 160×90 the scale of 0.2093 would give a margin of 10.47, a gap of 2.93 and a stroke of 0.50, but
// the expectations are clamped to 16, 8 and 1. The name font of 6.70 is not clamped.
TEST_P(WatermarkRendererMetricsTest, ScalesWithTheShorterSideAndClamps)
{
    const MetricsCase& c = GetParam();
    const auto m = WatermarkRenderer::metrics(c.width, c.height);
    EXPECT_NEAR(m.scale, c.scale, 0.001);
    EXPECT_NEAR(m.nameFontSize, c.nameFont, 0.05);
    EXPECT_NEAR(m.otherFontSize, 30 * c.scale, 0.05);
    EXPECT_NEAR(m.margin, c.margin, 0.05);
    EXPECT_NEAR(m.gap, c.gap, 0.05);
    EXPECT_NEAR(m.strokeWidth, c.stroke, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WatermarkRendererMetricsTest, ::testing::Values(
    MetricsCase{"Hd1080", 1920, 1080, 2.5116, 80.37, 125.58, 35.16, 6.03},
    MetricsCase{"Uhd2160", 3840, 2160, 5.0233, 160.74, 251.16, 70.33, 12.06},
    MetricsCase{"Small160x90Clamped", 160, 90, 0.2093, 6.70, 16, 8, 1},
    MetricsCase{"PortraitUsesWidth", 1080, 1920, 2.5116, 80.37, 125.58, 35.16, 6.03}),
    [](const auto& info) { return std::string(info.param.name); });

const Texts kAll{QStringLiteral("Jordan Avery"), QStringLiteral("203.0.113.7"), QStringLiteral("2025-03-14"),
                 QStringLiteral("17:42:05 UTC"), QStringLiteral("room-42 / 1234 / team-9")};

// Each text alone: where its ink lands on a 1920x1080 drawing.
TEST(WatermarkRendererTest, EachTextLandsInItsPlace)
{
    const int w = 1920, h = 1080;
    const auto m = WatermarkRenderer::metrics(w, h);
    const QImage probe = createDrawingSurface(8, 8);
    const QFontMetricsF nameMetrics(drawingFont(DrawingFontKind::System, m.nameFontSize, QFont::Medium, &probe), &probe);
    const QFontMetricsF otherMetrics(drawingFont(DrawingFontKind::System, m.otherFontSize, QFont::Medium, &probe), &probe);
    // The stroke width is taken as a percentage of the name font size: at 1080p, 6.03 / 100 ×
    // 80.37 ≈ 4.85 px of outline beyond the glyph box.
    const double slack = m.strokeWidth / 100 * m.nameFontSize; // the outline reaches past the text box

    // Each text is drawn alone so its box is not mixed with the others. The address must start one
    // name line plus one gap below the top margin, and the time one date line plus one gap below
    // it.
    const PixelBox name = alphaBox(renderWatermark(w, h, {kAll.name, {}, {}, {}, {}}));
    ASSERT_FALSE(name.empty());
    // The extra 8 px on horizontal edges is tolerance on top of the outline slack.
    EXPECT_NEAR(name.left, m.margin, slack + 8);
    EXPECT_GE(name.top, m.margin - slack);
    EXPECT_LE(name.bottom, m.margin + nameMetrics.height() + slack);

    const PixelBox ip = alphaBox(renderWatermark(w, h, {{}, kAll.ip, {}, {}, {}}));
    ASSERT_FALSE(ip.empty());
    EXPECT_NEAR(ip.left, m.margin, slack + 8);
    EXPECT_GE(ip.top, m.margin + nameMetrics.height() + m.gap - slack);

    const PixelBox date = alphaBox(renderWatermark(w, h, {{}, {}, kAll.date, {}, {}}));
    ASSERT_FALSE(date.empty());
    EXPECT_NEAR(date.right, w - m.margin, slack + 8);
    EXPECT_GE(date.top, m.margin - slack);
    EXPECT_LE(date.bottom, m.margin + otherMetrics.height() + slack);

    const PixelBox time = alphaBox(renderWatermark(w, h, {{}, {}, {}, kAll.time, {}}));
    ASSERT_FALSE(time.empty());
    EXPECT_NEAR(time.right, w - m.margin, slack + 8);
    EXPECT_GE(time.top, m.margin + otherMetrics.height() + m.gap - slack);

    // The room line is centred within 8 px and must fit in one line height above the bottom
    // margin.
    const PixelBox room = alphaBox(renderWatermark(w, h, {{}, {}, {}, {}, kAll.room}));
    ASSERT_FALSE(room.empty());
    EXPECT_NEAR((room.left + room.right) / 2.0, w / 2.0, 8);
    EXPECT_LE(room.bottom, h - m.margin + slack);
    EXPECT_GE(room.top, h - m.margin - otherMetrics.height() - slack);

    // All five together: nothing in the margins, nothing in the middle of the picture.
    const QImage all = renderWatermark(w, h, kAll);
    const PixelBox box = alphaBox(all);
    EXPECT_GE(box.left, m.margin - slack - 2);
    EXPECT_GE(box.top, m.margin - slack - 2);
    EXPECT_LE(box.right, w - m.margin + slack + 2);
    EXPECT_LE(box.bottom, h - m.margin + slack + 2);
    // The 400×300 region starting at (760, 390) is centred on (960, 540), which must stay free of
    // ink.
    const PixelBox middle = boxWhere(400, 300, [&](int x, int y) { return qAlpha(all.pixel(760 + x, 390 + y)) != 0; });
    EXPECT_TRUE(middle.empty());
}

TEST(WatermarkRendererTest, HalfTransparentWhiteWithDarkerOutline)
{
    const QImage image = renderWatermark(1920, 1080, {QStringLiteral("IIII"), {}, {}, {}, {}});
    int maxAlpha = 0;
    bool darkOutline = false;
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 600; ++x) {
            const QRgb p = image.pixel(x, y);
            maxAlpha = std::max(maxAlpha, qAlpha(p));
            // Ink that is strongly opaque yet nearly black can only come from the outline where no
            // white lies over it.
            if (qAlpha(p) > 80 && qRed(p) < 40)
                darkOutline = true;
        }
    }
    // White 0.5 over black 0.4 gives at most alpha 0.7.
    EXPECT_NEAR(maxAlpha, int(0.7 * 255), 3);
    EXPECT_TRUE(darkOutline);
}

TEST(WatermarkRendererTest, SmallSizeStillDrawsAndZeroSizeDrawsNothing)
{
    EXPECT_FALSE(alphaBox(renderWatermark(160, 90, kAll)).empty());
    // A zero width, a zero height and a negative width each draw nothing, while the same texts at
    // a small positive size do draw.
    for (auto [w, h] : {std::pair{0.0, 90.0}, std::pair{160.0, 0.0}, std::pair{-5.0, 90.0}})
        EXPECT_TRUE(alphaBox(renderWatermark(160, 90, kAll, QSizeF(w, h))).empty()) << w << "x" << h;
}

// A paint device that only counts what is drawn on it: outlines and fills of shapes and text, and
// copies of images.
class DrawCounter : public QPaintDevice {
public:
    explicit DrawCounter(QSize size)
        : size_(size)
    {
    }
    ~DrawCounter() override = default;

    int shapes() const { return engine_.shapes; }
    int copies() const { return engine_.copies; }
    // QPainter sends every draw call to the engine returned here, so the counts cover all painting
    // on this device.
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    // Describes a 32-bit, 96 dpi device at pixel ratio 1 of the given size, so a painter can lay
    // out text on it; other metrics come from QPaintDevice.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmDepth: return 32;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        // With ratio 1 the scaled ratio is just the base scale factor.
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return QPaintDevice::metric(metric);
        }
    }

private:
    struct Engine : QPaintEngine {
        // Declaring AllFeatures makes QPainter hand paths, text and images to this engine
        // directly, so each lands in one of the two counters.
        Engine() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        Type type() const override { return User; }
        void drawPath(const QPainterPath&) override { ++shapes; }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++shapes; }
        // Text counts as a shape, so drawing any text again shows up in shapes().
        void drawTextItem(const QPointF&, const QTextItem&) override { ++shapes; }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { ++copies; }
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { ++copies; }
        int shapes = 0;
        int copies = 0;
    };
    QSize size_;
    // mutable because paintEngine() is const yet must hand out a writable engine.
    mutable Engine engine_;
};

// The view lies above the live picture and is repainted with every frame of it: a repaint with
// unchanged texts copies the drawing made before.
TEST(WatermarkOverlayViewTest, RepaintsCopyTheDrawingInsteadOfDrawingTheTextsAgain)
{
    WatermarkOverlayView view;
    view.resize(640, 360);
    view.setDisplayName(kAll.name);
    view.setIpAddress(kAll.ip);
    view.setDateText(kAll.date);
    view.setTimeText(kAll.time);
    view.setRoomLine(kAll.room);
    QImage first = createDrawingSurface(640, 360);
    // The first render into an image makes the view's drawing; the second render must only copy
    // it.
    view.render(&first, QPoint(), QRegion(), QWidget::DrawChildren);

    DrawCounter again(QSize(640, 360));
    view.render(&again, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(again.shapes(), 0);
    EXPECT_GE(again.copies(), 1);
}

void setTexts(WatermarkOverlayView& view, const Texts& t)
{
    view.setDisplayName(t.name);
    view.setIpAddress(t.ip);
    view.setDateText(t.date);
    view.setTimeText(t.time);
    view.setRoomLine(t.room);
}

// A paint of the view on transparent at the given device pixel ratio.
QImage paintView(WatermarkOverlayView& view, qreal ratio)
{
    // The image is sized in device pixels and then given the ratio, so the view paints in logical
    // coordinates: 640×360 at ratio 2 is a 1280×720 image.
    QImage image((QSizeF(view.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

struct RedrawCase {
    const char* name;
    std::function<void(WatermarkOverlayView&)> change;
    qreal ratio; // of the paints after the change
    // Expected rise of drawCount across the two paints made after the change.
    int draws;
};

TEST(WatermarkOverlayViewTest, DrawsTheTextsAgainOnlyWhenATextTheSizeOrThePixelRatioChanges)
{
    // Setting a text to the value it already has draws nothing. Two texts changed before one paint
    // cost one draw. A new ratio costs one draw, and the second paint at that ratio reuses it.
    const RedrawCase cases[] = {
        {"nothing changed", [](WatermarkOverlayView&) {}, 1, 0},
        {"the same time again", [](WatermarkOverlayView& v) { v.setTimeText(kAll.time); }, 1, 0},
        {"the next second", [](WatermarkOverlayView& v) { v.setTimeText(QStringLiteral("17:42:06 UTC")); }, 1, 1},
        {"a new room line", [](WatermarkOverlayView& v) { v.setRoomLine(QStringLiteral("room-43 / 1234 / team-9")); }, 1, 1},
        {"two texts before a paint",
         [](WatermarkOverlayView& v) {
             v.setDisplayName(QStringLiteral("Sam"));
             v.setIpAddress(QStringLiteral("198.51.100.4"));
         },
         1, 1},
        {"a new size", [](WatermarkOverlayView& v) { v.resize(800, 450); }, 1, 1},
        {"another pixel ratio", [](WatermarkOverlayView&) {}, 2, 1},
    };
    for (const RedrawCase& c : cases) {
        WatermarkOverlayView view;
        view.resize(640, 360);
        setTexts(view, kAll);
        // The first paint makes the initial drawing, so the count taken next excludes it.
        paintView(view, 1);
        const int before = view.drawCount();
        c.change(view);
        paintView(view, c.ratio);
        // Painting twice makes a change that draws on every paint show up as 2 instead of 1.
        paintView(view, c.ratio);
        EXPECT_EQ(view.drawCount() - before, c.draws) << c.name;
    }
}

struct TextChangeCase {
    const char* name;
    QSize size;
    Texts before, after;
};

// What a paint shows is the renderer's drawing of the current texts, whatever was drawn before:
// also where only the changed texts are drawn again, and where texts touch.
TEST(WatermarkOverlayViewTest, ShowsTheRenderersDrawingOfTheCurrentTexts)
{
    // The longer name at 240×135 crowds the top row so that name and date touch, which tests
    // redrawing one text next to another.
    const Texts crowded{QStringLiteral("Jordan Avery-Whitfield"), kAll.ip, kAll.date, kAll.time, kAll.room};
    const TextChangeCase cases[] = {
        {"the next second", {640, 360}, kAll, {kAll.name, kAll.ip, kAll.date, QStringLiteral("17:42:06 UTC"), kAll.room}},
        {"a shorter name", {640, 360}, kAll, {QStringLiteral("Al"), kAll.ip, kAll.date, kAll.time, kAll.room}},
        {"a text removed", {640, 360}, kAll, {kAll.name, QString(), kAll.date, kAll.time, kAll.room}},
        {"a new date beside a name it touches", {240, 135}, crowded,
         {crowded.name, crowded.ip, QStringLiteral("2025-03-15"), crowded.time, crowded.room}},
    };
    for (const TextChangeCase& c : cases) {
        for (const qreal ratio : {1.0, 2.0}) {
            WatermarkOverlayView view;
            view.resize(c.size);
            // The after texts are set on the same view that painted the before texts, so leftovers
            // from the earlier drawing would show.
            for (const Texts& texts : {c.before, c.after}) {
                setTexts(view, texts);
                QImage expected = createDrawingSurface(c.size.width() * int(ratio), c.size.height() * int(ratio));
                expected.setDevicePixelRatio(ratio);
                QPainter painter(&expected);
                // The expected image is the renderer's own drawing of the current texts at the
                // same ratio on a fresh surface; any stale or clipped ink in the view's paint
                // breaks equality.
                WatermarkRenderer::render(painter, c.size.width(), c.size.height(), texts.name, texts.ip, texts.date, texts.time,
                                          texts.room);
                painter.end();
                EXPECT_TRUE(paintView(view, ratio) == expected) << c.name << ", " << (&texts == &c.before ? "before" : "after")
                                                                 << ", ratio " << ratio;
            }
        }
    }
}

TEST(WatermarkOverlayViewTest, StartsEmptyStoresTextsAndDrawsThem)
{
    WatermarkOverlayView view;
    EXPECT_EQ(view.displayName(), QString(""));
    EXPECT_EQ(view.roomLine(), QString(""));
    // The view must let mouse events pass to what lies beneath it.
    EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));
    view.resize(640, 360);

    QImage empty(640, 360, QImage::Format_ARGB32_Premultiplied);
    empty.fill(0);
    view.render(&empty, QPoint(), QRegion(), QWidget::DrawChildren);
    // With all texts empty the paint leaves every pixel transparent.
    EXPECT_TRUE(alphaBox(empty).empty()) << "nothing to draw without texts";

    view.setDisplayName(kAll.name);
    view.setIpAddress(kAll.ip);
    view.setDateText(kAll.date);
    view.setTimeText(kAll.time);
    view.setRoomLine(kAll.room);
    EXPECT_EQ(view.displayName(), kAll.name);
    EXPECT_EQ(view.ipAddress(), kAll.ip);
    EXPECT_EQ(view.dateText(), kAll.date);
    EXPECT_EQ(view.timeText(), kAll.time);
    EXPECT_EQ(view.roomLine(), kAll.room);

    QImage drawn(640, 360, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(0);
    view.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    const PixelBox box = alphaBox(drawn);
    ASSERT_FALSE(box.empty());
    // At 640×360 the ink must stay within the margins, give or take 3 px, and reach below half the
    // height.
    const auto m = WatermarkRenderer::metrics(640, 360);
    EXPECT_GE(box.left, m.margin - 3);
    EXPECT_LE(box.right, 640 - m.margin + 3);
    EXPECT_GT(box.bottom, 360 / 2) << "the room line at the bottom";
}

} // namespace
