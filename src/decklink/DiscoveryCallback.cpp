/*
 * Reference-counted COM object that hands the driver's device arrival and removal notices to the
 * arrived and removed callables. makeDiscoveryCallback creates it holding one reference, and the
 * last Release deletes it.
 */
#include "decklink/DiscoveryCallback.h"

HRESULT DiscoveryCallback::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IUnknown::kIID || iid == IDeckLinkDeviceNotificationCallback::kIID) {
        *object = static_cast<IDeckLinkDeviceNotificationCallback*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG DiscoveryCallback::AddRef()
{
    return ULONG(refs_.fetch_add(1) + 1);
}

ULONG DiscoveryCallback::Release()
{
    // fetch_sub returns the count from before the decrement, so left is the count after it, and
    // only the call that brings it to 0 deletes the object.
    const int32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return ULONG(left);
}

HRESULT DiscoveryCallback::DeckLinkDeviceArrived(IDeckLink* device)
{
    // An empty handler is skipped, and S_OK is returned either way.
    if (arrived)
        arrived(com_ptr<IDeckLink>(device));
    return S_OK;
}

HRESULT DiscoveryCallback::DeckLinkDeviceRemoved(IDeckLink* device)
{
    if (removed)
        removed(com_ptr<IDeckLink>(device));
    return S_OK;
}

com_ptr<DiscoveryCallback> makeDiscoveryCallback()
{
    return com_ptr<DiscoveryCallback>::adopt(new DiscoveryCallback);
}
