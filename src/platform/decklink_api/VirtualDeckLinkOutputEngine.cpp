/*
 * Simulates the playback side of a device on a nanosecond clock shared with the driver thread.
 * Callers enable video and audio, create frames, schedule them into a queue kept sorted by start
 * time, and then start playback, which maps the clock's present moment to a stream start time and
 * runs on at the given speed. Frames whose end the playhead has passed are retired into an event
 * list by whichever call notices first, and runDue alone hands those events to the completion
 * callback, outside the lock. Scheduled frames and audio blocks also go into bounded histories and
 * an optional record file for inspection. The worker asks nextEventNs when to run, and callers
 * wake it only when something comes due sooner.
 */
#include "platform/decklink_api/VirtualDeckLinkOutputEngine.h"

#include "platform/decklink_api/VirtualDeckLinkDisplayMode.h"
#include "platform/decklink_api/VirtualDeckLinkVideoFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// Converts timeScale units to nanoseconds through a 128-bit product so value times 1e9 cannot
// overflow, truncating toward zero; 1001 at scale 30000 gives 33,366,666 ns. Callers reject a
// timeScale that is not positive before calling.
int64_t toNs(int64_t value, int64_t timeScale)
{
    return static_cast<int64_t>(static_cast<__int128>(value) * kNsPerSecond / timeScale);
}

// Inverse of toNs, also truncating, so a round trip can lose a unit: 33,366,666 ns at scale 30000
// gives 1000, not 1001.
int64_t fromNs(int64_t ns, int64_t timeScale)
{
    return static_cast<int64_t>(static_cast<__int128>(ns) * timeScale / kNsPerSecond);
}

// 8-bit YUV uses 2 bytes per pixel. 10-bit YUV packs 48 pixels into 128 bytes, rounding up, so
// width 1920 gives 40 groups or 5120 bytes, and width 1280 gives 27 groups or 3456 bytes. A width
// of zero or less, and any other format, give nullopt, which callers turn into E_INVALIDARG.
std::optional<int32_t> rowBytesFor(DeckLinkPixelFormat pixelFormat, int32_t width)
{
    if (width <= 0)
        return std::nullopt;
    if (pixelFormat == kDeckLinkPixelFormat8BitYUV)
        return width * 2;
    if (pixelFormat == kDeckLinkPixelFormat10BitYUV)
        return ((width + 47) / 48) * 128;
    return std::nullopt;
}

} // namespace

// Registration with the worker waits until a shared_ptr owns the engine, since addSource takes one
// and the constructor cannot hand one out.
std::shared_ptr<VirtualDeckLinkOutputEngine> VirtualDeckLinkOutputEngine::create(VirtualDeckLinkDeviceSpec spec,
    std::shared_ptr<const VirtualDeckLinkFaults> faults, const std::shared_ptr<VirtualDeckLinkWorker>& worker)
{
    std::shared_ptr<VirtualDeckLinkOutputEngine> engine(
        new VirtualDeckLinkOutputEngine(std::move(spec), std::move(faults), worker));
    worker->addSource(engine);
    return engine;
}

// The clock is taken from the worker up front, while the worker itself is held weakly, so the
// engine does not keep the driver thread alive. recordFile_ stays null when no record path is set.
// frameMemory_ is shared with every frame created later.
VirtualDeckLinkOutputEngine::VirtualDeckLinkOutputEngine(VirtualDeckLinkDeviceSpec spec,
    std::shared_ptr<const VirtualDeckLinkFaults> faults, std::shared_ptr<VirtualDeckLinkWorker> worker)
    : spec_(std::move(spec))
    , faults_(std::move(faults))
    , clock_(worker->clock())
    , worker_(worker)
    , recordFile_(spec_.recordPath.empty() ? nullptr : VirtualDeckLinkRecordFile::open(spec_.recordPath, spec_.displayName))
    , frameMemory_(std::make_shared<VirtualDeckLinkFrameMemory>())
{
}

// This is a linear scan in which the first match wins. mode_ keeps the returned pointer into
// spec_.modes, so those modes must stay unchanged while it is set.
const VirtualDeckLinkModeSpec* VirtualDeckLinkOutputEngine::findMode(DeckLinkDisplayModeCode code) const
{
    for (const VirtualDeckLinkModeSpec& mode : spec_.modes) {
        if (mode.code == code)
            return &mode;
    }
    return nullptr;
}

// Does nothing once the worker is gone.
void VirtualDeckLinkOutputEngine::wakeWorker() const
{
    if (std::shared_ptr<VirtualDeckLinkWorker> worker = worker_.lock())
        worker->wake();
}

// No fault applies here. An unknown mode, or a pixel format other than the two YUV ones, still
// returns S_OK with supported false and actualMode 0.
HRESULT VirtualDeckLinkOutputEngine::doesSupportVideoMode(DeckLinkDisplayModeCode mode, DeckLinkPixelFormat pixelFormat,
    DeckLinkDisplayModeCode* actualMode, bool* supported) const
{
    if (!supported)
        return E_POINTER;
    const VirtualDeckLinkModeSpec* spec = findMode(mode);
    *supported = spec
        && ((pixelFormat == kDeckLinkPixelFormat8BitYUV && spec->plays8Bit)
            || (pixelFormat == kDeckLinkPixelFormat10BitYUV && spec->plays10Bit));
    if (actualMode)
        *actualMode = *supported ? mode : 0;
    return S_OK;
}

// The output is cleared before any check, so a failing call never leaves a stale pointer. The
// returned mode is built from a copy of the spec.
HRESULT VirtualDeckLinkOutputEngine::getDisplayMode(DeckLinkDisplayModeCode mode, IDeckLinkDisplayMode** displayMode) const
{
    if (!displayMode)
        return E_POINTER;
    *displayMode = nullptr;
    if (failing(VirtualDeckLinkFault::GetDisplayMode))
        return E_FAIL;
    const VirtualDeckLinkModeSpec* spec = findMode(mode);
    if (!spec)
        return E_INVALIDARG;
    *displayMode = new VirtualDeckLinkDisplayMode(*spec);
    return S_OK;
}

HRESULT VirtualDeckLinkOutputEngine::getDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) const
{
    if (!iterator)
        return E_POINTER;
    *iterator = nullptr;
    if (failing(VirtualDeckLinkFault::DisplayModeIterator))
        return E_FAIL;
    *iterator = new VirtualDeckLinkDisplayModeIterator(spec_.modes);
    return S_OK;
}

// The fault and the mode are checked before the lock is taken. After unplug this gives E_FAIL.
// While enabled it gives E_ACCESSDENIED, so changing mode needs a disable first. enableCount_ tags
// later frame records with their session.
HRESULT VirtualDeckLinkOutputEngine::enableVideoOutput(DeckLinkDisplayModeCode mode)
{
    if (failing(VirtualDeckLinkFault::EnableVideoOutput))
        return E_FAIL;
    const VirtualDeckLinkModeSpec* spec = findMode(mode);
    if (!spec)
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (!plugged_)
        return E_FAIL;
    if (mode_)
        return E_ACCESSDENIED;
    mode_ = spec;
    ++enableCount_;
    if (recordFile_)
        recordFile_->enabled(spec->name);
    return S_OK;
}

// Disabling when not enabled is an S_OK no-op. Otherwise running playback stops, due frames are
// retired with their real results, the rest are flushed, and a stop event is queued. Frame memory
// is released and the worker woken outside the lock so the events get delivered. Audio is left as
// it is.
HRESULT VirtualDeckLinkOutputEngine::disableVideoOutput()
{
    {
        std::lock_guard lock(mutex_);
        if (!mode_)
            return S_OK;
        stopPlaybackLocked(clock_->nowNs());
        flushQueueLocked();
        mode_ = nullptr;
        if (recordFile_)
            recordFile_->disabled();
    }
    frameMemory_->release();
    wakeWorker();
    return S_OK;
}

HRESULT VirtualDeckLinkOutputEngine::rowBytesForPixelFormat(DeckLinkPixelFormat pixelFormat, int32_t width,
    int32_t* rowBytes) const
{
    if (!rowBytes)
        return E_POINTER;
    if (failing(VirtualDeckLinkFault::RowBytes))
        return E_FAIL;
    const std::optional<int32_t> bytes = rowBytesFor(pixelFormat, width);
    if (!bytes)
        return E_INVALIDARG;
    *rowBytes = *bytes;
    return S_OK;
}

// rowBytes may exceed the minimum (padded rows). Only being plugged is required, not enabled
// video. Frames carry owner this so that scheduling can refuse frames from other devices.
HRESULT VirtualDeckLinkOutputEngine::createVideoFrame(int32_t width, int32_t height, int32_t rowBytes,
    DeckLinkPixelFormat pixelFormat, uint32_t flags, IDeckLinkMutableVideoFrame** frame) const
{
    if (!frame)
        return E_POINTER;
    *frame = nullptr;
    if (failing(VirtualDeckLinkFault::CreateVideoFrame))
        return E_FAIL;
    const std::optional<int32_t> minimum = rowBytesFor(pixelFormat, width);
    if (!minimum || height <= 0 || rowBytes < *minimum)
        return E_INVALIDARG;
    {
        std::lock_guard lock(mutex_);
        if (!plugged_)
            return E_FAIL;
    }
    VirtualDeckLinkVideoFrame::Params params;
    params.width = width;
    params.height = height;
    params.rowBytes = rowBytes;
    params.pixelFormat = pixelFormat;
    params.flags = flags;
    params.legacyBufferOnly = spec_.previousInterfaces;
    params.owner = this;
    params.faults = faults_;
    params.memory = frameMemory_;
    *frame = new VirtualDeckLinkVideoFrame(std::move(params));
    return S_OK;
}

// The order of checks decides which refusal counter moves: bad arguments and foreign frames count
// nothing, and the not-enabled refusal is counted before the ScheduleVideoFrame fault is looked
// at.
HRESULT VirtualDeckLinkOutputEngine::scheduleVideoFrame(IDeckLinkVideoFrame* frame, DeckLinkTimeValue displayTime,
    DeckLinkTimeValue duration, DeckLinkTimeScale timeScale)
{
    if (!frame)
        return E_POINTER;
    if (timeScale <= 0 || duration <= 0 || displayTime < 0)
        return E_INVALIDARG;
    auto* ours = dynamic_cast<VirtualDeckLinkVideoFrame*>(frame);
    if (!ours || ours->owner() != this)
        return E_INVALIDARG;

    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (!plugged_ || !mode_) {
            ++refusals_.notEnabled;
            return E_ACCESSDENIED;
        }
        if (failing(VirtualDeckLinkFault::ScheduleVideoFrame))
            return E_FAIL;
        if (ours->GetWidth() != mode_->width || ours->GetHeight() != mode_->height) {
            ++refusals_.wrongSize;
            return E_INVALIDARG;
        }
        const DeckLinkPixelFormat format = ours->GetPixelFormat();
        if ((format == kDeckLinkPixelFormat8BitYUV && !mode_->plays8Bit)
            || (format == kDeckLinkPixelFormat10BitYUV && !mode_->plays10Bit)) {
            ++refusals_.unsupportedFormat;
            return E_INVALIDARG;
        }
        if ((ours->GetFlags() & kDeckLinkFrameFlagContainsHDRMetadata) && !spec_.acceptsHDRMetadata) {
            ++refusals_.hdrMetadata;
            return E_NOTIMPL;
        }
        if (ours->isAccessOpen()) {
            ++refusals_.accessOpen;
            return E_ACCESSDENIED;
        }
        const int64_t now = clock_->nowNs();
        // Retiring first keeps frames the playhead has already passed from counting against
        // kMaxBufferedFrames.
        retireDueLocked(now);
        if (queue_.size() >= kMaxBufferedFrames) {
            ++refusals_.bufferFull;
            return E_OUTOFMEMORY;
        }

        Scheduled scheduled;
        scheduled.frame = com_ptr<IDeckLinkVideoFrame>(frame);
        // For example, displayTime 1001 with duration 1001 at scale 30000 spans 33,366,666 to
        // 66,733,333 ns of stream time.
        scheduled.startNs = toNs(displayTime, timeScale);
        scheduled.endNs = toNs(displayTime + duration, timeScale);
        // Sequences rise by one per scheduled frame, which lets completeLocked find a record by
        // its offset from the oldest one kept.
        scheduled.sequence = nextSequence_++;

        VirtualDeckLinkFrameRecord record;
        record.sequence = scheduled.sequence;
        record.enableSession = enableCount_;
        record.displayTime = displayTime;
        record.displayDuration = duration;
        record.timeScale = timeScale;
        record.width = int32_t(ours->GetWidth());
        record.height = int32_t(ours->GetHeight());
        record.rowBytes = int32_t(ours->GetRowBytes());
        record.pixelFormat = format;
        record.flags = ours->GetFlags();
        record.metadataInts = ours->metadataInts();
        record.metadataFloats = ours->metadataFloats();
        record.bytes = ours->bytes();
        record.byteCount = ours->byteCount();
        // The record is kept even when the frame is dropped at once just below.
        recordFrameLocked(std::move(record));

        const int64_t streamNow = streamNsLocked(now);
        // With playback running, a frame whose whole slot lies behind the playhead is dropped at
        // once and never queued; a frame that starts behind it but ends ahead is queued as late.
        // At stream time 100 ms, a 50–83 ms frame is dropped and a 90–123 ms frame is late.
        if (running_ && scheduled.endNs <= streamNow) {
            completeLocked(scheduled, kDeckLinkOutputFrameDropped);
        } else {
            scheduled.late = running_ && scheduled.startNs < streamNow;
            // upper_bound places the frame after any frame with the same start, so equal starts
            // keep the order they were scheduled in.
            const auto at = std::upper_bound(queue_.begin(), queue_.end(), scheduled.startNs,
                [](int64_t start, const Scheduled& s) { return start < s.startNs; });
            queue_.insert(at, std::move(scheduled));
        }
        wake = workerWaitsTooLongLocked();
    }
    // A frame queued behind others leaves the driver thread asleep: woken, it would take the
    // scheduling thread's processor only to find nothing due.
    if (wake)
        wakeWorker();
    return S_OK;
}

// runDue copies the callback under the lock before delivering, so a swap here affects only later
// batches, never one already being delivered.
HRESULT VirtualDeckLinkOutputEngine::setScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* callback)
{
    com_ptr<IDeckLinkVideoOutputCallback> replaced(callback);
    {
        std::lock_guard lock(mutex_);
        callback_.swap(replaced);
    }
    return S_OK; // the old callback is released outside the lock
}

// Due frames are retired first so the count reflects the playhead; that can create events, hence
// the possible wake.
HRESULT VirtualDeckLinkOutputEngine::getBufferedVideoFrameCount(uint32_t* count)
{
    if (!count)
        return E_POINTER;
    if (failing(VirtualDeckLinkFault::BufferedFrameCount))
        return E_FAIL;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        retireDueLocked(clock_->nowNs());
        *count = uint32_t(queue_.size());
        wake = workerWaitsTooLongLocked();
    }
    if (wake)
        wakeWorker();
    return S_OK;
}

// Only 48 kHz 16-bit audio with 2, 8 or 16 channels, continuous or timestamped, is accepted. Video
// need not be enabled. A second enable gives E_ACCESSDENIED; a successful one starts with an empty
// queue and no preroll.
HRESULT VirtualDeckLinkOutputEngine::enableAudioOutput(uint32_t sampleRate, uint32_t sampleType, uint32_t channelCount,
    uint32_t streamType)
{
    if (failing(VirtualDeckLinkFault::EnableAudioOutput))
        return E_FAIL;
    if (sampleRate != kDeckLinkAudioSampleRate48kHz || sampleType != kDeckLinkAudioSampleType16bitInteger
        || (channelCount != 2 && channelCount != 8 && channelCount != 16)
        || (streamType != kDeckLinkAudioOutputStreamContinuous && streamType != kDeckLinkAudioOutputStreamTimestamped))
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (!plugged_)
        return E_FAIL;
    if (audioEnabled_)
        return E_ACCESSDENIED;
    audioEnabled_ = true;
    audioPreroll_ = false;
    audioChannels_ = channelCount;
    audioQueue_.clear();
    return S_OK;
}

// Returns S_OK whether or not audio was enabled or the device is plugged. The audio history is
// kept.
HRESULT VirtualDeckLinkOutputEngine::disableAudioOutput()
{
    std::lock_guard lock(mutex_);
    audioEnabled_ = false;
    audioPreroll_ = false;
    audioQueue_.clear();
    return S_OK;
}

HRESULT VirtualDeckLinkOutputEngine::beginAudioPreroll()
{
    std::lock_guard lock(mutex_);
    if (!audioEnabled_)
        return E_ACCESSDENIED;
    // audioPreroll_ is only reported through isAudioPrerolling; scheduling samples does not look
    // at it.
    audioPreroll_ = true;
    return S_OK;
}

HRESULT VirtualDeckLinkOutputEngine::endAudioPreroll()
{
    std::lock_guard lock(mutex_);
    if (!audioEnabled_)
        return E_ACCESSDENIED;
    audioPreroll_ = false;
    return S_OK;
}

// written is zeroed first so every failure reports nothing taken. As many frames as fit in
// audioCapacityFrames are taken and the rest are left to the caller with S_OK: with a capacity of
// 48000, 47000 buffered and 2000 offered, 1000 are taken.
HRESULT VirtualDeckLinkOutputEngine::scheduleAudioSamples(const void* buffer, uint32_t frameCount,
    DeckLinkTimeValue streamTime, DeckLinkTimeScale timeScale, uint32_t* written)
{
    if (written)
        *written = 0;
    if (!buffer && frameCount > 0)
        return E_POINTER;
    if (timeScale <= 0 || streamTime < 0)
        return E_INVALIDARG;
    if (failing(VirtualDeckLinkFault::ScheduleAudioSamples))
        return E_FAIL;
    std::lock_guard lock(mutex_);
    if (!plugged_ || !audioEnabled_)
        return E_ACCESSDENIED;
    const size_t buffered = bufferedAudioLocked(clock_->nowNs());
    const size_t room = buffered >= spec_.audioCapacityFrames ? 0 : spec_.audioCapacityFrames - buffered;
    const uint32_t taken = uint32_t(std::min<size_t>(frameCount, room));
    if (taken > 0) {
        // The stream time is converted to a sample index at kAudioRate with a 128-bit product,
        // truncating.
        const int64_t startSample = static_cast<int64_t>(static_cast<__int128>(streamTime) * kAudioRate / timeScale);
        audioQueue_.push_back({startSample, taken});
        VirtualDeckLinkAudioRecord record;
        record.streamTime = startSample;
        record.channels = audioChannels_;
        const auto* samples = static_cast<const int16_t*>(buffer);
        // The samples are interleaved, so taken frames cover taken × channels int16 values.
        record.samples.assign(samples, samples + size_t(taken) * audioChannels_);
        recordAudioLocked(std::move(record));
    }
    if (written)
        *written = taken;
    return S_OK;
}

// Only pending blocks are dropped; the audio history stays.
HRESULT VirtualDeckLinkOutputEngine::flushBufferedAudioSamples()
{
    std::lock_guard lock(mutex_);
    audioQueue_.clear();
    return S_OK;
}

// Writing the check as !(speed > 0.0) also rejects NaN. Playback needs enabled video and must not
// already be running. The present clock time is tied to startTime, and the worker is woken to work
// out its next due time.
HRESULT VirtualDeckLinkOutputEngine::startScheduledPlayback(DeckLinkTimeValue startTime, DeckLinkTimeScale timeScale,
    double speed)
{
    if (timeScale <= 0 || !(speed > 0.0))
        return E_INVALIDARG;
    if (failing(VirtualDeckLinkFault::StartScheduledPlayback))
        return E_FAIL;
    {
        std::lock_guard lock(mutex_);
        if (!plugged_ || !mode_ || running_)
            return E_ACCESSDENIED;
        running_ = true;
        playbackClockStartNs_ = clock_->nowNs();
        playbackStreamStartNs_ = toNs(startTime, timeScale);
        speed_ = speed;
    }
    wakeWorker();
    return S_OK;
}

// Always returns S_OK, even when not running. actualStopTime then reports the stream time frozen
// at the last stop.
HRESULT VirtualDeckLinkOutputEngine::stopScheduledPlayback(DeckLinkTimeValue* actualStopTime, DeckLinkTimeScale timeScale)
{
    {
        std::lock_guard lock(mutex_);
        stopPlaybackLocked(clock_->nowNs());
        if (actualStopTime && timeScale > 0)
            *actualStopTime = fromNs(frozenStreamNs_, timeScale);
    }
    wakeWorker();
    return S_OK;
}

// While stopped, the stream time stays frozen and the speed is reported as 0.
HRESULT VirtualDeckLinkOutputEngine::getScheduledStreamTime(DeckLinkTimeScale timeScale, DeckLinkTimeValue* streamTime,
    double* speed)
{
    if (!streamTime || !speed)
        return E_POINTER;
    if (timeScale <= 0)
        return E_INVALIDARG;
    if (failing(VirtualDeckLinkFault::ScheduledStreamTime))
        return E_FAIL;
    std::lock_guard lock(mutex_);
    if (!plugged_)
        return E_FAIL;
    *streamTime = fromNs(streamNsLocked(clock_->nowNs()), timeScale);
    *speed = running_ ? speed_ : 0.0;
    return S_OK;
}

// Once plugged_ is false, enabling, creating frames, scheduling and starting are all refused.
// Everything queued is flushed, and the worker is woken to deliver the flushed frames and the stop
// event.
void VirtualDeckLinkOutputEngine::unplug()
{
    {
        std::lock_guard lock(mutex_);
        plugged_ = false;
        stopPlaybackLocked(clock_->nowNs());
        flushQueueLocked();
        mode_ = nullptr;
        audioEnabled_ = false;
        audioPreroll_ = false;
        audioQueue_.clear();
    }
    wakeWorker();
}

// Speed 1.0 skips the floating-point step to keep the arithmetic exact. For example, a start at
// clock 1 s with stream start 0 and speed 2.0 gives, at clock 1.5 s, an elapsed 500 ms and a
// stream time of 1 s.
int64_t VirtualDeckLinkOutputEngine::streamNsLocked(int64_t nowNs) const
{
    if (!running_)
        return frozenStreamNs_;
    const int64_t elapsed = nowNs - playbackClockStartNs_;
    const int64_t moved = speed_ == 1.0 ? elapsed : static_cast<int64_t>(std::floor(double(elapsed) * speed_));
    return playbackStreamStartNs_ + moved;
}

// Frames whose end is at or behind the playhead complete in queue order: Dropped when their slot
// ended before the stream start, DisplayedLate when they were queued late, and Completed
// otherwise. When playback is not running, nothing retires.
void VirtualDeckLinkOutputEngine::retireDueLocked(int64_t nowNs)
{
    if (!running_)
        return;
    const int64_t streamNow = streamNsLocked(nowNs);
    std::vector<Scheduled> kept;
    for (Scheduled& scheduled : queue_) {
        if (scheduled.endNs > streamNow) {
            kept.push_back(std::move(scheduled));
            continue;
        }
        DeckLinkOutputFrameCompletionResult result = kDeckLinkOutputFrameCompleted;
        if (scheduled.endNs <= playbackStreamStartNs_)
            result = kDeckLinkOutputFrameDropped; // its slot lay before the start of playback
        else if (scheduled.late)
            result = kDeckLinkOutputFrameDisplayedLate;
        completeLocked(scheduled, result);
    }
    queue_ = std::move(kept);
}

// Records are appended in sequence order and removed only from the front, so the index is the
// sequence minus the oldest record's sequence. A record already evicted is skipped.
void VirtualDeckLinkOutputEngine::completeLocked(const Scheduled& scheduled, DeckLinkOutputFrameCompletionResult result)
{
    events_.push_back({scheduled.frame, result});
    if (!frameRecords_.empty() && scheduled.sequence >= frameRecords_.front().sequence) {
        const size_t index = size_t(scheduled.sequence - frameRecords_.front().sequence);
        if (index < frameRecords_.size())
            frameRecords_[index].result = result;
    }
}

// The steps run in order: due frames get their real results, the stream time freezes, the
// remainder is flushed, and an empty event marks the stop, which runDue turns into
// ScheduledPlaybackHasStopped.
void VirtualDeckLinkOutputEngine::stopPlaybackLocked(int64_t nowNs)
{
    if (!running_)
        return;
    retireDueLocked(nowNs);
    frozenStreamNs_ = streamNsLocked(nowNs);
    running_ = false;
    flushQueueLocked();
    events_.push_back({});
}

void VirtualDeckLinkOutputEngine::flushQueueLocked()
{
    for (const Scheduled& scheduled : queue_)
        completeLocked(scheduled, kDeckLinkOutputFrameFlushed);
    queue_.clear();
}

// This trims the queue as a side effect. A block starting at sample 1000 with 500 frames and a
// playhead at 1200 counts 300.
size_t VirtualDeckLinkOutputEngine::bufferedAudioLocked(int64_t nowNs)
{
    // Only samples at or after the playhead are still held; before playback all of them are.
    const int64_t playhead = running_ ? fromNs(streamNsLocked(nowNs), kAudioRate) : std::numeric_limits<int64_t>::min();
    std::erase_if(audioQueue_, [&](const AudioBlock& block) { return block.startSample + block.frames <= playhead; });
    size_t buffered = 0;
    for (const AudioBlock& block : audioQueue_)
        buffered += size_t(block.startSample + block.frames - std::max(block.startSample, playhead));
    return buffered;
}

// The record file gets every frame, while memory keeps at most frameRecordLimit_ records. Each
// push strips the bytes from the record that just left the newest-framesWithBytesLimit_ window;
// with that limit at 0, the new record itself loses its bytes.
void VirtualDeckLinkOutputEngine::recordFrameLocked(VirtualDeckLinkFrameRecord record)
{
    if (recordFile_)
        recordFile_->frame(record, mode_ ? mode_->name : std::string());
    frameRecords_.push_back(std::move(record));
    while (frameRecords_.size() > frameRecordLimit_)
        frameRecords_.pop_front();
    if (frameRecords_.size() > framesWithBytesLimit_)
        frameRecords_[frameRecords_.size() - framesWithBytesLimit_ - 1].bytes.reset();
}

// Trimming drops whole records from the oldest on, so a single record longer than the limit evicts
// itself as well. Channels are never 0 here, since enabling allows only 2, 8 or 16.
void VirtualDeckLinkOutputEngine::recordAudioLocked(VirtualDeckLinkAudioRecord record)
{
    if (recordFile_)
        recordFile_->audio(record);
    audioRecordFrames_ += record.samples.size() / record.channels;
    audioRecords_.push_back(std::move(record));
    while (audioRecordFrames_ > audioFrameLimit_ && !audioRecords_.empty()) {
        audioRecordFrames_ -= audioRecords_.front().samples.size() / audioRecords_.front().channels;
        audioRecords_.pop_front();
    }
}

// Called by the worker; the answer is kept in awaitedNs_ so schedulers can tell whether a new
// event falls sooner than the worker expects.
int64_t VirtualDeckLinkOutputEngine::nextEventNs()
{
    std::lock_guard lock(mutex_);
    awaitedNs_ = nextEventLocked();
    return awaitedNs_;
}

bool VirtualDeckLinkOutputEngine::workerWaitsTooLongLocked() const
{
    return nextEventLocked() < awaitedNs_;
}

// Pending events return 0 (due now), and nothing queued or not running returns kNever. Otherwise
// the whole queue is scanned, since it is sorted by start rather than end, and the earliest end is
// mapped to clock time, rounding up so the worker never wakes early. With clock start 10 s, stream
// start 0, speed 0.5 and a first end at 33,366,666 ns, it wakes at 10,066,733,332 ns.
int64_t VirtualDeckLinkOutputEngine::nextEventLocked() const
{
    if (!events_.empty())
        return 0;
    if (!running_ || queue_.empty())
        return kNever;
    int64_t firstEnd = kNever;
    for (const Scheduled& scheduled : queue_)
        firstEnd = std::min(firstEnd, scheduled.endNs);
    const int64_t streamAhead = firstEnd - playbackStreamStartNs_;
    const int64_t clockAhead = speed_ == 1.0 ? streamAhead : static_cast<int64_t>(std::ceil(double(streamAhead) / speed_));
    return playbackClockStartNs_ + clockAhead;
}

// Callbacks run without the lock, so they may call back into the engine, for example to schedule
// the next frame. With no callback installed, the events swapped out here are discarded.
void VirtualDeckLinkOutputEngine::runDue(int64_t nowNs)
{
    std::deque<Event> events;
    com_ptr<IDeckLinkVideoOutputCallback> callback;
    {
        std::lock_guard lock(mutex_);
        retireDueLocked(nowNs);
        events.swap(events_);
        callback = callback_;
    }
    if (!callback)
        return;
    for (const Event& event : events) {
        if (event.frame)
            callback->ScheduledFrameCompleted(event.frame.get(), event.result);
        else
            callback->ScheduledPlaybackHasStopped();
    }
}

bool VirtualDeckLinkOutputEngine::isVideoEnabled() const
{
    std::lock_guard lock(mutex_);
    return mode_ != nullptr;
}

std::optional<DeckLinkDisplayModeCode> VirtualDeckLinkOutputEngine::enabledMode() const
{
    std::lock_guard lock(mutex_);
    return mode_ ? std::optional(mode_->code) : std::nullopt;
}

uint64_t VirtualDeckLinkOutputEngine::enableCount() const
{
    std::lock_guard lock(mutex_);
    return enableCount_;
}

bool VirtualDeckLinkOutputEngine::isPlaybackRunning() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

bool VirtualDeckLinkOutputEngine::isAudioEnabled() const
{
    std::lock_guard lock(mutex_);
    return audioEnabled_;
}

bool VirtualDeckLinkOutputEngine::isAudioPrerolling() const
{
    std::lock_guard lock(mutex_);
    return audioPreroll_;
}

// Counting also erases blocks that have fully played.
uint32_t VirtualDeckLinkOutputEngine::bufferedAudioFrames()
{
    std::lock_guard lock(mutex_);
    return uint32_t(bufferedAudioLocked(clock_->nowNs()));
}

std::vector<VirtualDeckLinkFrameRecord> VirtualDeckLinkOutputEngine::frameHistory() const
{
    std::lock_guard lock(mutex_);
    return {frameRecords_.begin(), frameRecords_.end()};
}

std::vector<VirtualDeckLinkAudioRecord> VirtualDeckLinkOutputEngine::audioHistory() const
{
    std::lock_guard lock(mutex_);
    return {audioRecords_.begin(), audioRecords_.end()};
}

VirtualDeckLinkRefusals VirtualDeckLinkOutputEngine::refusals() const
{
    std::lock_guard lock(mutex_);
    return refusals_;
}

// A frame limit of 0 becomes 1. The new limits apply to the existing history at once: the oldest
// records are trimmed, bytes are stripped from all but the newest framesWithBytes, and audio is
// cut down to the frame limit.
void VirtualDeckLinkOutputEngine::setHistoryLimits(size_t frameRecords, size_t framesWithBytes, size_t audioFrames)
{
    std::lock_guard lock(mutex_);
    frameRecordLimit_ = std::max<size_t>(frameRecords, 1);
    framesWithBytesLimit_ = framesWithBytes;
    audioFrameLimit_ = audioFrames;
    while (frameRecords_.size() > frameRecordLimit_)
        frameRecords_.pop_front();
    for (size_t i = 0; i + framesWithBytesLimit_ < frameRecords_.size(); ++i)
        frameRecords_[i].bytes.reset();
    while (audioRecordFrames_ > audioFrameLimit_ && !audioRecords_.empty()) {
        audioRecordFrames_ -= audioRecords_.front().samples.size() / audioRecords_.front().channels;
        audioRecords_.pop_front();
    }
}
