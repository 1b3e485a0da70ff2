/*
 * Every frame from the track passes through renderFrame. Its timing counters and log texts are
 * built under countersMutex_, and logging and frame scheduling happen after the lock is released.
 * The manager always receives the frame's size and depth, and also its colour when the buffer is
 * an RTCPixelBuffer. Only a running output receives the picture, either as P010 planes or as I420
 * from toI420. attach resets the counters and the manager's detection, so statistics and warnings
 * start fresh for each track.
 */
#include "decklink/DeckLinkRenderer.h"

#include "decklink/DeckLinkOutputManager.h"
#include "decklink/DeckLinkPictureConverter.h"
#include "platform/rtc/RTCPixelBuffer.h"
#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoTrack.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <tuple>

namespace {

// Expected interval before the stream's rate is known.
constexpr double kDefaultExpectedMs = 42.0;
// A gap counts as a stutter when it exceeds 2.5 times the expected interval. At 30 fps the
// expected interval is 33.3 ms, so gaps above 83.3 ms count; before the rate is known, gaps above
// 105 ms count.
constexpr double kStutterFactor = 2.5;
// Frames after an attach that warn about a 10-bit stream on an 8-bit output.
constexpr uint64_t kFallbackWarnings = 3;

// With an interval of 300, statistics lines fall on frames 1, 30, 60, 300, 600 and so on.
bool isStatisticsFrame(uint64_t frame, uint64_t interval)
{
    return frame == 1 || frame == 30 || frame == 60 || frame % interval == 0;
}

// The picture points into the buffer's two planes as 16-bit samples; nothing is copied.
P010Picture p010Of(const RTCPixelBuffer& buffer)
{
    P010Picture picture;
    picture.luma = reinterpret_cast<const uint16_t*>(buffer.baseAddressOfPlane(0));
    picture.lumaStride = buffer.bytesPerRowOfPlane(0);
    picture.chroma = reinterpret_cast<const uint16_t*>(buffer.baseAddressOfPlane(1));
    picture.chromaStride = buffer.bytesPerRowOfPlane(1);
    picture.width = buffer.width();
    picture.height = buffer.height();
    picture.fullRange = buffer.isFullRange();
    return picture;
}

} // namespace

// A null manager falls back to the shared manager.
DeckLinkRenderer::DeckLinkRenderer(std::shared_ptr<DeckLinkOutputManager> manager, MonotonicClock clock)
    : manager_(manager ? std::move(manager) : DeckLinkOutputManager::shared())
    , clock_(clock ? std::move(clock) : steadyMonotonicClock())
{
}

DeckLinkRenderer::~DeckLinkRenderer()
{
    // Detaching unregisters this renderer from a track that is still alive before the renderer is
    // destroyed.
    detachFromAllTracks();
}

void DeckLinkRenderer::log(const QString& text) const
{
    manager_->log(LogLevel::Info, text);
}

void DeckLinkRenderer::attach(const std::shared_ptr<RTCVideoTrack>& track)
{
    if (!track)
        return;
    if (isAttached_ && videoTrack_.lock() == track)
        return;
    // Unregisters from any previous track before registering with the new one.
    detach();
    videoTrack_ = track;
    track->addRenderer(this);
    isAttached_ = true;
    {
        std::lock_guard lock(countersMutex_);
        frameCount_ = 0;
        lastRenderNs_ = 0;
        stutterCount_ = 0;
        maxGapMs_ = 0;
        recentIntervals_.clear();
        logged10BitDetection_ = false;
    }
    // Detection is reset so the new track's format is learned afresh.
    manager_->resetDetection();
    log(QStringLiteral("DeckLink renderer attached to video track (track id: ") + track->trackId() + QStringLiteral(")"));
}

void DeckLinkRenderer::detach()
{
    if (isAttached_) {
        if (std::shared_ptr<RTCVideoTrack> track = videoTrack_.lock())
            track->removeRenderer(this);
        log(QStringLiteral("DeckLink renderer detached from video track"));
    }
    // Both are cleared even when nothing was attached, so detach can be called repeatedly.
    isAttached_ = false;
    videoTrack_.reset();
}

void DeckLinkRenderer::setSize(int, int)
{
}

void DeckLinkRenderer::renderFrame(const RTCVideoFrame& frame)
{
    // Arrival time in clock ticks, treated as nanoseconds: dividing a difference by 1e6 gives
    // milliseconds.
    const int64_t now = clock_().count();
    const double detectedRate = manager_->detectedFrameRate();
    const std::shared_ptr<const RTCPixelBuffer> pixelBuffer =
        std::dynamic_pointer_cast<const RTCPixelBuffer>(frame.buffer());
    const bool is10Bit = pixelBuffer && pixelBuffer->is10Bit();
    const int width = frame.width();
    const int height = frame.height();

    uint64_t frameNumber = 0;
    QString stutterLine;
    QString statisticsSuffix;
    bool statistics = false;
    bool logPassthrough = false;
    {
        std::lock_guard lock(countersMutex_);
        frameNumber = ++frameCount_;
        // A lastRenderNs_ of 0 means there is no previous frame, so the first frame after attach
        // records no gap.
        if (lastRenderNs_ > 0) {
            const double gap = double(now - lastRenderNs_) / 1e6;
            // Emptied at every statistics line, so it never holds more than diagInterval_ entries.
            recentIntervals_.push_back(gap);
            maxGapMs_ = std::max(maxGapMs_, gap);
            const double expected = detectedRate > 0 ? 1000.0 / detectedRate : kDefaultExpectedMs;
            if (gap > expected * kStutterFactor) {
                ++stutterCount_;
                stutterLine = QStringLiteral("DeckLink renderer: STUTTER frame #%1 — gap %2ms (expected ~%3ms, stutter #%4)")
                                  .arg(frameNumber)
                                  .arg(QString::number(gap, 'f', 1), QString::number(expected, 'f', 1))
                                  .arg(stutterCount_);
            }
        }
        lastRenderNs_ = now;
        statistics = isStatisticsFrame(frameNumber, diagInterval_);
        if (statistics && !recentIntervals_.empty()) {
            std::vector<double>& intervals = recentIntervals_;
            const size_t n = intervals.size();
            const double mean = std::accumulate(intervals.begin(), intervals.end(), 0.0) / double(n);
            std::sort(intervals.begin(), intervals.end());
            // Percentiles are read from the sorted gaps. With 300 gaps, p50 is index 150 and p99
            // is index 297; with a single gap, both are that gap.
            const double p50 = intervals[n / 2];
            const double p99 = intervals[std::min(size_t(double(n) * 0.99), n - 1)];
            statisticsSuffix = QStringLiteral(" — interval avg %1ms p50 %2ms p99 %3ms max %4ms stutters %5")
                                   .arg(QString::number(mean, 'f', 1), QString::number(p50, 'f', 1),
                                       QString::number(p99, 'f', 1), QString::number(maxGapMs_, 'f', 1))
                                   .arg(stutterCount_);
            // Clearing the intervals and the maximum makes each statistics line cover only the
            // frames since the previous line, while stutterCount_ keeps counting from attach.
            intervals.clear();
            maxGapMs_ = 0;
        }
        // Passthrough is logged once per attach, on the first 10-bit frame that arrives while a
        // 10-bit output runs.
        if (is10Bit && !logged10BitDetection_ && manager_->isRunning() && manager_->is10BitOutput()) {
            logged10BitDetection_ = true;
            logPassthrough = true;
        }
    }

    if (!stutterLine.isEmpty())
        manager_->log(LogLevel::Warning, stutterLine);
    if (statistics) {
        log(QStringLiteral("DeckLink renderer: frame #%1 — %2x%3").arg(frameNumber).arg(width).arg(height)
            + (is10Bit ? QStringLiteral(" [10-bit P010]") : QString()) + statisticsSuffix);
    }

    // Format and colour reach the manager even while output is stopped, which is what the
    // preferences status reads as the detected stream.
    manager_->updateDetectedFormat(width, height, is10Bit);
    DeckLinkColorPrimaries primaries = DeckLinkColorPrimariesRec709;
    DeckLinkTransferFunction transfer = DeckLinkTransferFunctionSDR;
    // A buffer that is not an RTCPixelBuffer keeps the Rec.709 SDR defaults and reports no colour.
    if (pixelBuffer) {
        std::tie(primaries, transfer) = colorInfo(*pixelBuffer);
        manager_->setDetectedColor(primaries, transfer, pixelFormatName(pixelBuffer->pixelFormatType()));
    }
    if (!manager_->isRunning())
        return;

    if (is10Bit) {
        if (manager_->is10BitOutput()) {
            if (logPassthrough) {
                log(QStringLiteral("DeckLink renderer: Using 10-bit passthrough — primaries: %1, transfer: %2")
                        .arg(int(primaries))
                        .arg(int(transfer)));
            }
            manager_->scheduleFrame10Bit(p010Of(*pixelBuffer), width, height, primaries, transfer);
            return;
        }
        // Warns only for frames 1 to 3, counted from the last attach.
        if (frameNumber <= kFallbackWarnings) {
            log(QStringLiteral("DeckLink renderer: WARNING — 10-bit P010 frame but output is 8-bit (is10BitOutput=false), "
                               "falling back to I420 conversion"));
        }
    }

    // Every frame that is not passed through is converted to I420; a failed conversion drops the
    // frame.
    const std::shared_ptr<const RTCI420Buffer> i420 = frame.buffer()->toI420();
    if (!i420)
        return;
    manager_->scheduleFrame8Bit(i420->dataY(), i420->strideY(), i420->dataU(), i420->strideU(), i420->dataV(),
        i420->strideV(), width, height);
}

std::pair<DeckLinkColorPrimaries, DeckLinkTransferFunction> DeckLinkRenderer::colorInfo(const RTCPixelBuffer& pixelBuffer)
{
    // Anything other than BT.2020 maps to Rec.709, and anything other than PQ or HLG maps to SDR.
    const DeckLinkColorPrimaries primaries = pixelBuffer.colorPrimaries() == RTCColorPrimaries::Bt2020
        ? DeckLinkColorPrimariesRec2020
        : DeckLinkColorPrimariesRec709;
    DeckLinkTransferFunction transfer = DeckLinkTransferFunctionSDR;
    if (pixelBuffer.transferFunction() == RTCTransferFunction::Pq)
        transfer = DeckLinkTransferFunctionPQ;
    else if (pixelBuffer.transferFunction() == RTCTransferFunction::Hlg)
        transfer = DeckLinkTransferFunctionHLG;
    return {primaries, transfer};
}

QString DeckLinkRenderer::pixelFormatName(uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case kRTCPixelFormat420YpCbCr8BiPlanarVideoRange: return QStringLiteral("NV12");
    case kRTCPixelFormat420YpCbCr8BiPlanarFullRange: return QStringLiteral("NV12f");
    case kRTCPixelFormat420YpCbCr10BiPlanarVideoRange: return QStringLiteral("P010");
    case kRTCPixelFormat420YpCbCr10BiPlanarFullRange: return QStringLiteral("P010f");
    case kRTCPixelFormat420YpCbCr8Planar: return QStringLiteral("I420");
    default:
        // Unknown codes print as their four bytes, most significant first.
        return QString::asprintf("%c%c%c%c", char((pixelFormat >> 24) & 0xFF), char((pixelFormat >> 16) & 0xFF),
            char((pixelFormat >> 8) & 0xFF), char(pixelFormat & 0xFF));
    }
}
