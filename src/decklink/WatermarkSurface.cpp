/*
 * Keeps the watermark texts drawn on a reusable image and redraws as little as possible. update
 * compares the wanted texts with those last drawn, and widens the set to all texts when a redrawn
 * box overlaps a kept one. It then clears the old boxes' pixels, has WatermarkRenderer draw, and
 * records each text's box for the next call and for callers copying the image.
 */
#include "decklink/WatermarkSurface.h"

#include <QImage>
#include <QPainter>

#include <cstring>

namespace {

using Renderer = WatermarkRenderer;

// The surface pixels a box in device-independent pixels covers.
QRect pixelsOf(const QRect& box, qreal ratio)
{
    // Taking the enclosing whole-pixel rect covers pixels a box only partly touches. For example,
    // box (1,1,3,3) at ratio 1.5 gives (1,1,5,5).
    return ratio == 1 ? box : QRectF(QPointF(box.topLeft()) * ratio, QSizeF(box.size()) * ratio).toAlignedRect();
}

} // namespace

void clearSurfacePixels(QImage& surface, const QRegion& region)
{
    // Clipping to the image keeps the rows and offsets inside it. Each pixel is 4 bytes, and
    // all-zero bytes are transparent in premultiplied form.
    for (const QRect& r : region & surface.rect()) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memset(surface.scanLine(y) + static_cast<size_t>(r.left()) * 4, 0, static_cast<size_t>(r.width()) * 4);
    }
}

WatermarkSurface::Redrawn WatermarkSurface::update(QImage& surface, const Renderer::Texts& wanted, double width, double height,
                                                   bool fresh)
{
    if (fresh) {
        onSurface_ = {};
        boxes_ = {};
    }
    const qreal ratio = surface.devicePixelRatio();
    unsigned redraw = fresh ? Renderer::kAllTexts : 0;
    for (int i = 0; i < Renderer::TextCount; ++i) {
        if (wanted[i] != onSurface_[i])
            redraw |= 1u << i;
    }
    // Where texts touch, their drawing order counts: then all of them are drawn again.
    auto touchesKept = [&](const Renderer::TextBoxes& boxes, unsigned which) {
        for (int i = 0; i < Renderer::TextCount; ++i)
            for (int j = 0; j < Renderer::TextCount; ++j)
                if ((which & (1u << i)) && !(which & (1u << j)) && boxes[i].intersects(boxes_[j]))
                    return true;
        return false;
    };
    if (touchesKept(boxes_, redraw))
        redraw = Renderer::kAllTexts;

    QRegion stale = fresh ? QRegion(surface.rect()) : QRegion();
    for (int i = 0; i < Renderer::TextCount; ++i) {
        if (redraw & (1u << i))
            stale += pixelsOf(boxes_[i], ratio);
    }
    // A fresh surface is already transparent, so nothing is cleared, though stale still reports
    // the whole surface.
    clearSurfacePixels(surface, fresh ? QRegion() : stale);
    Renderer::TextBoxes drawn;
    {
        QPainter painter(&surface);
        drawn = Renderer::renderTexts(painter, width, height, wanted, redraw);
    }
    // New boxes can be larger than old ones, so overlap is checked again after drawing. If they
    // touch a kept text, the union of old and new boxes is cleared and every text is drawn again.
    if (touchesKept(drawn, redraw)) {
        for (int i = 0; i < Renderer::TextCount; ++i)
            stale += pixelsOf(boxes_[i] | drawn[i], ratio);
        clearSurfacePixels(surface, stale);
        redraw = Renderer::kAllTexts;
        QPainter painter(&surface);
        drawn = Renderer::renderTexts(painter, width, height, wanted, redraw);
    }

    // Boxes are clipped to the surface, so a text partly outside it never reports pixels beyond
    // the image.
    const QRect bounds = QRectF(QPointF(), surface.deviceIndependentSize()).toAlignedRect();
    QRegion changed;
    QRegion all;
    for (int i = 0; i < Renderer::TextCount; ++i) {
        if (redraw & (1u << i)) {
            boxes_[i] = drawn[i] & bounds;
            changed += pixelsOf(boxes_[i], ratio);
        }
        all += pixelsOf(boxes_[i], ratio);
    }
    onSurface_ = wanted;
    return {stale, changed, all};
}
