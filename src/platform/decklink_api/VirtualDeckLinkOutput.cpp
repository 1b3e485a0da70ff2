/*
 * Gives a virtual device its IDeckLinkOutput face as a thin forwarder: each output call hands its
 * arguments to the shared output engine, which holds the state, the locking and the fault checks.
 * Interface queries return this object for IUnknown and for the one output IID chosen at
 * construction. For the Mac output IID they hand out a separate companion object. Arguments the
 * engine does not model are dropped here: the connection, the conversion mode and the flags of the
 * support query, the enable flags, and the requested stop time.
 */
#include "platform/decklink_api/VirtualDeckLinkOutput.h"

namespace {

// The platform companion of an output: nothing to call, only held.
class VirtualDeckLinkMacOutput final : public VirtualDeckLinkRefCounted<IDeckLinkMacOutput> {
public:
    // The companion answers only IUnknown and its own IID, so a caller cannot query its way back
    // from it to the output.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IUnknown::kIID || iid == IDeckLinkMacOutput::kIID)
            return answer(static_cast<IDeckLinkMacOutput*>(this), object);
        return noInterface(object);
    }

private:
    // The private destructor stops callers from deleting it or making it on the stack, so only its
    // reference count ends its life.
    ~VirtualDeckLinkMacOutput() override = default;
};

} // namespace

// The answers are checked in order: IUnknown or the chosen output IID gives this object, and the
// Mac IID gives a companion. Any other IID, including output IIDs of other driver generations,
// goes to noInterface.
HRESULT VirtualDeckLinkOutput::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IUnknown::kIID || iid == answeredIID_)
        return answer(static_cast<IDeckLinkOutput*>(this), object);
    // Each query builds a new companion rather than returning this, so two queries give two
    // distinct pointers.
    if (iid == IDeckLinkMacOutput::kIID) {
        *object = static_cast<IDeckLinkMacOutput*>(new VirtualDeckLinkMacOutput);
        return S_OK;
    }
    return noInterface(object);
}

// Only the mode and the pixel format decide the answer; the connection, the conversion mode and
// the flags are ignored.
HRESULT VirtualDeckLinkOutput::DoesSupportVideoMode(uint32_t, DeckLinkDisplayModeCode mode, DeckLinkPixelFormat pixelFormat,
    DeckLinkFourCC, uint32_t, DeckLinkDisplayModeCode* actualMode, bool* supported)
{
    return engine_->doesSupportVideoMode(mode, pixelFormat, actualMode, supported);
}

HRESULT VirtualDeckLinkOutput::GetDisplayMode(DeckLinkDisplayModeCode mode, IDeckLinkDisplayMode** displayMode)
{
    return engine_->getDisplayMode(mode, displayMode);
}

HRESULT VirtualDeckLinkOutput::GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator)
{
    return engine_->getDisplayModeIterator(iterator);
}

// The video output flags are not passed on, so every enable behaves the same whatever flags are
// given.
HRESULT VirtualDeckLinkOutput::EnableVideoOutput(DeckLinkDisplayModeCode mode, uint32_t)
{
    return engine_->enableVideoOutput(mode);
}

HRESULT VirtualDeckLinkOutput::DisableVideoOutput()
{
    return engine_->disableVideoOutput();
}

HRESULT VirtualDeckLinkOutput::RowBytesForPixelFormat(DeckLinkPixelFormat pixelFormat, int32_t width, int32_t* rowBytes)
{
    return engine_->rowBytesForPixelFormat(pixelFormat, width, rowBytes);
}

HRESULT VirtualDeckLinkOutput::CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes,
    DeckLinkPixelFormat pixelFormat, uint32_t flags, IDeckLinkMutableVideoFrame** frame)
{
    return engine_->createVideoFrame(width, height, rowBytes, pixelFormat, flags, frame);
}

// The engine takes only frames made by this same device's CreateVideoFrame, and refuses any other
// IDeckLinkVideoFrame with E_INVALIDARG.
HRESULT VirtualDeckLinkOutput::ScheduleVideoFrame(IDeckLinkVideoFrame* frame, DeckLinkTimeValue displayTime,
    DeckLinkTimeValue displayDuration, DeckLinkTimeScale timeScale)
{
    return engine_->scheduleVideoFrame(frame, displayTime, displayDuration, timeScale);
}

// A null callback clears the current one. Completions are delivered to whichever callback is
// installed when the driver thread next runs.
HRESULT VirtualDeckLinkOutput::SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* callback)
{
    return engine_->setScheduledFrameCompletionCallback(callback);
}

HRESULT VirtualDeckLinkOutput::GetBufferedVideoFrameCount(uint32_t* bufferedFrameCount)
{
    return engine_->getBufferedVideoFrameCount(bufferedFrameCount);
}

HRESULT VirtualDeckLinkOutput::EnableAudioOutput(uint32_t sampleRate, uint32_t sampleType, uint32_t channelCount,
    uint32_t streamType)
{
    return engine_->enableAudioOutput(sampleRate, sampleType, channelCount, streamType);
}

HRESULT VirtualDeckLinkOutput::DisableAudioOutput()
{
    return engine_->disableAudioOutput();
}

HRESULT VirtualDeckLinkOutput::BeginAudioPreroll()
{
    return engine_->beginAudioPreroll();
}

HRESULT VirtualDeckLinkOutput::EndAudioPreroll()
{
    return engine_->endAudioPreroll();
}

HRESULT VirtualDeckLinkOutput::ScheduleAudioSamples(const void* buffer, uint32_t sampleFrameCount,
    DeckLinkTimeValue streamTime, DeckLinkTimeScale timeScale, uint32_t* sampleFramesWritten)
{
    return engine_->scheduleAudioSamples(buffer, sampleFrameCount, streamTime, timeScale, sampleFramesWritten);
}

HRESULT VirtualDeckLinkOutput::FlushBufferedAudioSamples()
{
    return engine_->flushBufferedAudioSamples();
}

HRESULT VirtualDeckLinkOutput::StartScheduledPlayback(DeckLinkTimeValue playbackStartTime, DeckLinkTimeScale timeScale,
    double playbackSpeed)
{
    return engine_->startScheduledPlayback(playbackStartTime, timeScale, playbackSpeed);
}

// The virtual device stops at once whatever stop time is asked for.
HRESULT VirtualDeckLinkOutput::StopScheduledPlayback(DeckLinkTimeValue, DeckLinkTimeValue* actualStopTime,
    DeckLinkTimeScale timeScale)
{
    // actualStopTime is left untouched when it is null or when timeScale is not positive.
    return engine_->stopScheduledPlayback(actualStopTime, timeScale);
}

HRESULT VirtualDeckLinkOutput::GetScheduledStreamTime(DeckLinkTimeScale desiredTimeScale, DeckLinkTimeValue* streamTime,
    double* playbackSpeed)
{
    return engine_->getScheduledStreamTime(desiredTimeScale, streamTime, playbackSpeed);
}
