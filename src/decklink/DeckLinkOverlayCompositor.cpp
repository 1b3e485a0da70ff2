#include "decklink/DeckLinkOverlayCompositor.h"

#include "decklink/DeckLinkDrawing.h"
#include "decklink/DeckLinkStatsPanel.h"
#include "decklink/WatermarkRenderer.h"

#include <QPainter>

#include <cstring>

void DeckLinkOverlayCompositor::setWatermarkEnabled(bool enabled, const QString& displayName, const QString& ipAddress,
                                                    const QString& dateText, const QString& timeText,
                                                    const QString& roomLine)
{
    std::lock_guard lock(watermark_.mutex);
    watermark_.enabled.store(enabled, std::memory_order_relaxed);
    wmDisplayName_ = displayName;
    wmIpAddress_ = ipAddress;
    wmDateText_ = dateText;
    wmTimeText_ = timeText;
    wmRoomLine_ = roomLine;
    watermark_.cache.invalidate();
}

void DeckLinkOverlayCompositor::clearWatermark()
{
    std::lock_guard lock(watermark_.mutex);
    watermark_.enabled.store(false, std::memory_order_relaxed);
    wmDisplayName_.reset();
    wmIpAddress_.reset();
    wmRoomLine_.reset();
    watermark_.cache.invalidate();
}

void DeckLinkOverlayCompositor::setStatsOverlayText(const QString& text)
{
    std::lock_guard lock(stats_.mutex);
    const bool changed = !statsText_ || *statsText_ != text;
    statsText_ = text;
    stats_.enabled.store(true, std::memory_order_relaxed);
    if (changed)
        stats_.cache.invalidate();
}

void DeckLinkOverlayCompositor::clearStatsOverlay()
{
    std::lock_guard lock(stats_.mutex);
    stats_.enabled.store(false, std::memory_order_relaxed);
    statsText_.reset();
    stats_.cache.invalidate();
}

void DeckLinkOverlayCompositor::releaseCaches()
{
    for (Layer* layer : {&watermark_, &stats_}) {
        std::lock_guard lock(layer->mutex);
        layer->cache.release();
        layer->surface = QImage();
        layer->drawn = QRegion();
    }
}

void DeckLinkOverlayCompositor::compositeOntoUYVY(uint8_t* frame, int rowBytes, int width, int height)
{
    compositeWatermark(frame, rowBytes, width, height, FrameLayout::UYVY);
    compositeStats(frame, rowBytes, width, height, FrameLayout::UYVY);
}

void DeckLinkOverlayCompositor::compositeOntoV210(uint8_t* frame, int rowBytes, int width, int height)
{
    compositeWatermark(frame, rowBytes, width, height, FrameLayout::V210);
    compositeStats(frame, rowBytes, width, height, FrameLayout::V210);
}

void DeckLinkOverlayCompositor::compositeStatsOntoUYVY(uint8_t* frame, int rowBytes, int width, int height)
{
    compositeStats(frame, rowBytes, width, height, FrameLayout::UYVY);
}

bool DeckLinkOverlayCompositor::hasWatermarkCache(int width, int height) const
{
    std::lock_guard lock(watermark_.mutex);
    return watermark_.cache.isValidFor(width, height);
}

bool DeckLinkOverlayCompositor::hasStatsCache(int width, int height) const
{
    std::lock_guard lock(stats_.mutex);
    return stats_.cache.isValidFor(width, height);
}

void DeckLinkOverlayCompositor::compositeWatermark(uint8_t* frame, int rowBytes, int width, int height,
                                                   FrameLayout layout)
{
    if (!watermark_.enabled.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(watermark_.mutex);
    if (!watermark_.cache.isValidFor(width, height))
        renderWatermarkLocked(width, height);
    if (watermark_.cache.isValidFor(width, height))
        blend(watermark_.cache, frame, rowBytes, layout);
}

void DeckLinkOverlayCompositor::compositeStats(uint8_t* frame, int rowBytes, int width, int height, FrameLayout layout)
{
    if (!stats_.enabled.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(stats_.mutex);
    if (!stats_.cache.isValidFor(width, height))
        renderStatsLocked(width, height);
    if (stats_.cache.isValidFor(width, height))
        blend(stats_.cache, frame, rowBytes, layout);
}

void DeckLinkOverlayCompositor::renderWatermarkLocked(int width, int height)
{
    using Renderer = WatermarkRenderer;
    Layer& layer = watermark_;
    layer.cache.invalidate();
    const bool fresh = ensureSurface(layer, width, height);
    if (layer.surface.isNull())
        return;
    if (fresh) {
        wmOnSurface_ = {};
        wmBoxes_ = {};
    }
    const Renderer::Texts wanted{wmDisplayName_.value_or(QString()), wmIpAddress_.value_or(QString()),
                                 wmDateText_.value_or(QString()), wmTimeText_.value_or(QString()),
                                 wmRoomLine_.value_or(QString())};
    unsigned redraw = fresh ? Renderer::kAllTexts : 0;
    for (int i = 0; i < Renderer::TextCount; ++i) {
        if (wanted[i] != wmOnSurface_[i])
            redraw |= 1u << i;
    }
    // Where texts touch, their drawing order counts: then all of them are drawn again.
    auto touchesKept = [&](const Renderer::TextBoxes& boxes, unsigned which) {
        for (int i = 0; i < Renderer::TextCount; ++i)
            for (int j = 0; j < Renderer::TextCount; ++j)
                if ((which & (1u << i)) && !(which & (1u << j)) && boxes[i].intersects(wmBoxes_[j]))
                    return true;
        return false;
    };
    if (touchesKept(wmBoxes_, redraw))
        redraw = Renderer::kAllTexts;

    QRegion stale = fresh ? QRegion(layer.surface.rect()) : QRegion();
    for (int i = 0; i < Renderer::TextCount; ++i) {
        if (redraw & (1u << i))
            stale += wmBoxes_[i];
    }
    clearSurface(layer.surface, fresh ? QRegion() : stale);
    Renderer::TextBoxes drawn;
    {
        QPainter painter(&layer.surface);
        drawn = Renderer::renderTexts(painter, width, height, wanted, redraw);
    }
    if (touchesKept(drawn, redraw)) {
        for (int i = 0; i < Renderer::TextCount; ++i)
            stale += wmBoxes_[i] | drawn[i];
        clearSurface(layer.surface, stale);
        redraw = Renderer::kAllTexts;
        QPainter painter(&layer.surface);
        drawn = Renderer::renderTexts(painter, width, height, wanted, redraw);
    }

    QRegion changed;
    QRegion all;
    for (int i = 0; i < Renderer::TextCount; ++i) {
        if (redraw & (1u << i)) {
            wmBoxes_[i] = drawn[i] & layer.surface.rect();
            changed += wmBoxes_[i];
        }
        all += wmBoxes_[i];
    }
    wmOnSurface_ = wanted;
    layer.drawn = all;
    layer.cache.update(layer.surface, stale, changed, all);
}

void DeckLinkOverlayCompositor::renderStatsLocked(int width, int height)
{
    Layer& layer = stats_;
    layer.cache.invalidate();
    if (!statsText_)
        return;
    const bool fresh = ensureSurface(layer, width, height);
    if (layer.surface.isNull())
        return;
    const QRegion stale = fresh ? QRegion(layer.surface.rect()) : layer.drawn;
    if (!fresh)
        clearSurface(layer.surface, layer.drawn);
    QRegion drawn;
    {
        QPainter painter(&layer.surface);
        drawn = DeckLinkStatsPanel::draw(painter, *statsText_, width, height);
    }
    layer.drawn = drawn & layer.surface.rect();
    layer.cache.update(layer.surface, stale, layer.drawn, layer.drawn);
}

bool DeckLinkOverlayCompositor::ensureSurface(Layer& layer, int width, int height)
{
    if (layer.surface.width() == width && layer.surface.height() == height)
        return false;
    layer.surface = createDrawingSurface(width, height);
    layer.drawn = QRegion();
    return true;
}

void DeckLinkOverlayCompositor::clearSurface(QImage& surface, const QRegion& region)
{
    for (const QRect& r : region & surface.rect()) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memset(surface.scanLine(y) + static_cast<size_t>(r.left()) * 4, 0, static_cast<size_t>(r.width()) * 4);
    }
}

void DeckLinkOverlayCompositor::blend(const DeckLinkOverlayCache& cache, uint8_t* frame, int rowBytes,
                                      FrameLayout layout)
{
    if (layout == FrameLayout::UYVY)
        cache.blendOntoUYVY(frame, rowBytes);
    else
        cache.blendOntoV210(frame, rowBytes);
}
