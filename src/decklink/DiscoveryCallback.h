#pragma once

// The device-notification callback the bridge installs: hands each arriving or leaving device to
// a callable, on the driver's thread.

#include "platform/decklink_api/DeckLinkComPtr.h"

#include <atomic>
#include <functional>

class DiscoveryCallback final : public IDeckLinkDeviceNotificationCallback {
public:
    using DeviceHandler = std::function<void(const com_ptr<IDeckLink>& device)>;

    // Set before the callback is installed; either may be empty.
    DeviceHandler arrived;
    DeviceHandler removed;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT DeckLinkDeviceArrived(IDeckLink* device) override;
    HRESULT DeckLinkDeviceRemoved(IDeckLink* device) override;

private:
    friend com_ptr<DiscoveryCallback> makeDiscoveryCallback();
    DiscoveryCallback() = default;
    ~DiscoveryCallback() override = default;

    std::atomic<int32_t> refs_{1};
};

// A new callback with its one reference.
com_ptr<DiscoveryCallback> makeDiscoveryCallback();
