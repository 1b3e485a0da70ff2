// DeckLinkBridge: discovery, the device lists and the device selection.

#include "decklink/DeckLinkBridge.h"

#include "decklink/DeckLinkConsole.h"
#include "decklink/DiscoveryCallback.h"

#include <algorithm>

namespace {

// Asks for the current output interface first and then for kPreviousIID, so drivers that expose
// only the older interface still give an output. The result is null when neither is found.
com_ptr<IDeckLinkOutput> queryOutputInterface(IDeckLink* device)
{
    if (com_ptr<IDeckLinkOutput> output = queryInterface<IDeckLinkOutput>(device))
        return output;
    return queryInterface<IDeckLinkOutput>(device, IDeckLinkOutput::kPreviousIID);
}

// Uses the same two-step lookup as the output interface: first the current IID, then the previous
// one.
com_ptr<IDeckLinkProfileAttributes> queryProfileAttributes(IDeckLink* device)
{
    if (com_ptr<IDeckLinkProfileAttributes> attributes = queryInterface<IDeckLinkProfileAttributes>(device))
        return attributes;
    return queryInterface<IDeckLinkProfileAttributes>(device, IDeckLinkProfileAttributes::kPreviousIID);
}

// A failing read counts as 0.
int64_t readAttribute(IDeckLinkProfileAttributes* attributes, DeckLinkFourCC id)
{
    int64_t value = 0;
    if (attributes->GetInt(id, &value) != S_OK)
        return 0;
    return value;
}

// Returns nullopt when the driver gives no name; callers then substitute their own text
// ("DeckLink" or "Unknown").
std::optional<QString> displayNameOf(IDeckLink* device)
{
    std::string name;
    if (device->GetDisplayName(&name) != S_OK)
        return std::nullopt;
    return QString::fromStdString(name);
}

bool hasPlaybackBit(int64_t ioSupport)
{
    return (ioSupport & kDeckLinkVideoIOPlayback) != 0;
}

// The name under which a device is listed for output; none when it cannot play out.
std::optional<QString> listedName(IDeckLink* device)
{
    // When profile attributes exist, they decide alone: the playback bit must be set and duplex
    // must not be inactive. A failed read of the IO support counts as 0, which hides the device.
    // Without attributes, exposing an output interface is enough to be listed.
    if (com_ptr<IDeckLinkProfileAttributes> attributes = queryProfileAttributes(device)) {
        if (!hasPlaybackBit(readAttribute(attributes.get(), kDeckLinkAttributeVideoIOSupport)))
            return std::nullopt;
        if (readAttribute(attributes.get(), kDeckLinkAttributeDuplex) == kDeckLinkDuplexInactive)
            return std::nullopt;
    } else if (!queryOutputInterface(device)) {
        return std::nullopt;
    }
    return displayNameOf(device).value_or(QStringLiteral("DeckLink"));
}

} // namespace

// Any earlier failure text is cleared first. When the driver gives no discovery object and the API
// is not available, false is returned with no failure text set.
bool DeckLinkBridge::startDiscovery()
{
    discoveryFailure_.reset();
    // adopt takes over the reference the factory returns instead of adding another.
    discovery_ = com_ptr<IDeckLinkDiscovery>::adopt(CreateDeckLinkDiscoveryInstance_0003());
    if (!discovery_) {
        if (isAPIAvailable())
            discoveryFailure_ = QStringLiteral("the driver made no discovery object");
        return false;
    }
    discoveryCallback_ = makeDiscoveryCallback();
    // Both callbacks hold only a weak pointer, so a notice arriving after the bridge is gone does
    // nothing. weak_from_this is empty unless the bridge is owned by a std::shared_ptr, and in
    // that case every notice would be dropped.
    std::weak_ptr<DeckLinkBridge> weakSelf = weak_from_this();
    discoveryCallback_->arrived = [weakSelf](const com_ptr<IDeckLink>& device) {
        if (std::shared_ptr<DeckLinkBridge> self = weakSelf.lock())
            self->onDeviceArrived(device);
    };
    discoveryCallback_->removed = [weakSelf](const com_ptr<IDeckLink>& device) {
        if (std::shared_ptr<DeckLinkBridge> self = weakSelf.lock())
            self->onDeviceRemoved(device);
    };
    const HRESULT installed = discovery_->InstallDeviceNotifications(discoveryCallback_.get());
    if (installed != S_OK) {
        // No notices will ever come: report the failure instead of a discovery that never finds anything.
        deckLinkConsole("DeckLink: InstallDeviceNotifications failed hr=0x%X", unsigned(installed));
        // The code is printed in base 16 without padding; a value of 255, for instance, gives
        // "hr=0xff".
        discoveryFailure_ = QStringLiteral("InstallDeviceNotifications failed hr=0x%1").arg(unsigned(installed), 0, 16);
        discoveryCallback_.reset();
        discovery_.reset();
        return false;
    }
    return true;
}

// The callback is released only after notifications are uninstalled. When no discovery object
// exists, only the resets run.
void DeckLinkBridge::stopDiscovery()
{
    if (discovery_)
        discovery_->UninstallDeviceNotifications();
    discoveryCallback_.reset();
    discovery_.reset();
}

// Each new device gets the next arrival number from arrivals_, and its name is cached at arrival
// for later matching. The delegate is notified outside the lock and also for a repeated
// announcement.
void DeckLinkBridge::onDeviceArrived(const com_ptr<IDeckLink>& device)
{
    {
        // Discovery started again announces the present devices once more; list each only once,
        // so raw indexes keep naming the same device.
        std::lock_guard lock(devicesMutex_);
        // Devices are matched by comparing the held interface pointers.
        if (std::none_of(devices_.begin(), devices_.end(), [&](const ListedDevice& listed) { return listed.device == device; }))
            devices_.push_back({device, arrivals_++, displayNameOf(device.get()).value_or(QStringLiteral("DeckLink"))});
    }
    notifyDelegate(&DeckLinkBridgeDelegate::deckLinkDeviceListChanged);
}

// Erasing shifts every later raw index down by one. For example, with A (arrival 0) and B (arrival
// 1) listed, removing A makes B index 0. A's departure is recorded as {0, "A", 2}, where 2 is the
// arrival count at removal.
void DeckLinkBridge::onDeviceRemoved(const com_ptr<IDeckLink>& device)
{
    {
        std::lock_guard lock(devicesMutex_);
        const auto found = std::find_if(devices_.begin(), devices_.end(),
            [&](const ListedDevice& listed) { return listed.device == device; });
        if (found != devices_.end()) {
            // Remembered so that the same device plugged in again is known by its name.
            departures_.push_back({found->arrival, found->displayName, arrivals_});
            devices_.erase(found);
        }
    }
    notifyDelegate(&DeckLinkBridgeDelegate::deckLinkDeviceListChanged);
}

// deviceIndex is the raw position in devices_, not the position in the returned list, so devices
// that are skipped leave gaps. If raw device 0 cannot play out, the first entry carries index 1.
// Names come fresh from the driver through listedName.
std::vector<DeckLinkDeviceInfo> DeckLinkBridge::availableOutputDevices()
{
    std::lock_guard lock(devicesMutex_);
    std::vector<DeckLinkDeviceInfo> listed;
    for (size_t i = 0; i < devices_.size(); ++i) {
        std::optional<QString> name = listedName(devices_[i].device.get());
        if (!name)
            continue;
        DeckLinkDeviceInfo info;
        info.displayName = std::move(*name);
        info.deviceIndex = int64_t(i);
        info.supportsPlayback = true;
        listed.push_back(std::move(info));
    }
    return listed;
}

// Builds one entry for every raw device, hidden ones included, with the raw index and the
// attribute readings behind the listing decision.
QList<QVariantMap> DeckLinkBridge::rawDeviceDiagnostics()
{
    std::lock_guard lock(devicesMutex_);
    QList<QVariantMap> entries;
    for (size_t i = 0; i < devices_.size(); ++i) {
        IDeckLink* device = devices_[i].device.get();
        const bool hasOutput = bool(queryOutputInterface(device));
        QVariantMap entry;
        entry.insert(QStringLiteral("index"), qint64(i));
        entry.insert(QStringLiteral("name"), displayNameOf(device).value_or(QStringLiteral("Unknown")));
        if (com_ptr<IDeckLinkProfileAttributes> attributes = queryProfileAttributes(device)) {
            const int64_t ioSupport = readAttribute(attributes.get(), kDeckLinkAttributeVideoIOSupport);
            const int64_t duplex = readAttribute(attributes.get(), kDeckLinkAttributeDuplex);
            const bool playback = hasPlaybackBit(ioSupport);
            QString reason = QStringLiteral("ok");
            // The reason is picked in order: no playback bit and no output interface gives
            // no-playback, then inactive duplex gives duplex-inactive, then an output interface
            // without the playback bit gives "ok (fallback)".
            if (!playback && !hasOutput)
                reason = QStringLiteral("no-playback");
            else if (duplex == kDeckLinkDuplexInactive)
                reason = QStringLiteral("duplex-inactive");
            else if (hasOutput && !playback)
                reason = QStringLiteral("ok (fallback)");
            entry.insert(QStringLiteral("hasProfileAttrs"), true);
            // ioSupport is shown as a hex bit mask, for example "0x3".
            entry.insert(QStringLiteral("ioSupport"), QString::asprintf("0x%llx", static_cast<unsigned long long>(ioSupport)));
            entry.insert(QStringLiteral("playback"), playback);
            entry.insert(QStringLiteral("duplex"), qint64(duplex));
            entry.insert(QStringLiteral("hasOutputIface"), hasOutput);
            entry.insert(QStringLiteral("reason"), reason);
        } else {
            entry.insert(QStringLiteral("hasProfileAttrs"), false);
            entry.insert(QStringLiteral("hasOutputIface"), hasOutput);
            entry.insert(QStringLiteral("reason"),
                hasOutput ? QStringLiteral("ok (fallback)") : QStringLiteral("no-output-interface"));
        }
        entries.append(entry);
    }
    return entries;
}

// Takes a raw index, as used by availableOutputDevices. It lists only the modes the output accepts
// in 8-bit YUV without conversion. An out-of-range index, a missing interface or a failed iterator
// gives an empty list.
std::vector<DeckLinkDisplayModeInfo> DeckLinkBridge::displayModesForDeviceAtIndex(int64_t index)
{
    std::lock_guard lock(devicesMutex_);
    std::vector<DeckLinkDisplayModeInfo> modes;
    if (index < 0 || index >= int64_t(devices_.size()))
        return modes;
    com_ptr<IDeckLinkOutput> output = queryOutputInterface(devices_[size_t(index)].device.get());
    if (!output)
        return modes;
    com_ptr<IDeckLinkDisplayModeIterator> iterator;
    if (output->GetDisplayModeIterator(iterator.put()) != S_OK || !iterator)
        return modes;
    com_ptr<IDeckLinkDisplayMode> mode;
    while (iterator->Next(mode.put()) == S_OK && mode) {
        const DeckLinkDisplayModeCode code = mode->GetDisplayMode();
        bool supported = false;
        // The call's result is ignored. If it fails, supported stays false and the mode is
        // skipped.
        output->DoesSupportVideoMode(kDeckLinkVideoConnectionUnspecified, code, kDeckLinkPixelFormat8BitYUV,
            kDeckLinkNoVideoOutputConversion, kDeckLinkSupportedVideoModeDefault, nullptr, &supported);
        if (!supported)
            continue;
        DeckLinkDisplayModeInfo info;
        std::string name;
        info.name = mode->GetName(&name) == S_OK ? QString::fromStdString(name) : QStringLiteral("Unknown");
        info.modeValue = code;
        info.width = mode->GetWidth();
        info.height = mode->GetHeight();
        DeckLinkTimeValue duration = 0;
        DeckLinkTimeScale timeScale = 0;
        mode->GetFrameRate(&duration, &timeScale);
        // The rate is the timescale over the duration, so 30000/1001 gives about 29.97. A duration
        // below 1 gives 0 instead of dividing by zero.
        info.frameRate = duration < 1 ? 0.0 : double(timeScale) / double(duration);
        modes.push_back(std::move(info));
    }
    return modes;
}

bool DeckLinkBridge::selectDeviceAtIndex(int64_t index)
{
    std::lock_guard lock(devicesMutex_);
    if (index < 0 || index >= int64_t(devices_.size()))
        return false;
    // The selection holds the device itself, not its index, so it keeps naming the same device
    // when earlier entries are removed.
    selectedDevice_ = devices_[size_t(index)].device;
    return true;
}

std::optional<int64_t> DeckLinkBridge::selectedDeviceIndex()
{
    std::lock_guard lock(devicesMutex_);
    // Returns nullopt when nothing is selected or when the selected device is no longer listed.
    for (size_t i = 0; selectedDevice_ && i < devices_.size(); ++i) {
        if (devices_[i].device == selectedDevice_)
            return int64_t(i);
    }
    return std::nullopt;
}

// Arrival numbers stay fixed across removals, unlike raw indexes, so callers can keep one to find
// the device later.
std::optional<uint64_t> DeckLinkBridge::arrivalOfDeviceAtIndex(int64_t index)
{
    std::lock_guard lock(devicesMutex_);
    if (index < 0 || index >= int64_t(devices_.size()))
        return std::nullopt;
    return devices_[size_t(index)].arrival;
}

// Looks first for a device with exactly this arrival. Failing that, it finds the first departure
// recorded for it and matches a device that arrived at or after that departure under the same
// listed name. For example, departure {0, "A", 2} matches a device that arrived as number 3 and is
// listed as "A". A device that cannot play out has no listed name and never matches.
std::optional<int64_t> DeckLinkBridge::deviceIndexOfArrival(uint64_t arrival)
{
    std::lock_guard lock(devicesMutex_);
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].arrival == arrival)
            return int64_t(i);
    }
    const auto departure = std::find_if(departures_.begin(), departures_.end(),
        [&](const Departure& gone) { return gone.arrival == arrival; });
    if (departure == departures_.end())
        return std::nullopt;
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].arrival >= departure->arrivalsBefore
            && listedName(devices_[i].device.get()) == departure->displayName)
            return int64_t(i);
    }
    return std::nullopt;
}
