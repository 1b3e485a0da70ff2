/*
 * Reference-counted COM object that calls its completion callable once for each completed
 * scheduled frame, ignoring the frame and its result. makeOutputCallback creates it with one
 * reference, and the last Release deletes it.
 */
#include "decklink/OutputCallback.h"

HRESULT OutputCallback::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IUnknown::kIID || iid == IDeckLinkVideoOutputCallback::kIID) {
        *object = static_cast<IDeckLinkVideoOutputCallback*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG OutputCallback::AddRef()
{
    return ULONG(refs_.fetch_add(1) + 1);
}

ULONG OutputCallback::Release()
{
    const int32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return ULONG(left);
}

HRESULT OutputCallback::ScheduledFrameCompleted(IDeckLinkVideoFrame*, DeckLinkOutputFrameCompletionResult)
{
    if (completed_)
        completed_();
    return S_OK;
}

// Nothing is done when playback stops; returning S_OK reports the call as handled.
HRESULT OutputCallback::ScheduledPlaybackHasStopped()
{
    return S_OK;
}

com_ptr<OutputCallback> makeOutputCallback(std::function<void()> completed)
{
    return com_ptr<OutputCallback>::adopt(new OutputCallback(std::move(completed)));
}
