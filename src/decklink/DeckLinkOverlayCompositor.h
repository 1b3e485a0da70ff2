#pragma once

#include "decklink/DeckLinkOverlayCache.h"
#include "decklink/DeckLinkPictureConverter.h"
#include "decklink/WatermarkSurface.h"

#include <QImage>
#include <QRegion>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

// The two overlays burnt into the output: the viewer watermark and the statistics panel. Setters run
// on the main thread; frames are composited on the render thread. Each overlay is drawn once per
// change and converted into one of two caches; per frame only the blend of the newest finished cache
// runs. Until prepare() a frame that finds its overlay changed draws it first. After prepare() a
// worker thread draws every change into the cache the frames are not using and then hands it over,
// so a changed text reaches the frames once drawn (usually the next frame or the one after); a frame
// draws only when no drawing of its size exists yet, and only on the main thread. A frame on another
// thread (the render thread) draws no text: it waits a short while for the worker's first drawing of
// its size, and goes out without that overlay when none comes. The on/off flags are read without a
// lock: a frame that reads a stale flag simply gets or misses one overlay.
class DeckLinkOverlayCompositor {
public:
    DeckLinkOverlayCompositor();
    ~DeckLinkOverlayCompositor();
    DeckLinkOverlayCompositor(const DeckLinkOverlayCompositor&) = delete;
    DeckLinkOverlayCompositor& operator=(const DeckLinkOverlayCompositor&) = delete;

    // Stores the flag and the five texts; the watermark is drawn again.
    void setWatermarkEnabled(bool enabled, const QString& displayName, const QString& ipAddress,
                             const QString& dateText, const QString& timeText, const QString& roomLine);
    // Watermark off; display name, IP address and room line forgotten (date and time stay).
    void clearWatermark();
    bool isWatermarkEnabled() const { return watermark_.enabled.load(std::memory_order_relaxed); }

    // Stores the text and turns the panel on; it is drawn again only when the text changed.
    void setStatsOverlayText(const QString& text);
    // Panel off, text forgotten.
    void clearStatsOverlay();
    bool isStatsOverlayEnabled() const { return stats_.enabled.load(std::memory_order_relaxed); }

    // Output frames of width x height from now on (output enabled): starts the worker, which loads
    // the fonts and draws the overlays that are on at that size before the first frame needs them.
    void prepare(int width, int height);
    // Drops both caches and drawings and frees their memory (output disabled); texts and flags stay.
    // The worker draws nothing more until the next prepare().
    void releaseCaches();
    // Returns once the worker has drawn every change handed to it (at once without a worker).
    void waitForRedraws();

    // A live frame of width x height: the watermark, then the statistics panel.
    void compositeOntoUYVY(uint8_t* frame, int rowBytes, int width, int height);
    void compositeOntoV210(uint8_t* frame, int rowBytes, int width, int height);
    // A slate frame ('2vuy'): the statistics panel only, never the watermark.
    void compositeStatsOntoUYVY(uint8_t* frame, int rowBytes, int width, int height);

    // Whether the newest texts are drawn and ready to blend at that size.
    bool hasWatermarkCache(int width, int height) const;
    bool hasStatsCache(int width, int height) const;

    enum class FrameLayout { UYVY, V210 };

    // The overlays of one frame: the newest finished drawing of each overlay that is on (when none
    // of the frame's size exists, drawn first on the main thread, waited for elsewhere), held until
    // destroyed so that the whole frame gets the same drawings. Holding takes no lock: a redraw
    // meanwhile goes into the other cache and is handed over without waiting for the frame. Rows
    // are blended as the frame is written, while they are still in the caches; the watermark goes
    // first, then the panel.
    class FrameOverlays final : public DeckLinkPictureConverter::RowObserver {
    public:
        FrameOverlays(DeckLinkOverlayCompositor& overlays, uint8_t* frame, int rowBytes, int width, int height,
                      FrameLayout layout, bool watermark = true);
        ~FrameOverlays();
        FrameOverlays(const FrameOverlays&) = delete;
        FrameOverlays& operator=(const FrameOverlays&) = delete;
        void blendRows(int firstRow, int endRow);
        // Whether an overlay covers any of these rows.
        bool readsRows(int firstRow, int endRow) const override;
        void rowsWritten(int firstRow, int endRow) override { blendRows(firstRow, endRow); }

    private:
        DeckLinkOverlayCompositor& overlays_;
        uint8_t* frame_;
        int rowBytes_;
        FrameLayout layout_;
        // The cache held in each layer, -1 for none.
        int watermarkIndex_ = -1;
        int statsIndex_ = -1;
        const DeckLinkOverlayCache* watermark_ = nullptr;
        const DeckLinkOverlayCache* stats_ = nullptr;
    };

private:
    enum class LayerKind { Watermark, Stats };

    // One overlay. Guarded by textMutex: what the setters ask for, and wanted, a generation moved on
    // by every change. Guarded by mutex (held only to pick or hand over a cache): which cache the
    // frames blend, and how many frames blend each cache. A cache is written only while no frame
    // holds it. Guarded by drawMutex: the drawing, kept between redraws so that a redraw only
    // clears and converts what changed, and the other cache, which is one or two redraws behind
    // and is brought up to date from the regions drawn since it was last updated. Lock order:
    // drawMutex, then mutex; textMutex is taken alone.
    struct Layer {
        std::atomic<bool> enabled{false};
        std::mutex textMutex;
        std::atomic<uint64_t> wanted{1};
        mutable std::mutex mutex;
        std::condition_variable released; // a cache's last frame let go of it
        std::condition_variable handedOver; // a drawing was handed over, or the worker stopped drawing
        uint64_t published = 0;
        int front = 0;
        int readers[2] = {0, 0};
        DeckLinkOverlayCache caches[2];

        std::mutex drawMutex;
        QImage surface;
        QRegion drawn; // where the surface is not transparent
        QRegion staleSince[2], changedSince[2];
    };
    // What one redraw changed on a layer's surface.
    struct Redrawn {
        QRegion stale, changed, all;
    };

    Layer& layer(LayerKind kind) { return kind == LayerKind::Watermark ? watermark_ : stats_; }
    // Holds the layer's newest drawing of this size for a frame and returns its cache index,
    // drawing it first when none exists (or, without a worker, when it is not the newest); -1
    // without one. Off the main thread nothing is drawn: the worker's drawing is waited for.
    // Every index returned is let go of once with release().
    int holdNewest(LayerKind kind, int width, int height);
    // Wakes the worker and holds its drawing of this size once handed over; -1 when none comes
    // within a short wait or the worker stops drawing this size.
    int awaitWorkerDrawing(Layer& layer, int width, int height);
    bool workerDrawsAt(int width, int height) const;
    static void release(Layer& layer, int index);
    // Returns once no frame holds the layer's back cache; the caller holds drawMutex, so that no
    // frame takes it up meanwhile.
    static void waitUntilUnheld(Layer& layer, int index);
    bool hasCache(const Layer& layer, int width, int height) const;
    // Draws the layer's newest texts at this size into the cache the frames do not use and hands
    // it over, unless the frames' cache already shows them. The caller holds the layer's drawMutex.
    void redrawLocked(LayerKind kind, int width, int height);
    // Draw the texts onto the layer's surface; the caller holds drawMutex.
    std::optional<Redrawn> drawWatermarkLocked(const WatermarkRenderer::Texts& wanted, int width, int height);
    std::optional<Redrawn> drawStatsLocked(const std::optional<QString>& text, int width, int height);
    // Gives the layer a transparent surface of this size unless it has one; true when it is new
    // (the surface is null when it cannot be allocated).
    static bool ensureSurface(Layer& layer, int width, int height);

    // The worker: draws changed layers at the prepared size.
    void requestRedraw();
    void runWorker();
    static void warmUpFonts(int width, int height);

    // Guarded by watermark_.textMutex: the texts asked for.
    Layer watermark_;
    std::optional<QString> wmDisplayName_, wmIpAddress_, wmDateText_, wmTimeText_, wmRoomLine_;
    // Guarded by watermark_.drawMutex: the texts on the surface; a redraw draws only the texts
    // that changed (the time, every second).
    WatermarkSurface wmSurface_;

    // Guarded by stats_.textMutex.
    Layer stats_;
    std::optional<QString> statsText_;

    // Guarded by workerMutex_.
    std::mutex workerMutex_;
    std::condition_variable workerWake_;
    std::condition_variable workerIdle_;
    std::thread worker_;
    std::atomic<bool> workerStarted_{false}; // set once, under workerMutex_
    bool stopWorker_ = false;
    bool redrawPending_ = false;
    bool workerBusy_ = false;
    bool fontsWarm_ = false;
    int targetWidth_ = 0;
    int targetHeight_ = 0;
    // The size the worker draws at (0 without one); frames of that size never wait for a redraw.
    std::atomic<int> preparedWidth_{0};
    std::atomic<int> preparedHeight_{0};
};
