#pragma once

#include "decklink/DeckLinkOverlayCache.h"
#include "decklink/WatermarkRenderer.h"

#include <QImage>
#include <QRegion>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

// The two overlays burnt into the output: the viewer watermark and the statistics panel. Setters run
// on the main thread; frames are composited on the render thread. Each overlay is drawn once per
// change, at the size of the first frame that needs it, inside the lock that guards its texts and
// cache; per frame only the blend runs. The on/off flags are read without the lock: a frame that
// reads a stale flag simply gets or misses one overlay.
class DeckLinkOverlayCompositor {
public:
    // Stores the flag and the five texts and drops the watermark cache.
    void setWatermarkEnabled(bool enabled, const QString& displayName, const QString& ipAddress,
                             const QString& dateText, const QString& timeText, const QString& roomLine);
    // Watermark off; display name, IP address and room line forgotten (date and time stay); cache dropped.
    void clearWatermark();
    bool isWatermarkEnabled() const { return watermark_.enabled.load(std::memory_order_relaxed); }

    // Stores the text and turns the panel on; the cache is dropped only when the text changed.
    void setStatsOverlayText(const QString& text);
    // Panel off, text forgotten, cache dropped.
    void clearStatsOverlay();
    bool isStatsOverlayEnabled() const { return stats_.enabled.load(std::memory_order_relaxed); }

    // Drops both caches and drawings and frees their memory (output disabled); texts and flags stay.
    void releaseCaches();

    // A live frame of width x height: the watermark, then the statistics panel.
    void compositeOntoUYVY(uint8_t* frame, int rowBytes, int width, int height);
    void compositeOntoV210(uint8_t* frame, int rowBytes, int width, int height);
    // A slate frame ('2vuy'): the statistics panel only, never the watermark.
    void compositeStatsOntoUYVY(uint8_t* frame, int rowBytes, int width, int height);

    // Whether a cache of that size is ready (drawn and not dropped since).
    bool hasWatermarkCache(int width, int height) const;
    bool hasStatsCache(int width, int height) const;

private:
    enum class FrameLayout { UYVY, V210 };

    // One overlay: its flag, and guarded by mutex its cache and the drawing it came from. The
    // drawing is kept between redraws so that a redraw only clears and converts what was drawn.
    struct Layer {
        std::atomic<bool> enabled{false};
        mutable std::mutex mutex;
        DeckLinkOverlayCache cache;
        QImage surface;
        QRegion drawn; // where the surface is not transparent
    };

    void compositeWatermark(uint8_t* frame, int rowBytes, int width, int height, FrameLayout layout);
    void compositeStats(uint8_t* frame, int rowBytes, int width, int height, FrameLayout layout);
    // Callers hold the layer's mutex.
    void renderWatermarkLocked(int width, int height);
    void renderStatsLocked(int width, int height);
    // Gives the layer a transparent surface of this size unless it has one; true when it is new
    // (the surface is null when it cannot be allocated).
    static bool ensureSurface(Layer& layer, int width, int height);
    static void clearSurface(QImage& surface, const QRegion& region);
    static void blend(const DeckLinkOverlayCache& cache, uint8_t* frame, int rowBytes, FrameLayout layout);

    // Guarded by watermark_.mutex. The texts now on the surface and the box each covers: a redraw
    // draws only the texts that changed (the time, every second).
    Layer watermark_;
    std::optional<QString> wmDisplayName_, wmIpAddress_, wmDateText_, wmTimeText_, wmRoomLine_;
    WatermarkRenderer::Texts wmOnSurface_;
    WatermarkRenderer::TextBoxes wmBoxes_;

    // Guarded by stats_.mutex.
    Layer stats_;
    std::optional<QString> statsText_;
};
