/*
 * Composites the watermark and statistics overlays onto output frames from two caches per layer,
 * with drawing done on a worker thread or the main thread. Setters store texts under the layer's
 * textMutex and bump its wanted generation. holdNewest picks the front cache for a frame and
 * counts it as a reader until release(). redrawLocked draws onto the layer's surface, updates the
 * back cache once no frame holds it, then swaps front and records the published generation.
 * prepare() starts the worker, which redraws enabled layers at the prepared size. releaseCaches()
 * stops that drawing and frees both caches.
 */
#include "decklink/DeckLinkOverlayCompositor.h"

#include "decklink/DeckLinkDrawing.h"
#include "decklink/DeckLinkStatsPanel.h"
#include "decklink/WatermarkRenderer.h"
#include "diagnostics/MainThread.h"

#include <QPainter>

#include <algorithm>
#include <chrono>

namespace {

// How long a frame off the main thread waits for the worker's first drawing of a layer at its size
// before it goes out without that layer.
constexpr std::chrono::milliseconds kWorkerDrawingWait{200};

} // namespace

DeckLinkOverlayCompositor::DeckLinkOverlayCompositor() = default;

// Setting stopWorker_ under workerMutex_ before notifying means the worker cannot check its wait
// predicate, miss the flag and then sleep through the wake; join runs only if prepare() ever
// started the thread.
DeckLinkOverlayCompositor::~DeckLinkOverlayCompositor()
{
    {
        std::lock_guard lock(workerMutex_);
        stopWorker_ = true;
    }
    workerWake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void DeckLinkOverlayCompositor::setWatermarkEnabled(bool enabled, const QString& displayName, const QString& ipAddress,
                                                    const QString& dateText, const QString& timeText,
                                                    const QString& roomLine)
{
    {
        std::lock_guard lock(watermark_.textMutex);
        watermark_.enabled.store(enabled, std::memory_order_relaxed);
        wmDisplayName_ = displayName;
        wmIpAddress_ = ipAddress;
        wmDateText_ = dateText;
        wmTimeText_ = timeText;
        wmRoomLine_ = roomLine;
        // Any bump puts wanted ahead of published (wanted starts at 1, published at 0), so
        // hasCache is false until a redraw that read this generation publishes it: after one call
        // wanted is 2, and published becomes 2 only from a redraw that read 2.
        ++watermark_.wanted;
    }
    requestRedraw();
}

void DeckLinkOverlayCompositor::clearWatermark()
{
    std::lock_guard lock(watermark_.textMutex);
    watermark_.enabled.store(false, std::memory_order_relaxed);
    wmDisplayName_.reset();
    wmIpAddress_.reset();
    wmRoomLine_.reset();
    ++watermark_.wanted;
}

void DeckLinkOverlayCompositor::setStatsOverlayText(const QString& text)
{
    // Comparing under the same lock as the store means racing setters compare against each other's
    // text; identical text leaves wanted alone, so no redraw happens and hasStatsCache stays true.
    bool changed = false;
    {
        std::lock_guard lock(stats_.textMutex);
        changed = !statsText_ || *statsText_ != text;
        statsText_ = text;
        stats_.enabled.store(true, std::memory_order_relaxed);
        if (changed)
            ++stats_.wanted;
    }
    if (changed)
        requestRedraw();
}

void DeckLinkOverlayCompositor::clearStatsOverlay()
{
    std::lock_guard lock(stats_.textMutex);
    stats_.enabled.store(false, std::memory_order_relaxed);
    statsText_.reset();
    ++stats_.wanted;
}

void DeckLinkOverlayCompositor::prepare(int width, int height)
{
    {
        std::lock_guard lock(workerMutex_);
        targetWidth_ = width;
        targetHeight_ = height;
        preparedWidth_.store(width);
        preparedHeight_.store(height);
        // Pending is set even without a text change, so the worker's first pass draws the enabled
        // layers at the new size.
        redrawPending_ = true;
        if (!workerStarted_.load()) {
            // The thread is created only once; a later prepare() with another size just moves the
            // target and wakes it.
            worker_ = std::thread([this] { runWorker(); });
            workerStarted_.store(true);
        }
    }
    workerWake_.notify_all();
}

void DeckLinkOverlayCompositor::releaseCaches()
{
    {
        std::lock_guard lock(workerMutex_);
        // Zeroing the prepared size first makes workerDrawsAt false for every real size, so
        // waiting frames stop waiting and the worker's size check breaks its loop.
        targetWidth_ = targetHeight_ = 0;
        preparedWidth_.store(0);
        preparedHeight_.store(0);
    }
    // A frame waiting for the worker's drawing stops waiting (and lets go of what it holds).
    for (Layer* layer : {&watermark_, &stats_}) {
        { std::lock_guard lock(layer->mutex); }
        // Taking and dropping the mutex before notifying ensures a frame that tested its predicate
        // before the size was cleared is already blocked in wait_for and receives this wake.
        layer->handedOver.notify_all();
    }
    for (Layer* layer : {&watermark_, &stats_}) {
        // drawMutex first, then mutex, per the lock order; holding drawMutex keeps any redraw off
        // this layer while both caches wait for their readers to reach zero and are freed.
        std::lock_guard drawLock(layer->drawMutex);
        std::unique_lock lock(layer->mutex);
        layer->released.wait(lock, [&] { return layer->readers[0] == 0 && layer->readers[1] == 0; });
        for (int i = 0; i < 2; ++i) {
            layer->caches[i].release();
            layer->staleSince[i] = QRegion();
            layer->changedSince[i] = QRegion();
        }
        // With published back at 0 and wanted at least 1, hasCache reports false until the layer
        // is drawn again.
        layer->published = 0;
        layer->surface = QImage();
        layer->drawn = QRegion();
    }
}

void DeckLinkOverlayCompositor::waitForRedraws()
{
    std::unique_lock lock(workerMutex_);
    // Returns at once when no worker exists; otherwise the worker notifies workerIdle_ only after
    // a pass that ends with nothing pending.
    workerIdle_.wait(lock, [&] { return !workerStarted_.load() || (!redrawPending_ && !workerBusy_); });
}

void DeckLinkOverlayCompositor::compositeOntoUYVY(uint8_t* frame, int rowBytes, int width, int height)
{
    // The temporary blends the whole written frame and is destroyed at the end of the statement,
    // releasing its holds.
    FrameOverlays(*this, frame, rowBytes, width, height, FrameLayout::UYVY).blendRows(0, height);
}

void DeckLinkOverlayCompositor::compositeOntoV210(uint8_t* frame, int rowBytes, int width, int height)
{
    FrameOverlays(*this, frame, rowBytes, width, height, FrameLayout::V210).blendRows(0, height);
}

void DeckLinkOverlayCompositor::compositeStatsOntoUYVY(uint8_t* frame, int rowBytes, int width, int height)
{
    // With watermark false only the stats layer is held, so the watermark cache is never touched.
    FrameOverlays(*this, frame, rowBytes, width, height, FrameLayout::UYVY, false).blendRows(0, height);
}

DeckLinkOverlayCompositor::FrameOverlays::FrameOverlays(DeckLinkOverlayCompositor& overlays, uint8_t* frame,
                                                        int rowBytes, int width, int height, FrameLayout layout,
                                                        bool watermark)
    : overlays_(overlays), frame_(frame), rowBytes_(rowBytes), layout_(layout)
{
    // A layer that is off or has no usable drawing returns -1, which leaves its pointer null and
    // blendRows skips it.
    if (watermark) {
        watermarkIndex_ = overlays.holdNewest(LayerKind::Watermark, width, height);
        if (watermarkIndex_ >= 0)
            watermark_ = &overlays.watermark_.caches[watermarkIndex_];
    }
    statsIndex_ = overlays.holdNewest(LayerKind::Stats, width, height);
    if (statsIndex_ >= 0)
        stats_ = &overlays.stats_.caches[statsIndex_];
}

DeckLinkOverlayCompositor::FrameOverlays::~FrameOverlays()
{
    // Each index held in the constructor is released exactly once here, which is what lets
    // redrawLocked reuse that cache.
    if (watermarkIndex_ >= 0)
        release(overlays_.watermark_, watermarkIndex_);
    if (statsIndex_ >= 0)
        release(overlays_.stats_, statsIndex_);
}

void DeckLinkOverlayCompositor::FrameOverlays::blendRows(int firstRow, int endRow)
{
    // The watermark is blended before the panel, so the panel lands on top where they overlap.
    for (const DeckLinkOverlayCache* cache : {watermark_, stats_}) {
        if (!cache)
            continue;
        if (layout_ == FrameLayout::UYVY)
            cache->blendOntoUYVY(frame_, rowBytes_, firstRow, endRow);
        else
            cache->blendOntoV210(frame_, rowBytes_, firstRow, endRow);
    }
}

// Lets the row writer see which bands the blend will read back right after they are written.
bool DeckLinkOverlayCompositor::FrameOverlays::readsRows(int firstRow, int endRow) const
{
    for (const DeckLinkOverlayCache* cache : {watermark_, stats_}) {
        if (cache && cache->coversRows(firstRow, endRow))
            return true;
    }
    return false;
}

int DeckLinkOverlayCompositor::holdNewest(LayerKind kind, int width, int height)
{
    Layer& layer = this->layer(kind);
    if (!layer.enabled.load(std::memory_order_relaxed))
        return -1;
    const bool workerDraws = workerDrawsAt(width, height);
    {
        std::lock_guard lock(layer.mutex);
        const DeckLinkOverlayCache& cache = layer.caches[layer.front];
        // With a worker, an older drawing of this size is blended while the newest is being drawn.
        if (cache.isValidFor(width, height) && (layer.published == layer.wanted.load() || workerDraws)) {
            ++layer.readers[layer.front];
            return layer.front;
        }
    }
    // Text is drawn only on the worker and the main thread: Qt keeps font caches per thread, and a
    // streaming thread's would be cleaned up whenever it exits, after Qt at the end of the process.
    if (!isMainThread())
        return workerDraws ? awaitWorkerDrawing(layer, width, height) : -1;
    {
        std::lock_guard drawLock(layer.drawMutex);
        // redrawLocked returns early when the front cache already shows the newest texts at this
        // size.
        redrawLocked(kind, width, height);
    }
    std::lock_guard lock(layer.mutex);
    // A failed redraw (no surface or no stats text) leaves the front cache invalid, so the frame
    // goes without this layer.
    if (!layer.caches[layer.front].isValidFor(width, height))
        return -1;
    ++layer.readers[layer.front];
    return layer.front;
}

int DeckLinkOverlayCompositor::awaitWorkerDrawing(Layer& layer, int width, int height)
{
    requestRedraw();
    std::unique_lock lock(layer.mutex);
    // The wait ends early when the prepared size changes; the validity test after it covers a
    // timeout of the 200 ms wait.
    layer.handedOver.wait_for(lock, kWorkerDrawingWait, [&] {
        return layer.caches[layer.front].isValidFor(width, height) || !workerDrawsAt(width, height);
    });
    if (!layer.caches[layer.front].isValidFor(width, height))
        return -1;
    ++layer.readers[layer.front];
    return layer.front;
}

bool DeckLinkOverlayCompositor::workerDrawsAt(int width, int height) const
{
    return preparedWidth_.load(std::memory_order_relaxed) == width
        && preparedHeight_.load(std::memory_order_relaxed) == height;
}

void DeckLinkOverlayCompositor::release(Layer& layer, int index)
{
    bool last = false;
    {
        std::lock_guard lock(layer.mutex);
        // Waiters wait for a count of zero, so only the last reader's release needs to wake them.
        last = --layer.readers[index] == 0;
    }
    // Without a redraw waiting for this cache, nobody is woken.
    if (last)
        layer.released.notify_all();
}

void DeckLinkOverlayCompositor::waitUntilUnheld(Layer& layer, int index)
{
    std::unique_lock lock(layer.mutex);
    layer.released.wait(lock, [&] { return layer.readers[index] == 0; });
}

bool DeckLinkOverlayCompositor::hasWatermarkCache(int width, int height) const
{
    return hasCache(watermark_, width, height);
}

bool DeckLinkOverlayCompositor::hasStatsCache(int width, int height) const
{
    return hasCache(stats_, width, height);
}

bool DeckLinkOverlayCompositor::hasCache(const Layer& layer, int width, int height) const
{
    std::lock_guard lock(layer.mutex);
    return layer.published == layer.wanted.load() && layer.caches[layer.front].isValidFor(width, height);
}

void DeckLinkOverlayCompositor::redrawLocked(LayerKind kind, int width, int height)
{
    Layer& layer = this->layer(kind);
    uint64_t generation = 0;
    WatermarkRenderer::Texts texts;
    std::optional<QString> statsText;
    {
        std::lock_guard lock(layer.mutex);
        // Nothing is drawn when the front cache already shows the wanted generation at this size.
        if (layer.published == layer.wanted.load() && layer.caches[layer.front].isValidFor(width, height))
            return;
    }
    {
        std::lock_guard lock(layer.textMutex);
        // The generation is read with the texts under textMutex, so published names exactly what
        // was drawn; a setter after this bumps wanted again and the next pass redraws.
        generation = layer.wanted.load();
        if (kind == LayerKind::Watermark)
            texts = {wmDisplayName_.value_or(QString()), wmIpAddress_.value_or(QString()),
                     wmDateText_.value_or(QString()), wmTimeText_.value_or(QString()), wmRoomLine_.value_or(QString())};
        else
            statsText = statsText_;
    }
    const std::optional<Redrawn> redrawn =
        kind == LayerKind::Watermark ? drawWatermarkLocked(texts, width, height) : drawStatsLocked(statsText, width, height);
    // When nothing could be drawn, the front cache is invalidated once no frame holds it, so
    // frames stop blending the old drawing, such as a cleared stats text.
    if (!redrawn) {
        std::unique_lock lock(layer.mutex);
        layer.released.wait(lock, [&] { return layer.readers[layer.front] == 0; });
        layer.caches[layer.front].invalidate();
        return;
    }
    // Example: redraw A changes R1 and updates cache 1, leaving staleSince[0] = R1; redraw B
    // changes R2, so cache 0, updated last before A, receives R1 plus R2.
    for (int i = 0; i < 2; ++i) {
        layer.staleSince[i] += redrawn->stale;
        layer.changedSince[i] += redrawn->changed;
    }
    // front moves only under drawMutex, which the caller holds, so no frame takes up back; one that
    // took it up before the last hand-over is waited for (two redraws within one frame).
    const int back = 1 - layer.front;
    waitUntilUnheld(layer, back);
    layer.caches[back].update(layer.surface, layer.staleSince[back], layer.changedSince[back], redrawn->all);
    layer.staleSince[back] = QRegion();
    layer.changedSince[back] = QRegion();
    {
        std::lock_guard lock(layer.mutex);
        // front and published change together under mutex, so holdNewest never pairs a new cache
        // with an old generation.
        layer.front = back;
        layer.published = generation;
    }
    // Wakes frames in awaitWorkerDrawing waiting for a drawing of their size.
    layer.handedOver.notify_all();
}

std::optional<DeckLinkOverlayCompositor::Redrawn> DeckLinkOverlayCompositor::drawWatermarkLocked(
    const WatermarkRenderer::Texts& wanted, int width, int height)
{
    Layer& layer = watermark_;
    // A fresh surface is reported to wmSurface_ so it draws every text, not only the changed ones.
    const bool fresh = ensureSurface(layer, width, height);
    if (layer.surface.isNull())
        return std::nullopt;
    const WatermarkSurface::Redrawn redrawn = wmSurface_.update(layer.surface, wanted, width, height, fresh);
    layer.drawn = redrawn.all;
    return Redrawn{redrawn.stale, redrawn.changed, redrawn.all};
}

std::optional<DeckLinkOverlayCompositor::Redrawn> DeckLinkOverlayCompositor::drawStatsLocked(
    const std::optional<QString>& text, int width, int height)
{
    Layer& layer = stats_;
    if (!text)
        return std::nullopt;
    const bool fresh = ensureSurface(layer, width, height);
    if (layer.surface.isNull())
        return std::nullopt;
    // On a reused surface the old panel area is stale and is cleared before drawing; on a new one
    // everything is stale.
    const QRegion stale = fresh ? QRegion(layer.surface.rect()) : layer.drawn;
    if (!fresh)
        clearSurfacePixels(layer.surface, layer.drawn);
    QRegion drawn;
    {
        QPainter painter(&layer.surface);
        drawn = DeckLinkStatsPanel::draw(painter, *text, width, height);
    }
    // Clipped to the surface, since the returned drawn region is not assumed to stay inside it.
    layer.drawn = drawn & layer.surface.rect();
    return Redrawn{stale, layer.drawn, layer.drawn};
}

bool DeckLinkOverlayCompositor::ensureSurface(Layer& layer, int width, int height)
{
    // A null surface has zero size, so a failed allocation is tried again on the next call at a
    // real size.
    if (layer.surface.width() == width && layer.surface.height() == height)
        return false;
    layer.surface = createDrawingSurface(width, height);
    layer.drawn = QRegion();
    return true;
}

void DeckLinkOverlayCompositor::requestRedraw()
{
    // Before prepare() there is no worker, so setters only bump wanted and main-thread frames draw
    // on demand.
    if (!workerStarted_.load())
        return;
    {
        std::lock_guard lock(workerMutex_);
        redrawPending_ = true;
    }
    workerWake_.notify_all();
}

void DeckLinkOverlayCompositor::runWorker()
{
    std::unique_lock lock(workerMutex_);
    for (;;) {
        workerWake_.wait(lock, [&] { return stopWorker_ || redrawPending_; });
        if (stopWorker_)
            return;
        redrawPending_ = false;
        workerBusy_ = true;
        const int width = targetWidth_;
        const int height = targetHeight_;
        // Drawing happens without workerMutex_, so setters and frames can set redrawPending_
        // meanwhile and the loop runs another pass.
        lock.unlock();
        if (width > 0 && height > 0) {
            for (LayerKind kind : {LayerKind::Watermark, LayerKind::Stats}) {
                Layer& layer = this->layer(kind);
                if (!layer.enabled.load(std::memory_order_relaxed))
                    continue;
                std::lock_guard drawLock(layer.drawMutex);
                // Checked under drawMutex, which releaseCaches also takes, so a release either
                // breaks this pass or waits for this layer's redraw to finish.
                if (preparedWidth_.load() != width || preparedHeight_.load() != height)
                    break; // released or prepared again meanwhile
                redrawLocked(kind, width, height);
            }
        }
        lock.lock();
        // Once idle, after the overlays that are on, which the first frame may be waiting for.
        if (!fontsWarm_ && !redrawPending_ && !stopWorker_ && width > 0 && height > 0) {
            fontsWarm_ = true;
            lock.unlock();
            warmUpFonts(width, height);
            lock.lock();
        }
        workerBusy_ = false;
        // Idle waiters are woken only when no request arrived during the pass.
        if (!redrawPending_)
            workerIdle_.notify_all();
    }
}

void DeckLinkOverlayCompositor::warmUpFonts(int width, int height)
{
    // The first text drawn loads the font files and fills the glyph caches: done here once, with
    // every glyph the overlays show, at the sizes this output draws them.
    QImage scratch = createDrawingSurface(width, height);
    if (scratch.isNull())
        return;
    const QString glyphs = QStringLiteral("0123456789:-./ UTC");
    QPainter painter(&scratch);
    // The scratch image is discarded; only the font loading and glyph caching on this thread are
    // kept.
    WatermarkRenderer::renderTexts(painter, width, height, {glyphs, glyphs, glyphs, glyphs, glyphs});
    DeckLinkStatsPanel::draw(painter, QStringLiteral("Stream Stats\n") + glyphs + QStringLiteral("\n\nOutput\n") + glyphs,
                             width, height);
}

