/*
 * Mode and mode-iterator objects over copied VirtualDeckLinkModeSpec values. The iterator walks
 * its list once and creates a new mode object on each Next. Each mode reports its spec's name,
 * code, size and frame rate.
 */
#include "platform/decklink_api/VirtualDeckLinkDisplayMode.h"

HRESULT VirtualDeckLinkDisplayMode::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IUnknown::kIID || iid == IDeckLinkDisplayMode::kIID)
        return answer(static_cast<IDeckLinkDisplayMode*>(this), object);
    return noInterface(object);
}

HRESULT VirtualDeckLinkDisplayMode::GetName(std::string* name)
{
    if (!name)
        return E_POINTER;
    // A mode with no name fails with E_FAIL and leaves *name untouched.
    if (spec_.name.empty())
        return E_FAIL;
    *name = spec_.name;
    return S_OK;
}

HRESULT VirtualDeckLinkDisplayMode::GetFrameRate(DeckLinkTimeValue* frameDuration, DeckLinkTimeScale* timeScale)
{
    if (!frameDuration || !timeScale)
        return E_POINTER;
    *frameDuration = spec_.frameDuration;
    *timeScale = spec_.timeScale;
    return S_OK;
}

HRESULT VirtualDeckLinkDisplayModeIterator::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IUnknown::kIID || iid == IDeckLinkDisplayModeIterator::kIID)
        return answer(static_cast<IDeckLinkDisplayModeIterator*>(this), object);
    return noInterface(object);
}

HRESULT VirtualDeckLinkDisplayModeIterator::Next(IDeckLinkDisplayMode** mode)
{
    if (!mode)
        return E_POINTER;
    // Once past the end, every call returns S_FALSE with null. The iterator cannot be restarted.
    if (next_ >= modes_.size()) {
        *mode = nullptr;
        return S_FALSE;
    }
    *mode = new VirtualDeckLinkDisplayMode(modes_[next_++]);
    return S_OK;
}
