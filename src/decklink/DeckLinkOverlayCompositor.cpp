#include "decklink/DeckLinkOverlayCompositor.h"

#include "decklink/DeckLinkDrawing.h"
#include "decklink/DeckLinkStatsPanel.h"
#include "decklink/WatermarkRenderer.h"

#include <QPainter>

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
    {
        std::lock_guard lock(watermark_.mutex);
        watermark_.cache.release();
    }
    std::lock_guard lock(stats_.mutex);
    stats_.cache.release();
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
    watermark_.cache.invalidate();
    QImage surface = createDrawingSurface(width, height);
    if (surface.isNull())
        return;
    {
        QPainter painter(&surface);
        WatermarkRenderer::render(painter, width, height, wmDisplayName_.value_or(QString()),
                                  wmIpAddress_.value_or(QString()), wmDateText_.value_or(QString()),
                                  wmTimeText_.value_or(QString()), wmRoomLine_.value_or(QString()));
    }
    watermark_.cache.build(surface);
}

void DeckLinkOverlayCompositor::renderStatsLocked(int width, int height)
{
    stats_.cache.invalidate();
    if (!statsText_)
        return;
    QImage surface = createDrawingSurface(width, height);
    if (surface.isNull())
        return;
    {
        QPainter painter(&surface);
        DeckLinkStatsPanel::draw(painter, *statsText_, width, height);
    }
    stats_.cache.build(surface);
}

void DeckLinkOverlayCompositor::blend(const DeckLinkOverlayCache& cache, uint8_t* frame, int rowBytes,
                                      FrameLayout layout)
{
    if (layout == FrameLayout::UYVY)
        cache.blendOntoUYVY(frame, rowBytes);
    else
        cache.blendOntoV210(frame, rowBytes);
}
