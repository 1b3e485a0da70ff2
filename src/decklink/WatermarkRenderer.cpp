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
void drawOutlinedText(QPainter& painter, const QString& text, const OutlineFont& font, const QColor& fill,
                      const QColor& outline, QPointF topLeft, double strokeWidth, double fontSize)
{
    if (text.isEmpty())
        return;
    QPainterPath reference;
    reference.addText(QPointF(0, QFontMetricsF(font.font).ascent()), font.font, text);
    const QPainterPath path = QTransform::fromTranslate(topLeft.x(), topLeft.y()).scale(font.scale, font.scale).map(reference);
    painter.strokePath(path, QPen(outline, strokeWidth / 100.0 * fontSize, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(path, fill);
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

void WatermarkRenderer::render(QPainter& painter, double width, double height, const QString& displayName,
                               const QString& ipAddress, const QString& dateText, const QString& timeText,
                               const QString& roomLine)
{
    if (!(width > 0) || !(height > 0) || !painter.isActive())
        return;
    const Metrics m = metrics(width, height);
    const OutlineFont nameFont = outlineFont(m.nameFontSize);
    const OutlineFont otherFont = outlineFont(m.otherFontSize);
    const QColor fill = QColor::fromRgbF(1, 1, 1, 0.5);
    const QColor outline = QColor::fromRgbF(0, 0, 0, 0.4);

    const QSizeF name = measureOutlinedText(displayName, nameFont);
    const QSizeF date = measureOutlinedText(dateText, otherFont);
    const QSizeF time = measureOutlinedText(timeText, otherFont);
    const QSizeF room = measureOutlinedText(roomLine, otherFont);

    // Laid out from the top and bottom edges: the margin, then each line, with the gap between.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    auto draw = [&](const QString& text, const OutlineFont& font, double fontSize, QPointF topLeft) {
        drawOutlinedText(painter, text, font, fill, outline, topLeft, m.strokeWidth, fontSize);
    };
    draw(displayName, nameFont, m.nameFontSize, {m.margin, m.margin});
    draw(ipAddress, otherFont, m.otherFontSize, {m.margin, m.margin + name.height() + m.gap});
    draw(dateText, otherFont, m.otherFontSize, {width - m.margin - date.width(), m.margin});
    draw(timeText, otherFont, m.otherFontSize, {width - m.margin - time.width(), m.margin + date.height() + m.gap});
    draw(roomLine, otherFont, m.otherFontSize, {(width - room.width()) / 2, height - m.margin - room.height()});
    painter.restore();
}
