// DeckLinkBridge: embedded audio on the output's time line, its sample clock and its drift check.

#include "decklink/DeckLinkBridge.h"

#include "decklink/DeckLinkConsole.h"

#include <algorithm>
#include <cmath>

namespace {

// Every this many counted writes the sample clock is checked against the device.
constexpr uint64_t kDriftCheckInterval = 200;
constexpr double kMaxDriftMs = 500.0;

// Refused blocks 1, 2, 3 and then every 100th are logged.
bool logsAudioFailure(uint64_t failure)
{
    return failure < 4 || failure % 100 == 0;
}

} // namespace

// Returns the current state without touching the device when it is already enabled or when no
// output is bound. audioOutput_ is bound by enableOutputWithMode and cleared by disableOutput.
bool DeckLinkBridge::enableAudioOutput()
{
    std::lock_guard audioLock(audioMutex_);
    if (!audioOutput_ || audioEnabled_)
        return audioEnabled_;
    // The counter is zeroed before enabling, so the first block lands at sample 0 of the stream
    // unless syncAudioTimestampToVideo moves it first.
    audioSamplesScheduled_ = 0;
    audioEnabled_ = audioOutput_->EnableAudioOutput(kAudioSampleRate, kDeckLinkAudioSampleType16bitInteger,
                        kAudioChannels, kDeckLinkAudioOutputStreamTimestamped)
        == S_OK;
    // Preroll lets samples be queued before scheduled playback begins; startScheduledPlayback ends
    // it.
    if (audioEnabled_)
        audioOutput_->BeginAudioPreroll();
    return audioEnabled_;
}

void DeckLinkBridge::disableAudioOutput()
{
    std::lock_guard audioLock(audioMutex_);
    if (!audioOutput_ || !audioEnabled_)
        return;
    // Queued samples are flushed before the stream is disabled, and the counter goes back to 0 so
    // that a later enable starts from sample 0.
    audioOutput_->FlushBufferedAudioSamples();
    audioOutput_->DisableAudioOutput();
    audioEnabled_ = false;
    audioSamplesScheduled_ = 0;
}

// Places the audio clock by one of two sources. While playback runs, it uses the hardware stream
// time plus kAudioResyncLeadSamples. Otherwise, or when that read fails, it uses the video already
// scheduled. For example, 60 frames of duration 1001 at timescale 30000 give 2.002 s, which is
// multiplied by kAudioSampleRate and truncated to whole samples.
void DeckLinkBridge::syncAudioTimestampToVideo()
{
    std::lock_guard audioLock(audioMutex_);
    if (!audioOutput_ || !audioEnabled_)
        return;
    if (playbackStarted_) {
        DeckLinkTimeValue streamTime = 0;
        double speed = 0;
        // A stream time of 0 is treated as not yet running, so the code falls through to the
        // video-based estimate.
        if (audioOutput_->GetScheduledStreamTime(kAudioSampleRate, &streamTime, &speed) == S_OK && streamTime >= 1) {
            audioSamplesScheduled_ = streamTime + kAudioResyncLeadSamples;
            deckLinkConsole("DeckLink audio: resynced to hardware stream time %lld + %lld ahead",
                static_cast<long long>(streamTime), static_cast<long long>(kAudioResyncLeadSamples));
            return;
        }
    }
    const uint64_t frames = totalFramesScheduled_.load();
    // With no frames scheduled or no timescale known, the counter is left unchanged.
    if (frames != 0 && audioFrameTimescale_ != 0) {
        audioSamplesScheduled_ = static_cast<int64_t>(
            std::trunc(double(frames) * double(audioFrameDuration_) / double(audioFrameTimescale_) * kAudioSampleRate));
    }
}

// Each block is scheduled at audioSamplesScheduled_, and the clock then advances by the samples
// the device took. Blocks are therefore laid end to end on the output's time line.
bool DeckLinkBridge::writeAudioSamples(const int16_t* interleaved, uint32_t frameCount)
{
    std::lock_guard audioLock(audioMutex_);
    if (!audioOutput_ || !audioEnabled_)
        return false;
    if (playbackStarted_) {
        // Writes are counted only while playback runs, so the drift check fires on the 200th,
        // 400th and later counted writes.
        const uint64_t count = audioWriteCount_.fetch_add(1) + 1;
        if (count % kDriftCheckInterval == 0) {
            DeckLinkTimeValue streamTime = 0;
            double speed = 0;
            if (audioOutput_->GetScheduledStreamTime(kAudioSampleRate, &streamTime, &speed) == S_OK && streamTime >= 1) {
                // A positive drift means the audio written is ahead of what the device is playing;
                // a negative drift means it has fallen behind.
                const double driftMs = double(audioSamplesScheduled_.load() - streamTime) / 48.0;
                if (driftMs > kMaxDriftMs || driftMs < -kMaxDriftMs) {
                    // Re-anchoring puts the next block just ahead of the device's current
                    // position, whatever was scheduled before.
                    audioSamplesScheduled_ = streamTime + kAudioResyncLeadSamples;
                    deckLinkConsole("DeckLink audio: auto-resync — drift %.0fms, reset to hw %lld + 2400", driftMs,
                        static_cast<long long>(streamTime));
                }
            }
        }
    }
    uint32_t written = 0;
    const HRESULT result = audioOutput_->ScheduleAudioSamples(interleaved, frameCount, audioSamplesScheduled_.load(),
        kAudioSampleRate, &written);
    // The clock advances by written, which may be less than frameCount. After a refused call it
    // does not move, so the next block reuses the same start time.
    audioSamplesScheduled_.fetch_add(int64_t(result == S_OK ? written : 0));
    if (result == S_OK)
        return true;
    // Failures are numbered from 1, which is the numbering the log filter expects.
    const uint64_t failure = audioFailCount_.fetch_add(1) + 1;
    if (logsAudioFailure(failure)) {
        deckLinkConsole("DeckLink audio: ScheduleAudioSamples FAILED (fail #%llu, writes %llu)",
            static_cast<unsigned long long>(failure), static_cast<unsigned long long>(audioWriteCount_.load()));
    }
    return false;
}

// The counters are atomics read without the lock. Only the frame timing, which
// enableOutputWithMode sets under audioMutex_, is copied under it. As an example, 120 frames at
// 1001/60000 give videoSec 2.002; with audioSec 2.0, driftMs is about -2.
DeckLinkAudioStats DeckLinkBridge::audioStats() const
{
    DeckLinkAudioStats stats;
    stats.writes = audioWriteCount_.load();
    stats.fails = audioFailCount_.load();
    stats.audioSec = double(audioSamplesScheduled_.load()) / double(kAudioSampleRate);
    int64_t duration = 0;
    int64_t timescale = 0;
    {
        std::lock_guard audioLock(audioMutex_);
        duration = audioFrameDuration_;
        timescale = audioFrameTimescale_;
    }
    // With no usable timescale, videoSec is not set here, and the drift is computed against
    // whatever it already holds.
    if (timescale >= 1)
        stats.videoSec = double(totalFramesScheduled_.load()) * double(duration) / double(timescale);
    stats.driftMs = (stats.audioSec - stats.videoSec) * 1000.0;
    return stats;
}
