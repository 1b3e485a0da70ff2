#pragma once

// A DeckLink driver with virtual devices that behave like hardware: they arrive and leave (reported
// on the driver thread), report their display modes and attributes, take frames and audio on a
// playback clock, complete frames from the driver thread, and keep what went out for inspection.

#include "platform/decklink_api/DeckLinkComPtr.h"
#include "platform/decklink_api/DeckLinkDriver.h"
#include "platform/decklink_api/VirtualDeckLinkConfig.h"
#include "platform/decklink_api/VirtualDeckLinkDevice.h"
#include "platform/decklink_api/VirtualDeckLinkFaults.h"
#include "platform/decklink_api/VirtualDeckLinkWorker.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

class VirtualDeckLinkDriver final : public DeckLinkDriver, public std::enable_shared_from_this<VirtualDeckLinkDriver> {
public:
    // The configured devices are present from the start, in order. Playback runs on real time
    // unless a manual clock is asked for.
    static std::shared_ptr<VirtualDeckLinkDriver> create(VirtualDeckLinkConfig config,
        VirtualDeckLinkClock::Kind clock = VirtualDeckLinkClock::Kind::RealTime);
    // Unplugs every device (without notices) and stops the driver thread.
    ~VirtualDeckLinkDriver() override;

    IDeckLinkIterator* createIterator() override;
    IDeckLinkAPIInformation* createAPIInformation() override;
    IDeckLinkDiscovery* createDiscovery() override;

    // Hot plug, from any thread; the arrival or removal reaches every installed notification
    // callback on the driver thread.
    com_ptr<VirtualDeckLinkDevice> plug(VirtualDeckLinkDeviceSpec spec);
    bool unplug(const com_ptr<VirtualDeckLinkDevice>& device);
    std::vector<com_ptr<VirtualDeckLinkDevice>> devices() const;

    void setFault(VirtualDeckLinkFault fault, bool on) { faults_.set(fault, on); }
    bool failing(VirtualDeckLinkFault fault) const { return faults_.has(fault); }
    const std::string& version() const { return version_; }

    VirtualDeckLinkClock& clock() { return *worker_->clock(); }
    // Manual clock: moves it on and returns once the driver thread has handled what came due.
    void advanceClock(std::chrono::nanoseconds step);
    // Returns once the driver thread has run everything posted and due so far.
    void waitUntilIdle() { worker_->waitUntilIdle(); }
    bool onDriverThread() const { return worker_->onWorkerThread(); }
    // How many times the driver thread was asked to look for due work (new events, a moved clock).
    uint64_t driverThreadWakeUps() const { return worker_->wakeUps(); }

    // One installed notification callback (discovery objects).
    struct Subscription;
    void subscribe(const std::shared_ptr<Subscription>& subscription);
    void unsubscribe(const std::shared_ptr<Subscription>& subscription);

private:
    VirtualDeckLinkDriver(std::string version, VirtualDeckLinkClock::Kind clock);
    void notify(const std::shared_ptr<Subscription>& subscription, const com_ptr<VirtualDeckLinkDevice>& device, bool arrived);

    const std::string version_;
    VirtualDeckLinkFaults faults_;
    const std::shared_ptr<VirtualDeckLinkWorker> worker_;

    // Guarded by mutex_; notices are posted while it is held so that they keep its order.
    mutable std::mutex mutex_;
    std::vector<com_ptr<VirtualDeckLinkDevice>> devices_;
    std::vector<std::shared_ptr<Subscription>> subscriptions_;
};
