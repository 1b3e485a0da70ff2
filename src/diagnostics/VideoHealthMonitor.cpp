/*
 * Watches a video track for a black picture. Attached to the track as a renderer, it measures at
 * most one frame per check interval, averaging the luma of nine patches on a 3x3 grid. Each result
 * is posted to the main thread, where streak counters decide what to log. start() and stop()
 * attach and detach the monitor; a generation counter bumped on each start discards results posted
 * for an earlier track. The streak and heartbeat counters change only in evaluateBrightness on the
 * main thread, and the atomic last-check time lets one frame-delivering call through per interval.
 */
#include "diagnostics/VideoHealthMonitor.h"

#include "diagnostics/FileLogger.h"
#include "diagnostics/MainThread.h"
#include "platform/rtc/RTCPixelBuffer.h"
#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoFrameBuffer.h"
#include "platform/rtc/RTCVideoTrack.h"

#include <algorithm>
#include <cmath>

namespace {

// Caps each patch at 50x50 samples whatever the frame size.
constexpr int64_t kMaxPatchHalfSize = 25;
constexpr int64_t kCheckSeconds = VideoHealthMonitor::kCheckInterval.count();

// The nine patches of a width x height plane; sample(row, column) gives one 8-bit luma value.
template <typename Sample>
VideoHealthMonitor::LumaMeasurement samplePatches(int64_t width, int64_t height, Sample sample)
{
    VideoHealthMonitor::LumaMeasurement result;
    if (width < 1 || height < 1)
        return result;
    // The half-size is an eighth of the shorter side, capped at 25. For 1920x1080 that is 1080/8 =
    // 135, capped to 25. Below 8 pixels on a side it is 0, so every patch is empty.
    const int64_t h = std::min(std::min(width, height) / 8, kMaxPatchHalfSize);
    uint64_t total = 0;
    uint64_t count = 0;
    double brightest = -1;
    for (int64_t r = 0; r < 3; ++r) {
        // Patch centres sit at 1/6, 3/6 and 5/6 of each side: for a height of 1080 that is 180,
        // 540 and 900.
        const int64_t cy = (2 * r + 1) * height / 6;
        const int64_t top = std::max<int64_t>(cy - h, 0);
        const int64_t bottom = std::min(cy + h, height);
        for (int64_t c = 0; c < 3; ++c) {
            const int64_t cx = (2 * c + 1) * width / 6;
            const int64_t left = std::max<int64_t>(cx - h, 0);
            const int64_t right = std::min(cx + h, width);
            uint64_t patchSum = 0;
            for (int64_t y = top; y < bottom; ++y) {
                for (int64_t x = left; x < right; ++x)
                    patchSum += sample(y, x);
            }
            const int64_t patchCount = std::max<int64_t>(bottom - top, 0) * std::max<int64_t>(right - left, 0);
            // Empty patches do not count toward the brightest value. If every patch is empty,
            // count stays 0 and the default, invalid result is returned.
            if (patchCount > 0)
                brightest = std::max(brightest, double(patchSum) / double(patchCount));
            total += patchSum;
            count += uint64_t(patchCount);
        }
    }
    if (count == 0)
        return result;
    result.average = double(total) / double(count);
    result.brightest = brightest;
    return result;
}

VideoHealthMonitor::LumaMeasurement sample8Bit(int width, int height, const uint8_t* plane, int stride)
{
    if (!plane)
        return {};
    // Rows are addressed through the stride because a row may hold more bytes than the width.
    return samplePatches(width, height, [plane, stride](int64_t y, int64_t x) { return plane[y * stride + x]; });
}

// Little-endian 16-bit samples with the value in the upper bits: the high byte is the 8-bit value.
VideoHealthMonitor::LumaMeasurement sample16Bit(int width, int height, const uint8_t* plane, int stride)
{
    if (!plane)
        return {};
    return samplePatches(width, height, [plane, stride](int64_t y, int64_t x) {
        const uint8_t* p = plane + y * stride + x * 2;
        // Builds the little-endian sample and keeps its high byte: bytes 0x40 and 0xC8 give
        // 0xC840, and 0xC840 >> 8 = 0xC8 = 200.
        return uint8_t((unsigned(p[0]) | unsigned(p[1]) << 8) >> 8);
    });
}

} // namespace

VideoHealthMonitor::VideoHealthMonitor(MonotonicClock clock)
    : clock_(std::move(clock))
{
}

VideoHealthMonitor::~VideoHealthMonitor()
{
    // Before anything of this object goes: no frame may be in flight while it is torn down.
    detachFromAllTracks();
}

void VideoHealthMonitor::start(const std::shared_ptr<RTCVideoTrack>& track)
{
    // Detaches from any earlier track first, so at most one track feeds this monitor.
    stop();
    consecutiveBlackChecks_ = 0;
    heartbeatCounter_ = 0;
    isCurrentlyBlack_ = false;
    // Results already posted for the earlier track now carry a stale generation and are dropped on
    // arrival.
    generation_.fetch_add(1, std::memory_order_acq_rel);
    // The next frame delivered is measured at once, without waiting a full interval.
    lastCheckNs_.store(kNeverChecked, std::memory_order_release);
    videoTrack_ = track;
    if (track)
        track->addRenderer(this);
    logInfo(QStringLiteral("Video brightness monitor started"));
}

void VideoHealthMonitor::stop()
{
    // The track is held weakly; if it is already gone, nothing is removed and nothing is logged.
    if (const std::shared_ptr<RTCVideoTrack> track = videoTrack_.lock()) {
        track->removeRenderer(this);
        logInfo(QStringLiteral("Video brightness monitor stopped"));
    }
    videoTrack_.reset();
}

// Size changes are ignored because each frame is measured with its own buffer's dimensions.
void VideoHealthMonitor::setSize(int, int)
{
}

void VideoHealthMonitor::renderFrame(const RTCVideoFrame& frame)
{
    const int64_t now = clock_().count();
    int64_t last = lastCheckNs_.load(std::memory_order_acquire);
    constexpr int64_t interval = std::chrono::nanoseconds(kCheckInterval).count();
    // A cheap check before the exchange: frames inside the interval return without touching the
    // buffer.
    if (last != kNeverChecked && now - last < interval)
        return;
    // Only the caller whose exchange succeeds goes on; a concurrent caller sees the changed time
    // and returns. The interval is used up even when the frame turns out to have no buffer or
    // gives no valid measurement.
    if (!lastCheckNs_.compare_exchange_strong(last, now, std::memory_order_acq_rel))
        return;
    if (!frame.buffer())
        return;
    // The generation is read before measuring and compared again on the main thread.
    const uint64_t generation = generation_.load(std::memory_order_acquire);
    const LumaMeasurement luma = measureLuma(*frame.buffer());
    if (!luma.isValid())
        return;
    // Removing this renderer waits for this call, so the object is alive while the guard is made.
    postToMain(this, [this, generation, luma] {
        if (generation_.load(std::memory_order_acquire) == generation)
            evaluateBrightness(luma.average, luma.brightest);
    });
}

VideoHealthMonitor::LumaMeasurement VideoHealthMonitor::measureLuma(const RTCVideoFrameBuffer& buffer)
{
    // I420 buffers and pixel buffers are read directly from their luma plane; any other buffer is
    // converted to I420 first.
    if (const auto* i420 = dynamic_cast<const RTCI420Buffer*>(&buffer))
        return sample8Bit(i420->width(), i420->height(), i420->dataY(), i420->strideY());
    if (const auto* pixels = dynamic_cast<const RTCPixelBuffer*>(&buffer)) {
        const uint8_t* luma = pixels->baseAddressOfPlane(0);
        const int stride = pixels->bytesPerRowOfPlane(0);
        return pixels->is10Bit() ? sample16Bit(pixels->width(), pixels->height(), luma, stride)
                                 : sample8Bit(pixels->width(), pixels->height(), luma, stride);
    }
    // A failed conversion returns an invalid measurement, so the frame is skipped.
    const std::shared_ptr<const RTCI420Buffer> converted = buffer.toI420();
    if (!converted)
        return {};
    return sample8Bit(converted->width(), converted->height(), converted->dataY(), converted->strideY());
}

void VideoHealthMonitor::evaluateBrightness(double average, double brightest)
{
    ++heartbeatCounter_;
    const QString a = QString::number(std::llround(average));
    const QString b = QString::number(std::llround(brightest));
    // The decision rests on the brightest patch, not the average, so a dark frame with one lit
    // region is not black.
    if (brightest < kBlackThreshold) {
        // The streak length times the check interval gives the seconds reported: 3 checks at a 2 s
        // interval read as 6 s.
        const int64_t n = ++consecutiveBlackChecks_;
        const QString s = QString::number(n * kCheckSeconds);
        if (isCurrentlyBlack_) {
            logWarning(QStringLiteral("Video still black — brightest region ") + b + QStringLiteral("/255, avg ") + a
                       + QStringLiteral("/255 (") + s + QStringLiteral("s)"));
        } else if (n >= kConfirmAfterChecks) {
            isCurrentlyBlack_ = true;
            logWarning(QStringLiteral("Video confirmed black for ") + s + QStringLiteral("s — brightest region ") + b
                       + QStringLiteral("/255"));
        } else {
            logWarning(QStringLiteral("Video appears black — brightest region ") + b + QStringLiteral("/255, avg ") + a
                       + QStringLiteral("/255 (") + s + QStringLiteral("s)"));
        }
        return;
    }
    // Recovery is logged only when a black streak was running.
    if (consecutiveBlackChecks_ >= 1) {
        logSuccess(QStringLiteral("Video no longer black — brightest region ") + b + QStringLiteral("/255 (was black for ")
                   + QString::number(consecutiveBlackChecks_ * kCheckSeconds) + QStringLiteral("s)"));
    }
    consecutiveBlackChecks_ = 0;
    isCurrentlyBlack_ = false;
    // The heartbeat counter also advances on black checks, so the first good check after a long
    // streak can log the heartbeat at once.
    if (heartbeatCounter_ >= kHeartbeatEveryN) {
        heartbeatCounter_ = 0;
        logInfo(QStringLiteral("Video brightness OK — brightest region ") + b + QStringLiteral("/255, avg ") + a
                + QStringLiteral("/255"));
    }
}
