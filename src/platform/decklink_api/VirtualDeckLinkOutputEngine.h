#pragma once

// The output side of one virtual device: the enabled mode, the playback clock, the queue of
// scheduled frames with their completions, the audio buffer, and a bounded record of what went out.

#include "platform/decklink_api/DeckLinkComPtr.h"
#include "platform/decklink_api/VirtualDeckLinkConfig.h"
#include "platform/decklink_api/VirtualDeckLinkFaults.h"
#include "platform/decklink_api/VirtualDeckLinkRecordFile.h"
#include "platform/decklink_api/VirtualDeckLinkWorker.h"

#include <deque>
#include <map>
#include <memory>

class VirtualDeckLinkFrameMemory;
#include <mutex>
#include <optional>
#include <vector>

class VirtualDeckLinkVideoFrame;

// One scheduled frame as it went out.
struct VirtualDeckLinkFrameRecord {
    uint64_t sequence = 0;      // counts every accepted frame of the device
    uint64_t enableSession = 0; // which EnableVideoOutput it was scheduled under
    DeckLinkTimeValue displayTime = 0;
    DeckLinkTimeValue displayDuration = 0;
    DeckLinkTimeScale timeScale = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    DeckLinkPixelFormat pixelFormat = 0;
    uint32_t flags = 0;
    std::map<DeckLinkFourCC, int64_t> metadataInts;
    std::map<DeckLinkFourCC, double> metadataFloats;
    std::shared_ptr<const uint8_t[]> bytes; // kept for the newest frames only
    size_t byteCount = 0;
    std::optional<DeckLinkOutputFrameCompletionResult> result; // once completed
};

// One block of audio as it was accepted.
struct VirtualDeckLinkAudioRecord {
    DeckLinkTimeValue streamTime = 0; // in 1/48000 s
    uint32_t channels = 0;
    std::vector<int16_t> samples; // interleaved
};

// Frames the output refused, by reason.
struct VirtualDeckLinkRefusals {
    uint64_t notEnabled = 0;
    uint64_t wrongSize = 0;
    uint64_t unsupportedFormat = 0;
    uint64_t hdrMetadata = 0;
    uint64_t accessOpen = 0;
    uint64_t bufferFull = 0;
};

class VirtualDeckLinkOutputEngine final : public VirtualDeckLinkTimedSource,
                                          public std::enable_shared_from_this<VirtualDeckLinkOutputEngine> {
public:
    // Frames the device holds at most; a schedule beyond it is refused.
    static constexpr size_t kMaxBufferedFrames = 16;
    static constexpr int64_t kAudioRate = 48000;

    static std::shared_ptr<VirtualDeckLinkOutputEngine> create(VirtualDeckLinkDeviceSpec spec,
        std::shared_ptr<const VirtualDeckLinkFaults> faults, const std::shared_ptr<VirtualDeckLinkWorker>& worker);

    const VirtualDeckLinkDeviceSpec& spec() const { return spec_; }

    // The output interface's operations, with its contracts.
    HRESULT doesSupportVideoMode(DeckLinkDisplayModeCode mode, DeckLinkPixelFormat pixelFormat,
        DeckLinkDisplayModeCode* actualMode, bool* supported) const;
    HRESULT getDisplayMode(DeckLinkDisplayModeCode mode, IDeckLinkDisplayMode** displayMode) const;
    HRESULT getDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) const;
    HRESULT enableVideoOutput(DeckLinkDisplayModeCode mode);
    HRESULT disableVideoOutput();
    HRESULT rowBytesForPixelFormat(DeckLinkPixelFormat pixelFormat, int32_t width, int32_t* rowBytes) const;
    HRESULT createVideoFrame(int32_t width, int32_t height, int32_t rowBytes, DeckLinkPixelFormat pixelFormat,
        uint32_t flags, IDeckLinkMutableVideoFrame** frame) const;
    HRESULT scheduleVideoFrame(IDeckLinkVideoFrame* frame, DeckLinkTimeValue displayTime, DeckLinkTimeValue duration,
        DeckLinkTimeScale timeScale);
    HRESULT setScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* callback);
    HRESULT getBufferedVideoFrameCount(uint32_t* count);
    HRESULT enableAudioOutput(uint32_t sampleRate, uint32_t sampleType, uint32_t channelCount, uint32_t streamType);
    HRESULT disableAudioOutput();
    HRESULT beginAudioPreroll();
    HRESULT endAudioPreroll();
    HRESULT scheduleAudioSamples(const void* buffer, uint32_t frameCount, DeckLinkTimeValue streamTime,
        DeckLinkTimeScale timeScale, uint32_t* written);
    HRESULT flushBufferedAudioSamples();
    HRESULT startScheduledPlayback(DeckLinkTimeValue startTime, DeckLinkTimeScale timeScale, double speed);
    HRESULT stopScheduledPlayback(DeckLinkTimeValue* actualStopTime, DeckLinkTimeScale timeScale);
    HRESULT getScheduledStreamTime(DeckLinkTimeScale timeScale, DeckLinkTimeValue* streamTime, double* speed);

    // The device was unplugged: playback stops, queued frames are flushed, every later call fails.
    void unplug();

    // Inspection.
    bool isVideoEnabled() const;
    std::optional<DeckLinkDisplayModeCode> enabledMode() const;
    uint64_t enableCount() const;
    bool isPlaybackRunning() const;
    bool isAudioEnabled() const;
    bool isAudioPrerolling() const;
    uint32_t bufferedAudioFrames();
    std::vector<VirtualDeckLinkFrameRecord> frameHistory() const;
    std::vector<VirtualDeckLinkAudioRecord> audioHistory() const;
    VirtualDeckLinkRefusals refusals() const;
    // How much is kept: frame records, frames whose bytes are kept, audio sample frames.
    void setHistoryLimits(size_t frameRecords, size_t framesWithBytes, size_t audioFrames);

    // VirtualDeckLinkTimedSource
    int64_t nextEventNs() override;
    void runDue(int64_t nowNs) override;

private:
    struct Scheduled {
        com_ptr<IDeckLinkVideoFrame> frame;
        int64_t startNs = 0; // stream time, ns
        int64_t endNs = 0;
        bool late = false;
        uint64_t sequence = 0;
    };
    struct Event {
        com_ptr<IDeckLinkVideoFrame> frame; // null: playback stopped
        DeckLinkOutputFrameCompletionResult result = kDeckLinkOutputFrameCompleted;
    };
    struct AudioBlock {
        int64_t startSample = 0;
        uint32_t frames = 0;
    };

    VirtualDeckLinkOutputEngine(VirtualDeckLinkDeviceSpec spec, std::shared_ptr<const VirtualDeckLinkFaults> faults,
        std::shared_ptr<VirtualDeckLinkWorker> worker);

    const VirtualDeckLinkModeSpec* findMode(DeckLinkDisplayModeCode code) const;
    bool failing(VirtualDeckLinkFault fault) const { return faults_->has(fault); }
    void wakeWorker() const;

    // The helpers below need mutex_ held.
    int64_t nextEventLocked() const;
    // Whether something is due before the time the driver thread waits for: it must be woken.
    bool workerWaitsTooLongLocked() const;
    int64_t streamNsLocked(int64_t nowNs) const;
    void retireDueLocked(int64_t nowNs);
    void completeLocked(const Scheduled& scheduled, DeckLinkOutputFrameCompletionResult result);
    void stopPlaybackLocked(int64_t nowNs);
    void flushQueueLocked();
    // Drops played audio; yields the sample frames still ahead of the playhead.
    size_t bufferedAudioLocked(int64_t nowNs);
    void recordFrameLocked(VirtualDeckLinkFrameRecord record);
    void recordAudioLocked(VirtualDeckLinkAudioRecord record);

    const VirtualDeckLinkDeviceSpec spec_;
    const std::shared_ptr<const VirtualDeckLinkFaults> faults_;
    const std::shared_ptr<VirtualDeckLinkClock> clock_;
    const std::weak_ptr<VirtualDeckLinkWorker> worker_;
    const std::unique_ptr<VirtualDeckLinkRecordFile> recordFile_; // null unless the spec names one
    const std::shared_ptr<VirtualDeckLinkFrameMemory> frameMemory_;

    // Everything below is guarded by mutex_.
    mutable std::mutex mutex_;
    bool plugged_ = true;
    const VirtualDeckLinkModeSpec* mode_ = nullptr; // enabled mode, or null
    uint64_t enableCount_ = 0;
    com_ptr<IDeckLinkVideoOutputCallback> callback_;
    std::vector<Scheduled> queue_; // by display time
    std::deque<Event> events_;     // to deliver on the driver thread, in order
    uint64_t nextSequence_ = 1;
    // The clock time the driver thread waits for at the latest: what nextEventNs() last told it.
    int64_t awaitedNs_ = kNever;

    bool running_ = false;
    int64_t playbackClockStartNs_ = 0;
    int64_t playbackStreamStartNs_ = 0;
    int64_t frozenStreamNs_ = 0; // stream time while not running
    double speed_ = 1.0;

    bool audioEnabled_ = false;
    bool audioPreroll_ = false;
    uint32_t audioChannels_ = 0;
    std::deque<AudioBlock> audioQueue_;

    std::deque<VirtualDeckLinkFrameRecord> frameRecords_;
    std::deque<VirtualDeckLinkAudioRecord> audioRecords_;
    size_t audioRecordFrames_ = 0;
    size_t frameRecordLimit_ = 1024;
    size_t framesWithBytesLimit_ = 4;
    size_t audioFrameLimit_ = 10 * kAudioRate;
    VirtualDeckLinkRefusals refusals_;
};
