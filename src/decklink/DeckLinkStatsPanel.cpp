/*
 * Lays out multi-line statistics text as a rounded panel in a frame's bottom-right corner and
 * paints it. layout measures each line with a title or body font and returns the panel rectangle
 * and each line's box. draw reuses that layout with the same fonts and returns the area it
 * painted. All sizes scale with frame height relative to 1080 lines.
 */
#include "decklink/DeckLinkStatsPanel.h"

#include "decklink/DeckLinkDrawing.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace {

struct Fonts {
    QFont title;
    QFont body;
};

Fonts panelFonts(double scale, const QPaintDevice* device)
{
    return {drawingFont(DrawingFontKind::System, 14 * scale, QFont::Bold, device),
            drawingFont(DrawingFontKind::Monospaced, 13 * scale, QFont::Normal, device)};
}

} // namespace

DeckLinkStatsPanel::Layout DeckLinkStatsPanel::layout(const QString& text, int width, int height,
                                                      const QPaintDevice* device)
{
    Layout result;
    // The scale never drops below 1: 720 lines still use 1, and 2160 lines use 2.
    const double s = std::max(height / 1080.0, 1.0);
    result.scale = s;
    const Fonts fonts = panelFonts(s, device);
    const QFontMetricsF titleMetrics(fonts.title, device);
    const QFontMetricsF bodyMetrics(fonts.body, device);

    struct Measured {
        QString text;
        bool title;
        QSizeF size;
    };
    std::vector<Measured> measured;
    const QStringList lines = text.split(QLatin1Char('\n'));
    double contentWidth = 0;
    double contentHeight = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.isEmpty()) {
            contentHeight += 10 * s;
            measured.push_back({line, false, {}});
            continue;
        }
        // The first line, and any line that follows a blank one, is a title.
        const bool title = i == 0 || lines[i - 1].isEmpty();
        const QFontMetricsF& metrics = title ? titleMetrics : bodyMetrics;
        const QSizeF size(metrics.horizontalAdvance(line), metrics.height());
        contentWidth = std::max(contentWidth, size.width());
        // The first line is followed by 8 s of space, other lines by 3 s, and blank lines add 10
        // s. The placement loop below repeats these steps so the line boxes match the measured
        // height.
        contentHeight += size.height() + (i == 0 ? 8 * s : 3 * s);
        measured.push_back({line, title, size});
    }

    // Adds 16 s of horizontal padding and 14 s of vertical padding on each side.
    const double panelWidth = contentWidth + 2 * 16 * s;
    const double panelHeight = contentHeight + 2 * 14 * s;
    // 12 s from the right and bottom edges.
    result.panel = QRectF(width - panelWidth - 12 * s, height - 12 * s - panelHeight, panelWidth, panelHeight);

    const double x = result.panel.left() + 16 * s;
    double top = result.panel.top() + 14 * s;
    for (size_t i = 0; i < measured.size(); ++i) {
        const Measured& m = measured[i];
        if (m.text.isEmpty()) {
            top += 10 * s;
            continue;
        }
        result.lines.push_back({m.text, m.title, QRectF(QPointF(x, top), m.size)});
        top += m.size.height() + (i == 0 ? 8 * s : 3 * s);
    }
    return result;
}

QRect DeckLinkStatsPanel::draw(QPainter& painter, const QString& text, int width, int height)
{
    if (width <= 0 || height <= 0 || !painter.isActive())
        return {};
    const QPaintDevice* device = painter.device();
    const Layout layout = DeckLinkStatsPanel::layout(text, width, height, device);
    const Fonts fonts = panelFonts(layout.scale, device);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.16, 0.16, 0.16, 0.92));
    painter.drawRoundedRect(layout.panel, 10 * layout.scale, 10 * layout.scale);
    const QColor titleColour = QColor::fromRgbF(1, 1, 1, 1);
    const QColor bodyColour = QColor::fromRgbF(0.85, 0.85, 0.85, 1);
    for (const Line& line : layout.lines) {
        const QFont& font = line.title ? fonts.title : fonts.body;
        painter.setFont(font);
        painter.setPen(line.title ? titleColour : bodyColour);
        painter.drawText(QPointF(line.box.left(), line.box.top() + QFontMetricsF(font, device).ascent()), line.text);
    }
    painter.restore();
    // The painted rectangle is widened by 2 px on every side and aligned outward to whole pixels.
    return layout.panel.adjusted(-2, -2, 2, 2).toAlignedRect();
}
