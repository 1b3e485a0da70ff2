/*
 * Draws the slate once into a drawing surface, converts it row by row to UYVY into frame_, and
 * keeps that frame. writeFrame then copies the kept frame into each output buffer and composites
 * the statistics onto it. Until render succeeds, writeFrame writes nothing; release returns the
 * renderer to that empty state.
 */
#include "decklink/DeckLinkSlateRenderer.h"

#include "decklink/DeckLinkDrawing.h"
#include "decklink/DeckLinkOverlayCompositor.h"
#include "decklink/DeckLinkPixelKernels.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cstring>

bool DeckLinkSlateRenderer::render(const QString& text, int width, int height, int rowBytes)
{
    // UYVY takes 4 bytes per pair of pixels, rounding odd widths up, so width 1921 needs rows of
    // at least 3844 bytes.
    if (width <= 0 || height <= 0 || rowBytes < (width + 1) / 2 * 4)
        return false;
    // Zero-filled, so any padding past each row's pixels is defined.
    frame_.assign(static_cast<size_t>(rowBytes) * height, 0);
    width_ = width;
    height_ = height;
    rowBytes_ = rowBytes;
    text_ = text;

    QImage surface = createDrawingSurface(width, height);
    if (surface.isNull()) {
        // Without a drawing the slate is plain video black.
        fillUYVYBlack(frame_.data(), frame_.size());
        return true;
    }
    {
        QPainter painter(&surface);
        painter.fillRect(QRect(0, 0, width, height), QColor::fromRgbF(0, 0, 0.06, 1));
        // The font is 3% of the height with a minimum of 16, so 1080 lines give 32.4.
        const QFont font = drawingFont(DrawingFontKind::System, std::max(0.03 * height, 16.0), QFont::Medium, &surface);
        const QFontMetricsF metrics(font, &surface);
        const double textWidth = metrics.horizontalAdvance(text);
        const double top = (height - metrics.height()) / 2;
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setFont(font);
        painter.setPen(QColor::fromRgbF(0.7, 0.7, 0.7, 1));
        painter.drawText(QPointF((width - textWidth) / 2, top + metrics.ascent()), text);
    }
    for (int y = 0; y < height; ++y)
        convertBGRARowToUYVY(surface.constScanLine(y), width, false, frame_.data() + static_cast<size_t>(y) * rowBytes,
                             nullptr);
    return true;
}

void DeckLinkSlateRenderer::writeFrame(uint8_t* frame, DeckLinkOverlayCompositor& overlays) const
{
    if (frame_.empty())
        return;
    std::memcpy(frame, frame_.data(), frame_.size());
    overlays.compositeStatsOntoUYVY(frame, rowBytes_, width_, height_);
}

void DeckLinkSlateRenderer::release()
{
    std::vector<uint8_t>().swap(frame_);
    text_.reset();
    width_ = height_ = rowBytes_ = 0;
}
