/*
 * The virtual driver: a device list and a list of discovery subscriptions, both under mutex_, plus
 * one worker and clock shared by every device. create() plugs each configured device in order.
 * plug, unplug and subscribe queue arrival or removal notices on the worker, so callbacks run
 * later and not inside those calls. Each discovery object holds a Subscription whose mutex is held
 * while a notice runs; uninstalling clears the callback under that mutex, so it waits for a
 * running notice, and queued notices then do nothing. The iterator and API-information objects
 * read a device snapshot and the version text.
 */
#include "platform/decklink_api/VirtualDeckLinkDriver.h"

#include <algorithm>

struct VirtualDeckLinkDriver::Subscription {
    // Held while a notice runs, so that uninstalling waits for it; recursive so that a callback
    // may uninstall from within a notice.
    std::recursive_mutex mutex;
    // Null after uninstalling. Notices still queued check for this and skip.
    com_ptr<IDeckLinkDeviceNotificationCallback> callback;
};

namespace {

class VirtualDeckLinkDiscovery final : public VirtualDeckLinkRefCounted<IDeckLinkDiscovery> {
public:
    explicit VirtualDeckLinkDiscovery(std::shared_ptr<VirtualDeckLinkDriver> driver) : driver_(std::move(driver)) { }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IUnknown::kIID || iid == IDeckLinkDiscovery::kIID)
            return answer(static_cast<IDeckLinkDiscovery*>(this), object);
        return noInterface(object);
    }

    HRESULT InstallDeviceNotifications(IDeckLinkDeviceNotificationCallback* callback) override
    {
        if (!callback)
            return E_POINTER;
        if (driver_->failing(VirtualDeckLinkFault::InstallDeviceNotifications))
            return E_FAIL;
        std::lock_guard lock(mutex_);
        // One subscription per discovery object. A second install without an uninstall in between
        // gets E_ACCESSDENIED.
        if (subscription_)
            return E_ACCESSDENIED;
        subscription_ = std::make_shared<VirtualDeckLinkDriver::Subscription>();
        subscription_->callback = com_ptr<IDeckLinkDeviceNotificationCallback>(callback);
        // subscribe also queues an arrival notice for each device already present.
        driver_->subscribe(subscription_);
        return S_OK;
    }

    HRESULT UninstallDeviceNotifications() override
    {
        std::shared_ptr<VirtualDeckLinkDriver::Subscription> subscription;
        {
            std::lock_guard lock(mutex_);
            // The subscription is taken out under mutex_, so a concurrent second uninstall finds
            // null and returns S_OK.
            subscription = std::exchange(subscription_, nullptr);
        }
        if (!subscription)
            return S_OK;
        // Unsubscribing first stops new notices from being queued. Clearing the callback under the
        // notice lock then waits for a running notice and turns queued ones into no-ops.
        driver_->unsubscribe(subscription);
        // Declared outside the inner block, so the callback's last release happens after the
        // notice lock is dropped.
        com_ptr<IDeckLinkDeviceNotificationCallback> released;
        {
            std::lock_guard noticeLock(subscription->mutex);
            released.swap(subscription->callback);
        }
        return S_OK;
    }

private:
    // Uninstalls on destruction, so no notice reaches the callback after the discovery object is
    // gone.
    ~VirtualDeckLinkDiscovery() override { UninstallDeviceNotifications(); }

    const std::shared_ptr<VirtualDeckLinkDriver> driver_;
    std::mutex mutex_;
    std::shared_ptr<VirtualDeckLinkDriver::Subscription> subscription_;
};

class VirtualDeckLinkAPIInformation final : public VirtualDeckLinkRefCounted<IDeckLinkAPIInformation> {
public:
    explicit VirtualDeckLinkAPIInformation(std::shared_ptr<VirtualDeckLinkDriver> driver) : driver_(std::move(driver)) { }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IUnknown::kIID || iid == IDeckLinkAPIInformation::kIID)
            return answer(static_cast<IDeckLinkAPIInformation*>(this), object);
        return noInterface(object);
    }

    HRESULT GetInt(DeckLinkFourCC id, int64_t* value) override
    {
        if (!value)
            return E_POINTER;
        if (id != kDeckLinkAPIVersion)
            return E_INVALIDARG;
        // The version is parsed on every call as well. A config built in code can carry text that
        // does not parse, and that gives E_FAIL here. The id is checked before the fault, unlike
        // the attributes object.
        const std::optional<int64_t> number = virtualDeckLinkVersionNumber(driver_->version());
        if (!number || driver_->failing(VirtualDeckLinkFault::APIVersionInt))
            return E_FAIL;
        *value = *number;
        return S_OK;
    }

    HRESULT GetString(DeckLinkFourCC id, std::string* value) override
    {
        if (!value)
            return E_POINTER;
        if (id != kDeckLinkAPIVersion)
            return E_INVALIDARG;
        if (driver_->failing(VirtualDeckLinkFault::APIVersionString))
            return E_FAIL;
        *value = driver_->version();
        return S_OK;
    }

private:
    ~VirtualDeckLinkAPIInformation() override = default;
    const std::shared_ptr<VirtualDeckLinkDriver> driver_;
};

class VirtualDeckLinkIterator final : public VirtualDeckLinkRefCounted<IDeckLinkIterator> {
public:
    // A snapshot taken at creation: devices plugged later do not appear, and unplugged ones stay
    // listed.
    explicit VirtualDeckLinkIterator(std::vector<com_ptr<VirtualDeckLinkDevice>> devices) : devices_(std::move(devices)) { }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IUnknown::kIID || iid == IDeckLinkIterator::kIID)
            return answer(static_cast<IDeckLinkIterator*>(this), object);
        return noInterface(object);
    }

    HRESULT Next(IDeckLink** deckLink) override
    {
        if (!deckLink)
            return E_POINTER;
        if (next_ >= devices_.size()) {
            *deckLink = nullptr;
            return S_FALSE;
        }
        // Copying and then detaching gives the caller its own reference, while devices_ keeps its
        // one.
        com_ptr<VirtualDeckLinkDevice> device = devices_[next_++];
        *deckLink = device.detach();
        return S_OK;
    }

private:
    ~VirtualDeckLinkIterator() override = default;
    const std::vector<com_ptr<VirtualDeckLinkDevice>> devices_;
    size_t next_ = 0;
};

} // namespace

std::shared_ptr<VirtualDeckLinkDriver> VirtualDeckLinkDriver::create(VirtualDeckLinkConfig config, VirtualDeckLinkClock::Kind clock)
{
    // A shared_ptr is needed because createAPIInformation and createDiscovery call
    // shared_from_this; the objects they create keep the driver alive.
    std::shared_ptr<VirtualDeckLinkDriver> driver(new VirtualDeckLinkDriver(std::move(config.version), clock));
    // Devices are plugged in the order of the config, which is the order the iterator lists them.
    for (VirtualDeckLinkDeviceSpec& spec : config.devices)
        driver->plug(std::move(spec));
    return driver;
}

VirtualDeckLinkDriver::VirtualDeckLinkDriver(std::string version, VirtualDeckLinkClock::Kind clock)
    : version_(std::move(version))
    , worker_(std::make_shared<VirtualDeckLinkWorker>(std::make_shared<VirtualDeckLinkClock>(clock)))
{
}

VirtualDeckLinkDriver::~VirtualDeckLinkDriver()
{
    // Devices are swapped out under the lock and unplugged after it. Subscriptions are dropped
    // without removal notices.
    std::vector<com_ptr<VirtualDeckLinkDevice>> devices;
    {
        std::lock_guard lock(mutex_);
        devices.swap(devices_);
        subscriptions_.clear();
    }
    for (const com_ptr<VirtualDeckLinkDevice>& device : devices)
        device->unplug();
}

IDeckLinkIterator* VirtualDeckLinkDriver::createIterator()
{
    return new VirtualDeckLinkIterator(devices());
}

IDeckLinkAPIInformation* VirtualDeckLinkDriver::createAPIInformation()
{
    return new VirtualDeckLinkAPIInformation(shared_from_this());
}

IDeckLinkDiscovery* VirtualDeckLinkDriver::createDiscovery()
{
    return new VirtualDeckLinkDiscovery(shared_from_this());
}

com_ptr<VirtualDeckLinkDevice> VirtualDeckLinkDriver::plug(VirtualDeckLinkDeviceSpec spec)
{
    // adopt takes over the reference the new object starts with, without adding another.
    auto device = com_ptr<VirtualDeckLinkDevice>::adopt(new VirtualDeckLinkDevice(std::move(spec), worker_));
    // Posting notices while holding the lock keeps them in the same order as changes to the list.
    std::lock_guard lock(mutex_);
    devices_.push_back(device);
    for (const std::shared_ptr<Subscription>& subscription : subscriptions_)
        notify(subscription, device, true);
    return device;
}

bool VirtualDeckLinkDriver::unplug(const com_ptr<VirtualDeckLinkDevice>& device)
{
    {
        std::lock_guard lock(mutex_);
        // A device not in the list, such as one already unplugged, returns false and queues no
        // notices.
        const auto found = std::find(devices_.begin(), devices_.end(), device);
        if (found == devices_.end())
            return false;
        devices_.erase(found);
        for (const std::shared_ptr<Subscription>& subscription : subscriptions_)
            notify(subscription, device, false);
    }
    // Unplugged outside the lock. The caller's reference keeps the device alive.
    device->unplug();
    return true;
}

std::vector<com_ptr<VirtualDeckLinkDevice>> VirtualDeckLinkDriver::devices() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can iterate without holding the lock.
    return devices_;
}

void VirtualDeckLinkDriver::advanceClock(std::chrono::nanoseconds step)
{
    // On a real-time clock advance() does nothing, but the worker is still woken and awaited.
    worker_->clock()->advance(step);
    worker_->wake();
    // On return, everything the worker had queued or due at the new time has run.
    worker_->waitUntilIdle();
}

void VirtualDeckLinkDriver::subscribe(const std::shared_ptr<Subscription>& subscription)
{
    std::lock_guard lock(mutex_);
    subscriptions_.push_back(subscription);
    // plug and subscribe both hold mutex_, so a device plugged at the same moment is announced to
    // this subscriber exactly once, by one loop or the other.
    for (const com_ptr<VirtualDeckLinkDevice>& device : devices_)
        notify(subscription, device, true);
}

void VirtualDeckLinkDriver::unsubscribe(const std::shared_ptr<Subscription>& subscription)
{
    std::lock_guard lock(mutex_);
    // std::erase removes every entry equal to this subscription.
    std::erase(subscriptions_, subscription);
}

void VirtualDeckLinkDriver::notify(const std::shared_ptr<Subscription>& subscription,
    const com_ptr<VirtualDeckLinkDevice>& device, bool arrived)
{
    // Copies of both shared pointers keep the subscription and device alive until the notice runs,
    // even if they are unplugged or uninstalled in the meantime.
    worker_->post([subscription, device, arrived] {
        std::lock_guard noticeLock(subscription->mutex);
        // The local copy keeps the callback alive through the call, even if the callback
        // uninstalls itself from inside the notice and that swaps out subscription->callback.
        const com_ptr<IDeckLinkDeviceNotificationCallback> callback = subscription->callback;
        if (!callback)
            return;
        if (arrived)
            callback->DeckLinkDeviceArrived(device.get());
        else
            callback->DeckLinkDeviceRemoved(device.get());
    });
}
