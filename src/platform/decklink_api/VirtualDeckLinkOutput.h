/*
 * Declares the reference-counted output object of a virtual device. It holds nothing but a shared
 * pointer to the engine and the IID it answers to, so many calls from different threads meet only
 * in the engine's own lock. Its destructor is private, so its lifetime goes through the reference
 * count of its base.
 */
#pragma once

// The output interface of a virtual device; every call goes to the device's output engine.

#include "platform/decklink_api/VirtualDeckLinkOutputEngine.h"
#include "platform/decklink_api/VirtualDeckLinkRefCounted.h"

class VirtualDeckLinkOutput final : public VirtualDeckLinkRefCounted<IDeckLinkOutput> {
public:
    // answeredIID picks the output interface generation this object answers to in QueryInterface,
    // besides IUnknown. The engine pointer is moved in and never reseated.
    VirtualDeckLinkOutput(std::shared_ptr<VirtualDeckLinkOutputEngine> engine, DeckLinkIID answeredIID)
        : engine_(std::move(engine))
        , answeredIID_(answeredIID)
    {
    }

    // This is the only member with logic of its own; every other override forwards one call to the
    // engine.
    HRESULT QueryInterface(REFIID iid, void** object) override;

    HRESULT DoesSupportVideoMode(uint32_t connection, DeckLinkDisplayModeCode mode, DeckLinkPixelFormat pixelFormat,
        DeckLinkFourCC conversionMode, uint32_t flags, DeckLinkDisplayModeCode* actualMode, bool* supported) override;
    HRESULT GetDisplayMode(DeckLinkDisplayModeCode mode, IDeckLinkDisplayMode** displayMode) override;
    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override;
    HRESULT EnableVideoOutput(DeckLinkDisplayModeCode mode, uint32_t flags) override;
    HRESULT DisableVideoOutput() override;
    HRESULT RowBytesForPixelFormat(DeckLinkPixelFormat pixelFormat, int32_t width, int32_t* rowBytes) override;
    HRESULT CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes, DeckLinkPixelFormat pixelFormat,
        uint32_t flags, IDeckLinkMutableVideoFrame** frame) override;
    HRESULT ScheduleVideoFrame(IDeckLinkVideoFrame* frame, DeckLinkTimeValue displayTime,
        DeckLinkTimeValue displayDuration, DeckLinkTimeScale timeScale) override;
    HRESULT SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* callback) override;
    HRESULT GetBufferedVideoFrameCount(uint32_t* bufferedFrameCount) override;
    HRESULT EnableAudioOutput(uint32_t sampleRate, uint32_t sampleType, uint32_t channelCount, uint32_t streamType) override;
    HRESULT DisableAudioOutput() override;
    HRESULT BeginAudioPreroll() override;
    HRESULT EndAudioPreroll() override;
    HRESULT ScheduleAudioSamples(const void* buffer, uint32_t sampleFrameCount, DeckLinkTimeValue streamTime,
        DeckLinkTimeScale timeScale, uint32_t* sampleFramesWritten) override;
    HRESULT FlushBufferedAudioSamples() override;
    HRESULT StartScheduledPlayback(DeckLinkTimeValue playbackStartTime, DeckLinkTimeScale timeScale, double playbackSpeed) override;
    HRESULT StopScheduledPlayback(DeckLinkTimeValue stopPlaybackAtTime, DeckLinkTimeValue* actualStopTime,
        DeckLinkTimeScale timeScale) override;
    HRESULT GetScheduledStreamTime(DeckLinkTimeScale desiredTimeScale, DeckLinkTimeValue* streamTime,
        double* playbackSpeed) override;

private:
    // Being private, the destructor cannot be reached by delete from outside, so a holder must
    // call Release instead.
    ~VirtualDeckLinkOutput() override = default;

    // The shared engine also lives on in the driver thread's list of sources and in the frames it
    // created, so it can outlast this object.
    const std::shared_ptr<VirtualDeckLinkOutputEngine> engine_;
    const DeckLinkIID answeredIID_; // the output IID this driver generation answers to
};
