/*
 * Builds transparent premultiplied surfaces whose resolution makes one point one pixel, and system
 * fonts sized so that one point is one device unit.
 */
#include "decklink/DeckLinkDrawing.h"

#include <QFontDatabase>
#include <QPaintDevice>

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kMetresPerInch = 0.0254;

} // namespace

QImage createDrawingSurface(int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    QImage surface(width, height, QImage::Format_ARGB32_Premultiplied);
    if (surface.isNull())
        return {};
    // 72 / 0.0254 is about 2834.6, rounded to 2835 dots per metre, which is 72 dots per inch.
    const int dotsPerMetre = qRound(kPointsPerInch / kMetresPerInch);
    surface.setDotsPerMeterX(dotsPerMetre);
    surface.setDotsPerMeterY(dotsPerMetre);
    surface.fill(Qt::transparent);
    return surface;
}

QFont drawingFont(DrawingFontKind kind, double points, QFont::Weight weight, const QPaintDevice* device)
{
    QFont font = QFontDatabase::systemFont(kind == DrawingFontKind::Monospaced ? QFontDatabase::FixedFont
                                                                               : QFontDatabase::GeneralFont);
    if (kind == DrawingFontKind::Monospaced)
        font.setStyleHint(QFont::Monospace);
    // Qt scales point sizes by the device's resolution; undo that so a point is one device unit.
    const int dpi = device && device->logicalDpiY() > 0 ? device->logicalDpiY() : int(kPointsPerInch);
    // Example: 12 points on a 96-dpi widget gives 12 × 72 / 96 = 9 Qt points, which Qt renders as
    // 9 × 96 / 72 = 12 pixels.
    font.setPointSizeF(points * kPointsPerInch / dpi);
    font.setWeight(weight);
    return font;
}
