// DeckLinkBridge: enabling the output, making, filling and scheduling frames, and playback.

#include "decklink/DeckLinkBridge.h"

#include "decklink/DeckLinkConsole.h"
#include "decklink/DeckLinkHDRMetadata.h"
#include "decklink/FrameBufferAccess.h"
#include "decklink/DeckLinkPixelKernels.h"
#include "decklink/OutputCallback.h"
#include "diagnostics/MainThread.h"

#include <cstring>
#include <vector>

namespace {

// Number of 10-bit frames that write diagnostic lines. tenBitDiagCount_ is reset at enable and
// grows only when a frame reaches scheduling, so early bails keep logging.
constexpr int32_t kTenBitDiagFrames = 3;
// Frames written at enable: the buffered frames and the one being filled, with room to spare.
constexpr int kWarmFrames = 6;

// Core Video's codes for the 10-bit 4:2:0 biplanar formats, video and full range.
constexpr uint32_t kPixelFormat10BitVideoRange = deckLinkFourCC("x420");
// These codes appear only in the diagnostic log line.
constexpr uint32_t kPixelFormat10BitFullRange = deckLinkFourCC("xf20");

// Uses the same fallback as discovery: the current IID first, then kPreviousIID.
com_ptr<IDeckLinkOutput> queryOutputInterface(IDeckLink* device)
{
    if (com_ptr<IDeckLinkOutput> output = queryInterface<IDeckLinkOutput>(device))
        return output;
    return queryInterface<IDeckLinkOutput>(device, IDeckLinkOutput::kPreviousIID);
}

const char* okOrFailed(bool ok)
{
    return ok ? "ok" : "FAILED";
}

} // namespace

// Locks are taken in the order outputMutex_, devicesMutex_, audioMutex_, which
// startScheduledPlayback and disableOutput also follow. The selected device is copied under the
// device lock and used after that lock is released. The mode's size and frame timing are stored
// before video is enabled. Then audio, the completion callback, the overlays and the warm frames
// are set up before outputRunning_ lets frames through.
bool DeckLinkBridge::enableOutputWithMode(uint32_t mode, bool is10Bit)
{
    std::lock_guard outputLock(outputMutex_);
    com_ptr<IDeckLink> device;
    {
        std::lock_guard devicesLock(devicesMutex_);
        device = selectedDevice_;
    }
    if (!device)
        return false;
    output_ = queryOutputInterface(device.get());
    if (!output_)
        return false;
    macOutput_ = queryInterface<IDeckLinkMacOutput>(output_.get());

    com_ptr<IDeckLinkDisplayMode> displayMode;
    if (output_->GetDisplayMode(mode, displayMode.put()) != S_OK || !displayMode)
        return false;

    // When 10-bit is asked for but not supported, the output runs in 8-bit. is10Bit_ records the
    // actual choice, and scheduleFrameWithPixelBuffer refuses frames while it is false.
    bool use10Bit = false;
    if (is10Bit) {
        bool supported = false;
        output_->DoesSupportVideoMode(kDeckLinkVideoConnectionUnspecified, mode, kDeckLinkPixelFormat10BitYUV,
            kDeckLinkNoVideoOutputConversion, kDeckLinkSupportedVideoModeDefault, nullptr, &supported);
        use10Bit = supported;
        if (!supported)
            deckLinkConsole("DeckLink: 10-bit v210 not supported for mode 0x%X — falling back to 8-bit", mode);
    }

    frameWidth_ = uint32_t(displayMode->GetWidth());
    frameHeight_ = uint32_t(displayMode->GetHeight());
    // The duration and timescale set every scheduled frame's time: frame n starts at n times the
    // duration.
    displayMode->GetFrameRate(&frameDuration_, &frameTimescale_);
    is10Bit_ = use10Bit;

    // On failure both interfaces are released, so output_ is null and every scheduling call
    // returns false.
    if (output_->EnableVideoOutput(mode, kDeckLinkVideoOutputFlagDefault) != S_OK) {
        output_.reset();
        macOutput_.reset();
        return false;
    }

    {
        // Audio is bound to the same output and uses the video frame timing for its estimates. Its
        // counters and stats start from zero for this output.
        std::lock_guard audioLock(audioMutex_);
        audioOutput_ = output_;
        audioFrameDuration_ = frameDuration_;
        audioFrameTimescale_ = frameTimescale_;
        audioEnabled_ = false;
        audioSamplesScheduled_ = 0;
        audioWriteCount_ = 0;
        audioFailCount_ = 0;
        if (output_->EnableAudioOutput(kAudioSampleRate, kDeckLinkAudioSampleType16bitInteger, kAudioChannels,
                kDeckLinkAudioOutputStreamTimestamped)
            == S_OK) {
            audioEnabled_ = true;
            output_->BeginAudioPreroll();
        }
    }

    std::weak_ptr<DeckLinkBridge> weakSelf = weak_from_this();
    // Each completed frame is passed to the delegate through a weak pointer. A completion that
    // arrives after the bridge is gone is dropped.
    outputCallback_ = makeOutputCallback([weakSelf] {
        if (std::shared_ptr<DeckLinkBridge> self = weakSelf.lock())
            self->notifyDelegate(&DeckLinkBridgeDelegate::deckLinkScheduledFrameCompleted);
    });
    output_->SetScheduledFrameCompletionCallback(outputCallback_.get());

    // Fonts, overlay drawings and frame memory are made ready before the first frame needs them.
    overlays_.prepare(int(frameWidth_.load()), int(frameHeight_.load()));
    warmFrameMemory();

    // Frame numbers restart at 0 so that the first frame lands at time 0, where
    // startScheduledPlayback starts playback.
    totalFramesScheduled_ = 0;
    tenBitDiagCount_ = 0;
    skipHDR_ = false;
    // outputRunning_ is set only after every setup step, and each scheduling path checks it before
    // it creates a frame.
    outputRunning_ = true;
    playbackStarted_ = false;

    deckLinkConsole("DeckLink: Output enabled — %s, %ux%u, duration=%lld timescale=%lld",
        use10Bit ? "10-bit v210" : "8-bit UYVY", frameWidth_.load(), frameHeight_.load(),
        static_cast<long long>(frameDuration_), static_cast<long long>(frameTimescale_));
    if (use10Bit)
        runTenBitSelfTest();

    notifyDelegate(&DeckLinkBridgeDelegate::deckLinkOutputStarted);
    return true;
}

// All frames stay in the vector until return, so kWarmFrames separate frames exist at once rather
// than one frame being reused. If any creation fails, the method returns early with fewer frames
// warmed.
void DeckLinkBridge::warmFrameMemory()
{
    // Frames made and written once here leave their memory with the driver for the live frames, so
    // that the first frames after enable take no fresh pages.
    const int32_t width = int32_t(frameWidth_.load());
    const int32_t height = int32_t(frameHeight_.load());
    const DeckLinkPixelFormat format = is10Bit_ ? kDeckLinkPixelFormat10BitYUV : kDeckLinkPixelFormat8BitYUV;
    int32_t rowBytes = 0;
    if (output_->RowBytesForPixelFormat(format, width, &rowBytes) != S_OK)
        return;
    std::vector<com_ptr<IDeckLinkMutableVideoFrame>> frames;
    for (int i = 0; i < kWarmFrames; ++i) {
        com_ptr<IDeckLinkMutableVideoFrame> frame;
        if (output_->CreateVideoFrame(width, height, rowBytes, format, kDeckLinkFrameFlagDefault, frame.put()) != S_OK
            || !frame)
            return;
        FrameBufferAccess access;
        if (access.open(frame.get(), useLegacyBufferAPI_)) {
            const size_t bytes = size_t(rowBytes) * size_t(height);
            // A v210 frame is blackened row by row within rowBytes. UYVY is blackened as one block
            // of rowBytes times height.
            if (is10Bit_) {
                for (int32_t r = 0; r < height; ++r)
                    fillV210Black(access.pointer() + size_t(rowBytes) * r, size_t(rowBytes));
            } else {
                fillUYVYBlack(access.pointer(), bytes);
            }
            access.endAccess();
        }
        frames.push_back(std::move(frame));
    }
}

// Creates one plain and one HDR-flagged 10-bit frame and logs the result of each step; neither
// frame is scheduled. diagLog_ is reset so the log holds only this enable. The later steps still
// run when RowBytes fails, in which case rowBytes is logged as 0.
void DeckLinkBridge::runTenBitSelfTest()
{
    diagLog_.reset();
    const int32_t width = int32_t(frameWidth_.load());
    const int32_t height = int32_t(frameHeight_.load());
    int32_t rowBytes = 0;
    const HRESULT rowResult = output_->RowBytesForPixelFormat(kDeckLinkPixelFormat10BitYUV, width, &rowBytes);
    diag("DeckLink 10-bit diag: enable — RowBytes hr=0x%X rowBytes=%d", unsigned(rowResult), rowBytes);

    com_ptr<IDeckLinkMutableVideoFrame> frame;
    const HRESULT frameResult = output_->CreateVideoFrame(width, height, rowBytes, kDeckLinkPixelFormat10BitYUV,
        kDeckLinkFrameFlagDefault, frame.put());
    diag("DeckLink 10-bit diag: enable — CreateVideoFrame hr=0x%X frame=%p", unsigned(frameResult),
        static_cast<void*>(frame.get()));
    if (frame) {
        FrameBufferAccess access;
        const bool opened = access.open(frame.get(), useLegacyBufferAPI_);
        diag("DeckLink 10-bit diag: enable — FrameBufferAccess open=%s legacy=%s ptr=%p", okOrFailed(opened),
            useLegacyBufferAPI_ ? "YES" : "NO", static_cast<void*>(access.pointer()));
    }

    com_ptr<IDeckLinkMutableVideoFrame> hdrFrame;
    const HRESULT hdrResult = output_->CreateVideoFrame(width, height, rowBytes, kDeckLinkPixelFormat10BitYUV,
        kDeckLinkFrameFlagContainsHDRMetadata, hdrFrame.put());
    diag("DeckLink 10-bit diag: enable — CreateVideoFrame(HDR) hr=0x%X frame=%p", unsigned(hdrResult),
        static_cast<void*>(hdrFrame.get()));
    if (hdrFrame) {
        // Checks that an HDR-flagged frame exposes the metadata extension that
        // scheduleFrameWithPixelBuffer writes HDR data through.
        const bool hasMetadata = bool(queryInterface<IDeckLinkVideoFrameMetadataExtensions>(hdrFrame.get()));
        diag("DeckLink 10-bit diag: enable — HDR MetadataExtensions QI=%s", okOrFailed(hasMetadata));
    }
}

void DeckLinkBridge::disableOutput()
{
    std::lock_guard outputLock(outputMutex_);
    if (!output_)
        return;
    // Cleared first: with the lock held no frame is in flight, and none starts after this.
    outputRunning_ = false;
    if (playbackStarted_) {
        // Playback is stopped before the completion callback is detached and before audio and
        // video are disabled.
        output_->StopScheduledPlayback(0, nullptr, 0);
        playbackStarted_ = false;
    }
    // The driver is told to stop calling the callback before outputCallback_ is released.
    output_->SetScheduledFrameCompletionCallback(nullptr);
    {
        // After this block no audio write reaches the output.
        std::lock_guard audioLock(audioMutex_);
        if (audioEnabled_) {
            output_->FlushBufferedAudioSamples();
            output_->DisableAudioOutput();
            audioEnabled_ = false;
            audioSamplesScheduled_ = 0;
        }
        audioOutput_.reset();
    }
    output_->DisableVideoOutput();
    outputCallback_.reset();
    macOutput_.reset();
    output_.reset();
    // Clearing is10Bit_ refuses 10-bit frames until the next enable chooses the depth again.
    releaseConversionBuffers();
    is10Bit_ = false;
    notifyDelegate(&DeckLinkBridgeDelegate::deckLinkOutputStopped);
}

// The frame takes the output's size; the source size travels in the picture, and the conversion
// handles the difference.
bool DeckLinkBridge::scheduleFrameWithI420Data(const uint8_t* yPlane, int32_t yStride, const uint8_t* uPlane,
    int32_t uStride, const uint8_t* vPlane, int32_t vStride, int32_t width, int32_t height)
{
    if (!yPlane || !uPlane || !vPlane || width <= 0 || height <= 0)
        return false;
    const I420Picture picture{yPlane, yStride, uPlane, uStride, vPlane, vStride, width, height};
    // The size arguments are ignored because fillUYVYFrame reads the output size itself.
    return scheduleUYVYFrame([&](uint8_t* frame, int32_t rowBytes, uint32_t, uint32_t) {
        fillUYVYFrame(picture, frame, rowBytes);
    });
}

// The two unnamed sizes are not used; the picture's own width and height describe the source.
bool DeckLinkBridge::scheduleFrameWithPixelBuffer(const P010Picture& pixelBuffer, int32_t, int32_t,
    DeckLinkColorPrimaries colorPrimaries, DeckLinkTransferFunction transferFunction)
{
    std::lock_guard outputLock(outputMutex_);
    // Diagnostic lines are written only for the first kTenBitDiagFrames frames that reach
    // scheduling.
    const bool writeDiag = tenBitDiagCount_ < kTenBitDiagFrames;
    if (!output_ || !outputRunning_) {
        if (writeDiag)
            diag("DeckLink 10-bit diag: frame bail — output=%p running=%d", static_cast<void*>(output_.get()),
                int(outputRunning_.load()));
        return false;
    }
    const uint32_t outWidth = frameWidth_.load();
    const uint32_t outHeight = frameHeight_.load();
    if (outWidth == 0 || outHeight == 0) {
        if (writeDiag)
            diag("DeckLink 10-bit diag: frame bail — frameSize=%ux%u", outWidth, outHeight);
        return false;
    }
    if (!is10Bit_) {
        if (writeDiag)
            diag("DeckLink 10-bit diag: frame bail — _is10Bit=NO");
        return false;
    }
    int32_t rowBytes = 0;
    const HRESULT rowResult = output_->RowBytesForPixelFormat(kDeckLinkPixelFormat10BitYUV, int32_t(outWidth), &rowBytes);
    if (rowResult != S_OK) {
        if (writeDiag)
            diag("DeckLink 10-bit diag: frame RowBytesForPixelFormat failed hr=0x%X width=%u", unsigned(rowResult), outWidth);
        return false;
    }
    const bool hdr = isHDRTransferFunction(transferFunction);
    // Once skipHDR_ is set, HDR frames return false silently while SDR frames continue.
    if (hdr && skipHDR_)
        return false;
    if (!pixelBuffer.luma || !pixelBuffer.chroma || pixelBuffer.width <= 0 || pixelBuffer.height <= 0)
        return false;

    // HDR frames are created with the metadata flag so that they expose the metadata extensions
    // queried below.
    const uint32_t flags = hdr ? kDeckLinkFrameFlagContainsHDRMetadata : kDeckLinkFrameFlagDefault;
    com_ptr<IDeckLinkMutableVideoFrame> frame;
    const HRESULT frameResult = output_->CreateVideoFrame(int32_t(outWidth), int32_t(outHeight), rowBytes,
        kDeckLinkPixelFormat10BitYUV, flags, frame.put());
    if (frameResult != S_OK || !frame) {
        if (writeDiag)
            diag("DeckLink 10-bit diag: frame CreateVideoFrame failed hr=0x%X %ux%u rowBytes=%d flags=0x%X",
                unsigned(frameResult), outWidth, outHeight, rowBytes, flags);
        return false;
    }
    FrameBufferAccess access;
    if (!access.open(frame.get(), useLegacyBufferAPI_)) {
        if (writeDiag)
            diag("DeckLink 10-bit diag: frame FrameBufferAccess open failed");
        return false;
    }

    if (writeDiag) {
        const uint32_t format = pixelBuffer.fullRange ? kPixelFormat10BitFullRange : kPixelFormat10BitVideoRange;
        char formatBytes[4];
        // The code is copied in memory order so that %.4s prints its four characters.
        std::memcpy(formatBytes, &format, sizeof formatBytes);
        diag("DeckLink 10-bit diag: frame CVPixelBuffer — pixelFmt=%.4s(%u) %dx%d planes=%zu yAddr=%p uvAddr=%p "
             "yRowBytes=%zu uvRowBytes=%zu",
            formatBytes, format, pixelBuffer.width, pixelBuffer.height, size_t(2),
            static_cast<const void*>(pixelBuffer.luma), static_cast<const void*>(pixelBuffer.chroma),
            size_t(pixelBuffer.lumaStride), size_t(pixelBuffer.chromaStride));
    }
    fillV210Frame(pixelBuffer, access.pointer(), rowBytes);
    access.endAccess();

    if (hdr) {
        com_ptr<IDeckLinkVideoFrameMetadataExtensions> metadata =
            queryInterface<IDeckLinkVideoFrameMetadataExtensions>(frame.get());
        if (writeDiag)
            diag("DeckLink 10-bit diag: frame HDR metadata QI=%s", okOrFailed(bool(metadata)));
        if (metadata)
            writeHDRMetadata(*metadata, colorPrimaries, transferFunction);
    }

    if (!outputRunning_) {
        if (writeDiag)
            diag("DeckLink 10-bit diag: frame bail after conversion — output stopped during frame");
        return false;
    }
    // Numbers run 0, 1, 2 and onward. With duration 1001 and timescale 60000, frame 3 starts at
    // 3003. A refused frame still uses its number, so the frames after it keep their slots.
    const uint64_t frameNumber = totalFramesScheduled_.fetch_add(1);
    const HRESULT scheduled =
        output_->ScheduleVideoFrame(frame.get(), DeckLinkTimeValue(frameNumber) * frameDuration_, frameDuration_, frameTimescale_);
    if (scheduled != S_OK) {
        // The first HDR frame the device refuses is taken to mean that the device lacks HDR.
        // skipHDR_ is set, the event is logged and the delegate is told once; later HDR frames
        // stop at the early return.
        if (hdr && !skipHDR_) {
            skipHDR_ = true;
            diag("DeckLink 10-bit diag: ScheduleVideoFrame FAILED with HDR hr=0x%X — device does not support HDR. "
                 "Dropping all HDR frames.",
                unsigned(scheduled));
            deckLinkConsole("DeckLink: Device does not support HDR output — HDR frames will be dropped");
            notifyDelegate(&DeckLinkBridgeDelegate::deckLinkHDRNotSupported);
        } else if (writeDiag) {
            diag("DeckLink 10-bit diag: frame ScheduleVideoFrame FAILED hr=0x%X frameNum=%llu duration=%lld "
                 "timescale=%lld is10Bit=%d isHDR=%d frameFlags=0x%X",
                unsigned(scheduled), static_cast<unsigned long long>(frameNumber), static_cast<long long>(frameDuration_),
                static_cast<long long>(frameTimescale_), int(is10Bit_.load()), int(hdr), flags);
        }
    }
    ++tenBitDiagCount_;
    return scheduled == S_OK;
}

// Shared 8-bit path: the output lock is held from frame creation through scheduling. fill receives
// the buffer, its row bytes and the output size. An empty fill schedules the frame without writing
// into it.
bool DeckLinkBridge::scheduleUYVYFrame(const UYVYFill& fill)
{
    std::lock_guard outputLock(outputMutex_);
    const uint32_t outWidth = frameWidth_.load();
    const uint32_t outHeight = frameHeight_.load();
    if (!output_ || !outputRunning_ || outWidth == 0 || outHeight == 0)
        return false;
    int32_t rowBytes = 0;
    if (output_->RowBytesForPixelFormat(kDeckLinkPixelFormat8BitYUV, int32_t(outWidth), &rowBytes) != S_OK)
        return false;
    com_ptr<IDeckLinkMutableVideoFrame> frame;
    if (output_->CreateVideoFrame(int32_t(outWidth), int32_t(outHeight), rowBytes, kDeckLinkPixelFormat8BitYUV,
            kDeckLinkFrameFlagDefault, frame.put())
            != S_OK
        || !frame)
        return false;
    FrameBufferAccess access;
    if (!access.open(frame.get(), useLegacyBufferAPI_))
        return false;
    if (fill)
        fill(access.pointer(), rowBytes, outWidth, outHeight);
    return scheduleFilledFrame(frame.get(), access, nullptr);
}

// The caller must hold outputMutex_; scheduleUYVYFrame and scheduleSlateFrameWithText both do.
// Access is ended before the running check, so the buffer is released on every path. result, when
// given, receives the driver's code.
bool DeckLinkBridge::scheduleFilledFrame(IDeckLinkMutableVideoFrame* frame, FrameBufferAccess& access, HRESULT* result)
{
    access.endAccess();
    if (!outputRunning_)
        return false;
    const uint64_t frameNumber = totalFramesScheduled_.fetch_add(1);
    const HRESULT scheduled =
        output_->ScheduleVideoFrame(frame, DeckLinkTimeValue(frameNumber) * frameDuration_, frameDuration_, frameTimescale_);
    if (result)
        *result = scheduled;
    return scheduled == S_OK;
}

// Audio preroll ends first so that the queued samples play from the start alongside the video.
// Playback starts at time 0 on frameTimescale_ at normal speed.
bool DeckLinkBridge::startScheduledPlayback()
{
    std::lock_guard outputLock(outputMutex_);
    if (!output_ || playbackStarted_)
        return false;
    {
        std::lock_guard audioLock(audioMutex_);
        if (audioEnabled_)
            output_->EndAudioPreroll();
    }
    if (output_->StartScheduledPlayback(0, frameTimescale_, 1.0) != S_OK)
        return false;
    playbackStarted_ = true;
    return true;
}

void DeckLinkBridge::stopScheduledPlayback()
{
    std::lock_guard outputLock(outputMutex_);
    if (!output_ || !playbackStarted_)
        return;
    output_->StopScheduledPlayback(0, nullptr, 0);
    playbackStarted_ = false;
}

// Returns 0 when there is no output or when the query fails, which callers cannot tell apart from
// an empty queue.
uint32_t DeckLinkBridge::bufferedVideoFrameCount()
{
    std::lock_guard outputLock(outputMutex_);
    if (!output_)
        return 0;
    uint32_t count = 0;
    if (output_->GetBufferedVideoFrameCount(&count) != S_OK)
        return 0;
    return count;
}

// The watermark, like the stats text below, is composited into every converted frame and into each
// slate frame.
void DeckLinkBridge::setWatermarkEnabled(bool enabled, const QString& displayName, const QString& ipAddress,
    const QString& dateText, const QString& timeText, const QString& roomLine)
{
    overlays_.setWatermarkEnabled(enabled, displayName, ipAddress, dateText, timeText, roomLine);
}

void DeckLinkBridge::clearWatermark()
{
    overlays_.clearWatermark();
}

void DeckLinkBridge::setStatsOverlayText(const QString& text)
{
    overlays_.setStatsOverlayText(text);
}

void DeckLinkBridge::clearStatsOverlay()
{
    overlays_.clearStatsOverlay();
}

void DeckLinkBridge::renderSlateWithText(const QString& text)
{
    renderSlateOutsideLock(text);
}

// Works in three phases. First it reads the size and row bytes under the lock and returns if the
// slate already matches. Then it draws into a local renderer without the lock. Finally it installs
// the result only if the output still exists at the same size. If the mode changed, say from
// 1920x1080 to 1280x720, during drawing, the result is dropped.
void DeckLinkBridge::renderSlateOutsideLock(const QString& text)
{
    int32_t rowBytes = 0;
    uint32_t outWidth = 0;
    uint32_t outHeight = 0;
    {
        std::lock_guard outputLock(outputMutex_);
        outWidth = frameWidth_.load();
        outHeight = frameHeight_.load();
        if (!output_ || outWidth == 0 || outHeight == 0
            || output_->RowBytesForPixelFormat(kDeckLinkPixelFormat8BitYUV, int32_t(outWidth), &rowBytes) != S_OK)
            return;
        if (!slate_.needsRender(text) && slate_.width() == int(outWidth) && slate_.height() == int(outHeight)
            && slate_.rowBytes() == rowBytes)
            return;
    }
    // Drawn without the output lock, so that live frames never wait for the slate's text.
    DeckLinkSlateRenderer rendered;
    if (!rendered.render(text, int(outWidth), int(outHeight), rowBytes))
        return;
    std::lock_guard outputLock(outputMutex_);
    if (output_ && frameWidth_.load() == outWidth && frameHeight_.load() == outHeight)
        slate_ = std::move(rendered);
}

// The caller must hold outputMutex_. The slate is drawn in place, which makes the live frames wait
// for the text.
void DeckLinkBridge::renderSlateLocked(const QString& text)
{
    const uint32_t outWidth = frameWidth_.load();
    const uint32_t outHeight = frameHeight_.load();
    if (!output_ || outWidth == 0 || outHeight == 0)
        return;
    int32_t rowBytes = 0;
    if (output_->RowBytesForPixelFormat(kDeckLinkPixelFormat8BitYUV, int32_t(outWidth), &rowBytes) != S_OK)
        return;
    slate_.render(text, int(outWidth), int(outHeight), rowBytes);
}

bool DeckLinkBridge::scheduleSlateFrameWithText(const QString& text)
{
    // Drawn ahead of the lock; the checks below catch text or size that changed meanwhile.
    renderSlateOutsideLock(text);
    std::lock_guard outputLock(outputMutex_);
    const uint32_t outWidth = frameWidth_.load();
    const uint32_t outHeight = frameHeight_.load();
    if (!output_ || !outputRunning_ || outWidth == 0 || outHeight == 0)
        return false;
    // A slate of another size (the mode changed) is never copied into this output's frames.
    const bool otherSize = slate_.width() != int(outWidth) || slate_.height() != int(outHeight);
    if (slate_.needsRender(text) || otherSize)
        renderSlateLocked(text);
    // Drawing can fail and leave no slate, and a slate of another size is never used, so in both
    // cases nothing is scheduled.
    if (!slate_.hasSlate() || slate_.width() != int(outWidth) || slate_.height() != int(outHeight))
        return false;
    com_ptr<IDeckLinkMutableVideoFrame> frame;
    // The frame uses the slate's row bytes, so the slate can be copied row for row.
    if (output_->CreateVideoFrame(int32_t(outWidth), int32_t(outHeight), slate_.rowBytes(), kDeckLinkPixelFormat8BitYUV,
            kDeckLinkFrameFlagDefault, frame.put())
            != S_OK
        || !frame)
        return false;
    FrameBufferAccess access;
    if (!access.open(frame.get(), useLegacyBufferAPI_))
        return false;
    // The slate is copied with the current overlays drawn over it.
    slate_.writeFrame(access.pointer(), overlays_);
    return scheduleFilledFrame(frame.get(), access, nullptr);
}

void DeckLinkBridge::fillUYVYFrame(const I420Picture& picture, uint8_t* bytes, int32_t rowBytes)
{
    const int width = int(frameWidth_.load());
    const int height = int(frameHeight_.load());
    // FrameOverlays binds the overlays to this frame's bytes and layout, so that the converter
    // draws them during conversion.
    DeckLinkOverlayCompositor::FrameOverlays overlays(overlays_, bytes, rowBytes, width, height,
                                                     DeckLinkOverlayCompositor::FrameLayout::UYVY);
    converter_.convertI420ToUYVY(picture, bytes, rowBytes, width, height, &overlays);
}

void DeckLinkBridge::fillV210Frame(const P010Picture& picture, uint8_t* bytes, int32_t rowBytes)
{
    const int width = int(frameWidth_.load());
    const int height = int(frameHeight_.load());
    DeckLinkOverlayCompositor::FrameOverlays overlays(overlays_, bytes, rowBytes, width, height,
                                                     DeckLinkOverlayCompositor::FrameLayout::V210);
    converter_.convertP010ToV210(picture, bytes, rowBytes, width, height, &overlays);
}

void DeckLinkBridge::releaseConversionBuffers()
{
    // Called by disableOutput. The next enable prepares the overlays again, and the slate is drawn
    // again on first use.
    converter_.releaseBuffers();
    slate_.release();
    overlays_.releaseCaches();
}
