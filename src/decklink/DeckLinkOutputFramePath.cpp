// DeckLinkOutputManager: the live frame path on the render thread: frame-rate detection, the
// pending automatic output, preroll, the full-buffer drop, scheduling and its diagnostics.

#include "decklink/DeckLinkOutputManager.h"

#include "decklink/DeckLinkAudioDevice.h"
#include "diagnostics/MainThread.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

// The newest scheduling durations kept for the 300-frame diagnostics.
constexpr size_t kMaxScheduleTimings = 600;
// writeDiagnostics runs when the count of successfully scheduled frames reaches a multiple of
// this.
constexpr uint64_t kDiagnosticsInterval = 300;

// Log texts that differ between the 8-bit and 10-bit paths; the prefixes are completed by counts
// appended at the call sites.
struct PathTexts {
    const char* switchLine;
    const char* dropPrefix;
    const char* failurePrefix;
    const char* audioEnabled;
    const char* audioDisabled;
    const char* prerollSuffix;
    const char* diagnosticsPrefix;
};

constexpr PathTexts kEightBitTexts{
    "DeckLink: Switching from slate to live frames",
    "DeckLink: Frame dropped (buffered ",
    "DeckLink: scheduleFrame FAILED (total fails: ",
    "DeckLink: First live frame — audio enabled",
    "DeckLink: First live frame — audio disabled by user setting",
    " preroll frames",
    "DeckLink: scheduled ",
};

constexpr PathTexts kTenBitTexts{
    "DeckLink: Switching from slate to live 10-bit frames",
    "DeckLink: 10-bit frame dropped (buffered ",
    "DeckLink: scheduleFrame (10-bit) FAILED (total fails: ",
    "DeckLink: First live 10-bit frame — audio enabled",
    "DeckLink: First live 10-bit frame — audio disabled by user setting",
    " preroll 10-bit frames",
    "DeckLink: (10-bit) scheduled ",
};

// Fixed-point text with the given number of decimals, e.g. fixed(23.976, 2) gives "23.98".
QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

// The rates snapFrameRate may return; each row is read for its fps, a tolerance window and an NTSC
// bias subtracted from the distance.
const std::array<DeckLinkOutputManager::StandardRate, 10> DeckLinkOutputManager::standardRates{{
    {23.976, 1.0, 0.012},
    {24.0, 1.0, 0.0},
    {25.0, 1.0, 0.0},
    {29.97, 1.0, 0.012},
    {30.0, 1.0, 0.0},
    {47.952, 1.0, 0.012},
    {48.0, 1.0, 0.0},
    {50.0, 1.0, 0.0},
    {59.94, 1.0, 0.012},
    {60.0, 1.0, 0.0},
}};

// Picks the standard rate within tolerance with the lowest bias-adjusted score, or else the
// nearest standard rate.
double DeckLinkOutputManager::snapFrameRate(double measured)
{
    // Anything above 60 is treated as 60, e.g. a measured 75 fps is snapped as if it were 60.
    const double rate = measured > 60.0 ? 60.0 : measured;
    double best = std::numeric_limits<double>::max();
    double result = rate;
    for (const StandardRate& row : standardRates) {
        const double distance = std::abs(rate - row.fps);
        if (distance < row.tolerance) {
            const double score = std::max(distance - row.ntscBias, 0.0);
            // Strict comparison: on equal scores the earlier row in the table keeps the result.
            if (score < best) {
                best = score;
                result = row.fps;
            }
        }
    }
    // No row matched its tolerance, so fall back to the row at the smallest plain distance.
    if (best == std::numeric_limits<double>::max()) {
        double nearest = std::numeric_limits<double>::max();
        for (const StandardRate& row : standardRates) {
            const double distance = std::abs(rate - row.fps);
            if (row.fps <= 60.01 && distance < nearest) {
                nearest = distance;
                result = row.fps;
            }
        }
    }
    return result;
}

// Clears every detection result and sample under the lock; with rateLocked_ false, the next
// updateDetectedFormat calls measure the rate again from the start.
void DeckLinkOutputManager::resetDetection()
{
    std::lock_guard lock(stateMutex_);
    frameRateSamples_.clear();
    lastFrameTime_ = 0;
    arrivalFrameCount_ = 0;
    detectedFrameRate_ = 0;
    detectedWidth_ = 0;
    detectedHeight_ = 0;
    prerollCount_ = 0;
    rateLocked_ = false;
    detectedIs10Bit_ = false;
    detectedPixelFormat_.clear();
    // Colour falls back to Rec.709 SDR until setDetectedColor reports otherwise.
    detectedColorPrimaries_ = DeckLinkColorPrimariesRec709;
    detectedTransferFunction_ = DeckLinkTransferFunctionSDR;
}

void DeckLinkOutputManager::setDetectedColor(DeckLinkColorPrimaries primaries, DeckLinkTransferFunction transfer,
    const QString& pixelFormat)
{
    detectedColorPrimaries_ = primaries;
    detectedTransferFunction_ = transfer;
    std::lock_guard lock(stateMutex_);
    // The string is assigned only when it differs.
    if (detectedPixelFormat_ != pixelFormat)
        detectedPixelFormat_ = pixelFormat;
}

void DeckLinkOutputManager::updateDetectedFormat(int width, int height, bool is10Bit)
{
    detectedWidth_ = width;
    detectedHeight_ = height;
    // The 10-bit flag is sticky: once set it stays until resetDetection.
    if (is10Bit)
        detectedIs10Bit_ = true;

    double rawRate = 0;
    double snapped = 0;
    size_t samples = 0;
    int skipped = 0;
    std::optional<int64_t> pending;
    uint64_t pendingGeneration = 0;
    {
        std::lock_guard lock(stateMutex_);
        // After locking, the rate stays fixed and no further samples are taken until
        // resetDetection.
        if (rateLocked_)
            return;
        ++arrivalFrameCount_;
        const double now = nowSeconds();
        // The first frameSkipCount_ arrivals only record a timestamp, so the first interval is
        // measured from the last skipped frame.
        if (arrivalFrameCount_ <= frameSkipCount_) {
            lastFrameTime_ = now;
            return;
        }
        // lastFrameTime_ is 0 after a reset, so no interval is taken from that state; intervals
        // outside 1 ms to 1 s are discarded.
        if (lastFrameTime_ > 0) {
            const double interval = now - lastFrameTime_;
            if (interval > 0.001 && interval < 1.0)
                frameRateSamples_.push_back(interval);
        }
        lastFrameTime_ = now;
        if (frameRateSamples_.size() < size_t(frameRateSampleCount_))
            return;

        std::vector<double> sorted = frameRateSamples_;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        // Example: 60 samples gives trim 9 and index 9 + 42 / 2 = 30; a median interval of 0.04 s
        // gives a raw rate of 25 fps.
        const size_t trim = n * 15 / 100;
        const double median = sorted[trim + (n - 2 * trim) / 2];
        rawRate = 1.0 / median;
        snapped = snapFrameRate(rawRate);
        detectedFrameRate_ = snapped;
        rateLocked_ = true;
        samples = n;
        skipped = frameSkipCount_;
        frameRateSamples_.clear();
        // The pending index is taken and cleared under the same lock that set the lock flag, so
        // shouldSkipFrame stops skipping frames once this block ends.
        pending = pendingAutoDeviceIndex_;
        pendingGeneration = outputGeneration_; // a stop in between moved it on, so the hop does nothing
        pendingAutoDeviceIndex_.reset();
    }

    // Logging and posting happen after the lock is released.
    info(QStringLiteral("DeckLink: Frame rate locked — %1x%2 @ %3fps (raw median: %4fps, %5 samples after skipping %6)")
             .arg(width)
             .arg(height)
             .arg(fixed(snapped, 2), fixed(rawRate, 2))
             .arg(samples)
             .arg(skipped));
    if (pending)
        postPendingAutoOutput(*pending, pendingGeneration);
}

void DeckLinkOutputManager::executePendingAutoOutput(uint64_t outputGeneration)
{
    // Only the output the hop was posted for, still running; it is on the same device, whose raw
    // index may have moved since.
    if (!isRunning_ || outputGeneration_ != outputGeneration)
        return;
    // The delegate hears of a state change only when startAutoOutput succeeds.
    if (startAutoOutput(selectedDeviceIndex_)) {
        if (auto delegate = this->delegate())
            delegate->deckLinkManagerStateChanged();
    }
}

// Frames are not scheduled while output is stopped or while an automatic output waits for the rate
// to lock.
bool DeckLinkOutputManager::shouldSkipFrame()
{
    if (!isRunning_)
        return true;
    std::lock_guard lock(stateMutex_);
    return pendingAutoDeviceIndex_.has_value();
}

void DeckLinkOutputManager::stopSlateFromRenderThread()
{
    uint64_t generation = 0;
    {
        std::lock_guard lock(stateMutex_);
        // Clearing the flag and bumping the generation under the lock lets only one caller log and
        // post the timer removal.
        if (!isSlateActive_)
            return;
        isSlateActive_ = false;
        generation = ++slateGeneration_;
    }
    info(QStringLiteral("DeckLink: Slate stopped"));
    // The timer belongs to the main thread; its ticks already do nothing for an inactive slate.
    std::weak_ptr<DeckLinkOutputManager> weakSelf = weak_from_this();
    // The posted task does nothing if the manager is gone, or if slateGeneration_ has moved on
    // since this stop.
    postToMain([weakSelf, generation] {
        if (auto self = weakSelf.lock(); self && self->slateGeneration_ == generation) {
            delete self->slateTimer_;
            self->slateTimer_ = nullptr;
        }
    });
}

// Returns true to drop a frame when preroll is done and the device already buffers more than level
// frames.
bool DeckLinkOutputManager::dropForFullBuffer(FramePath path, int level)
{
    // No drops during preroll, so the buffer can fill to the level that starts playback.
    if (prerollCount_ < level)
        return false;
    const uint32_t buffered = bridge_->bufferedVideoFrameCount();
    if (buffered <= uint32_t(level))
        return false;
    const uint64_t dropped = ++framesDropped_;
    // Logs the 1st, 51st, 101st and every later 50th drop; e.g. level 3 with 4 buffered drops and
    // logs "buffered 4 > max 3".
    if ((dropped - 1) % 50 == 0) {
        const PathTexts& texts = path == FramePath::TenBit ? kTenBitTexts : kEightBitTexts;
        log(LogLevel::Warning, QString::fromUtf8(texts.dropPrefix)
                + QStringLiteral("%1 > max %2), total drops: %3").arg(buffered).arg(level).arg(dropped));
    }
    return true;
}

void DeckLinkOutputManager::scheduleFrame8Bit(const uint8_t* yPlane, int32_t yStride, const uint8_t* uPlane,
    int32_t uStride, const uint8_t* vPlane, int32_t vStride, int32_t width, int32_t height)
{
    if (shouldSkipFrame())
        return;
    // The first live frame stops the slate before it is scheduled.
    if (isSlateActive_) {
        stopSlateFromRenderThread();
        info(QString::fromUtf8(kEightBitTexts.switchLine));
    }
    const int level = outputBufferLevelFrames(outputBufferLevel());
    if (dropForFullBuffer(FramePath::EightBit, level))
        return;
    const double start = nowSeconds();
    const bool scheduled = bridge_->scheduleFrameWithI420Data(yPlane, yStride, uPlane, uStride, vPlane, vStride, width, height);
    // The scheduling call is timed in milliseconds for the diagnostics.
    afterScheduled(FramePath::EightBit, scheduled, (nowSeconds() - start) * 1000.0, level);
}

void DeckLinkOutputManager::scheduleFrame10Bit(const P010Picture& pixelBuffer, int32_t width, int32_t height,
    DeckLinkColorPrimaries colorPrimaries, DeckLinkTransferFunction transferFunction)
{
    if (shouldSkipFrame())
        return;
    // A PQ or HLG frame may be refused by a device without HDR: such a frame leaves the slate up,
    // so the slate stops only once one was really scheduled.
    const bool hdr = isHDRTransferFunction(transferFunction);
    if (isSlateActive_ && !hdr) {
        stopSlateFromRenderThread();
        info(QString::fromUtf8(kTenBitTexts.switchLine));
    }
    const int level = outputBufferLevelFrames(outputBufferLevel());
    if (dropForFullBuffer(FramePath::TenBit, level))
        return;
    const double start = nowSeconds();
    const bool scheduled = bridge_->scheduleFrameWithPixelBuffer(pixelBuffer, width, height, colorPrimaries, transferFunction);
    const double durationMs = (nowSeconds() - start) * 1000.0;
    // An HDR frame stops the slate only after the device accepted it.
    if (scheduled && hdr && isSlateActive_) {
        stopSlateFromRenderThread();
        info(QString::fromUtf8(kTenBitTexts.switchLine));
    }
    afterScheduled(FramePath::TenBit, scheduled, durationMs, level);
}

// Records the schedule timing, counts failures or successes, starts playback once preroll reaches
// level and writes periodic diagnostics.
void DeckLinkOutputManager::afterScheduled(FramePath path, bool scheduled, double durationMs, int level)
{
    const PathTexts& texts = path == FramePath::TenBit ? kTenBitTexts : kEightBitTexts;
    {
        std::lock_guard lock(stateMutex_);
        scheduleTimings_.push_back(durationMs);
        // Only the newest kMaxScheduleTimings durations are kept between diagnostics.
        if (scheduleTimings_.size() > kMaxScheduleTimings)
            scheduleTimings_.pop_front();
    }
    if (!scheduled) {
        const uint64_t failures = ++scheduleFailCount_;
        // Failures 1 to 5 are logged, then every 50th.
        if (failures < 6 || failures % 50 == 0) {
            log(LogLevel::Warning, QString::fromUtf8(texts.failurePrefix)
                    + QStringLiteral("%1, scheduleTime: %2ms)").arg(failures).arg(fixed(durationMs, 1)));
        }
        // On the third failure, counted across both paths, a 10-bit failure also copies the
        // bridge's last diagnostic output line by line into the log.
        if (path == FramePath::TenBit && failures == 3) {
            if (const std::optional<QString> diagnostics = bridge_->lastDiagnosticOutput()) {
                for (const QString& line : diagnostics->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                    info(line);
            }
        }
    } else {
        ++framesScheduled_;
        bool wasLive = false;
        // compare_exchange lets only the first successful frame after liveFrameReceived_ was false
        // run firstLiveFrame.
        if (liveFrameReceived_.compare_exchange_strong(wasLive, true))
            firstLiveFrame(path);
        // Equality rather than >= starts playback once, when the count passes level; later frames
        // only keep counting.
        if (++prerollCount_ == level) {
            bridge_->startScheduledPlayback();
            info(QStringLiteral("DeckLink: Playback started after %1").arg(level) + QString::fromUtf8(texts.prerollSuffix));
        }
    }
    const uint64_t total = framesScheduled_;
    // Failures do not advance framesScheduled_, so diagnostics follow successful frames only.
    if (total != 0 && total % kDiagnosticsInterval == 0)
        writeDiagnostics(path);
}

void DeckLinkOutputManager::firstLiveFrame(FramePath path)
{
    const PathTexts& texts = path == FramePath::TenBit ? kTenBitTexts : kEightBitTexts;
    // The audio timestamp is resynced only when playback has already started.
    if (bridge_->isPlaybackStarted())
        bridge_->syncAudioTimestampToVideo();
    // With audio disabled by the user, no audio output or watchdog is started.
    if (!audioOutputEnabled_) {
        info(QString::fromUtf8(texts.audioDisabled));
        return;
    }
    audioDevice_->setDeckLinkOutputEnabled(true);
    // The watchdog's timer lives on the main thread, for the output running now.
    const uint64_t generation = outputGeneration_;
    std::weak_ptr<DeckLinkOutputManager> weakSelf = weak_from_this();
    // The watchdog starts on the main thread only if the same output is still running with audio
    // still enabled when the task runs.
    postToMain([weakSelf, generation] {
        if (auto self = weakSelf.lock(); self && self->isRunning_ && self->outputGeneration_ == generation
            && self->audioOutputEnabled_)
            self->startAudioWatchdog();
    });
    info(QString::fromUtf8(texts.audioEnabled));
}

void DeckLinkOutputManager::writeDiagnostics(FramePath path)
{
    const PathTexts& texts = path == FramePath::TenBit ? kTenBitTexts : kEightBitTexts;
    const uint32_t buffered = bridge_->bufferedVideoFrameCount();
    std::vector<double> timings;
    {
        std::lock_guard lock(stateMutex_);
        // The timings are moved out under the lock, so each report covers the frames since the
        // previous report, up to the newest 600.
        timings.assign(scheduleTimings_.begin(), scheduleTimings_.end());
        scheduleTimings_.clear();
    }
    QString timing;
    if (!timings.empty()) {
        const size_t n = timings.size();
        const double mean = std::accumulate(timings.begin(), timings.end(), 0.0) / double(n);
        std::sort(timings.begin(), timings.end());
        // Example: with 300 timings, p50 is element 150 and p99 is element 297 of the sorted list,
        // and max is the last one.
        const double p50 = timings[n / 2];
        const double p99 = timings[std::min(size_t(double(n) * 0.99), n - 1)];
        timing = QStringLiteral(" — schedule avg %1ms p50 %2ms p99 %3ms max %4ms")
                     .arg(fixed(mean, 2), fixed(p50, 2), fixed(p99, 2), fixed(timings.back(), 2));
    }
    // The counters are read one by one, so they may come from slightly different moments.
    info(QString::fromUtf8(texts.diagnosticsPrefix)
        + QStringLiteral("%1 completed %2 dropped %3 failed %4 buffered %5")
              .arg(framesScheduled_.load())
              .arg(framesCompleted_.load())
              .arg(framesDropped_.load())
              .arg(scheduleFailCount_.load())
              .arg(buffered)
        + timing);
    // A second line reports the bridge's audio writes, failures and drift.
    const DeckLinkAudioStats audio = bridge_->audioStats();
    info(QStringLiteral("DeckLink audio: writes %1 fails %2 drift %3ms").arg(audio.writes).arg(audio.fails).arg(fixed(audio.driftMs, 1)));
}
