#include "decklink/WatermarkRenderer.h"

#include "decklink/DeckLinkDrawing.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>

namespace {

// Outlines come from a font at a reference pixel size scaled to the wanted size, so fractional
// sizes draw exactly and the result does not depend on the device's resolution.
constexpr int kReferencePixels = 256;

struct OutlineFont {
    QFont font;
    double scale;
};

OutlineFont outlineFont(double size)
{
    QFont font = drawingFont(DrawingFontKind::System, kReferencePixels, QFont::Medium, nullptr);
    font.setPixelSize(kReferencePixels);
    return {font, size / kReferencePixels};
}

QSizeF measureOutlinedText(const QString& text, const OutlineFont& font)
{
    const QFontMetricsF metrics(font.font);
    return {metrics.horizontalAdvance(text) * font.scale, metrics.height() * font.scale};
}

// Outline first (stroke only), then the fill over it. The point is the text box's top left; the
// stroke width is a percentage of the font size, centred on the glyph outlines.
QRect drawOutlinedText(QPainter& painter, const QString& text, const OutlineFont& font, const QColor& fill,
                       const QColor& outline, QPointF topLeft, double strokeWidth, double fontSize)
{
    if (text.isEmpty())
        return {};
    QPainterPath reference;
    reference.addText(QPointF(0, QFontMetricsF(font.font).ascent()), font.font, text);
    const QPainterPath path = QTransform::fromTranslate(topLeft.x(), topLeft.y()).scale(font.scale, font.scale).map(reference);
    const double penWidth = strokeWidth / 100.0 * fontSize;
    painter.strokePath(path, QPen(outline, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(path, fill);
    const double reach = penWidth / 2 + 2;
    return path.boundingRect().adjusted(-reach, -reach, reach, reach).toAlignedRect();
}

} // namespace

WatermarkRenderer::Metrics WatermarkRenderer::metrics(double width, double height)
{
    Metrics m;
    m.scale = std::min(width, height) / 430.0;
    m.nameFontSize = 32.0 * m.scale;
    m.otherFontSize = 30.0 * m.scale;
    m.strokeWidth = std::max(30.0 * m.scale * 0.08, 1.0);
    m.margin = std::max(50.0 * m.scale, 16.0);
    m.gap = std::max(14.0 * m.scale, 8.0);
    return m;
}

QRegion WatermarkRenderer::render(QPainter& painter, double width, double height, const QString& displayName,
                                  const QString& ipAddress, const QString& dateText, const QString& timeText,
                                  const QString& roomLine)
{
    QRegion drawn;
    for (const QRect& box : renderTexts(painter, width, height, {displayName, ipAddress, dateText, timeText, roomLine}))
        drawn += box;
    return drawn;
}

WatermarkRenderer::TextBoxes WatermarkRenderer::renderTexts(QPainter& painter, double width, double height,
                                                            const Texts& texts, unsigned which)
{
    TextBoxes boxes{};
    if (!(width > 0) || !(height > 0) || !painter.isActive())
        return boxes;
    const Metrics m = metrics(width, height);
    const OutlineFont nameFont = outlineFont(m.nameFontSize);
    const OutlineFont otherFont = outlineFont(m.otherFontSize);
    const QColor fill = QColor::fromRgbF(1, 1, 1, 0.5);
    const QColor outline = QColor::fromRgbF(0, 0, 0, 0.4);

    // A line's height is its font's, whatever the text, so each text's place depends only on itself.
    const QSizeF name = measureOutlinedText(texts[DisplayName], nameFont);
    const QSizeF date = measureOutlinedText(texts[DateText], otherFont);
    const QSizeF time = measureOutlinedText(texts[TimeText], otherFont);
    const QSizeF room = measureOutlinedText(texts[RoomLine], otherFont);

    // Laid out from the top and bottom edges: the margin, then each line, with the gap between.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    auto draw = [&](int text, const OutlineFont& font, double fontSize, QPointF topLeft) {
        if (which & (1u << text))
            boxes[text] = drawOutlinedText(painter, texts[text], font, fill, outline, topLeft, m.strokeWidth, fontSize);
    };
    draw(DisplayName, nameFont, m.nameFontSize, {m.margin, m.margin});
    draw(IpAddress, otherFont, m.otherFontSize, {m.margin, m.margin + name.height() + m.gap});
    draw(DateText, otherFont, m.otherFontSize, {width - m.margin - date.width(), m.margin});
    draw(TimeText, otherFont, m.otherFontSize, {width - m.margin - time.width(), m.margin + date.height() + m.gap});
    draw(RoomLine, otherFont, m.otherFontSize, {(width - room.width()) / 2, height - m.margin - room.height()});
    painter.restore();
    return boxes;
}
