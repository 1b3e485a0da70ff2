#pragma once

// One virtual device as the driver reports it: its name, its profile attributes and its output,
// plus what a test needs to look inside (the output's record, switched-on failures).

#include "platform/decklink_api/VirtualDeckLinkOutputEngine.h"
#include "platform/decklink_api/VirtualDeckLinkRefCounted.h"

class VirtualDeckLinkDevice final : public VirtualDeckLinkRefCounted<IDeckLink> {
public:
    VirtualDeckLinkDevice(VirtualDeckLinkDeviceSpec spec, const std::shared_ptr<VirtualDeckLinkWorker>& worker);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT GetDisplayName(std::string* name) override;

    const VirtualDeckLinkDeviceSpec& spec() const { return output_->spec(); }
    VirtualDeckLinkOutputEngine& output() { return *output_; }
    void setFault(VirtualDeckLinkFault fault, bool on) { faults_->set(fault, on); }
    bool isPlugged() const { return plugged_.load(); }
    // Called by the driver when the device leaves.
    void unplug();

private:
    ~VirtualDeckLinkDevice() override = default;

    const std::shared_ptr<VirtualDeckLinkFaults> faults_;
    const std::shared_ptr<VirtualDeckLinkOutputEngine> output_;
    std::atomic<bool> plugged_{true};
};
