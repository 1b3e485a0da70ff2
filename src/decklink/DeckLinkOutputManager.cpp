// DeckLinkOutputManager: creation, starting and stopping an output, persistence and restore, the
// user's options and the bridge's events.

#include "decklink/DeckLinkOutputManager.h"

#include "decklink/DeckLinkAudioDevice.h"
#include "diagnostics/Alerts.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/MainThread.h"
#include "diagnostics/MixPanelTrack.h"
#include "diagnostics/TrackEvents.h"
#include "diagnostics/UserDefaults.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <limits>

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString optionalBoolText(std::optional<bool> value)
{
    if (!value)
        return QStringLiteral("nil");
    return QStringLiteral("Optional(%1)").arg(boolText(*value));
}

QString bitDepthText(bool is10Bit)
{
    return is10Bit ? QStringLiteral("10-bit") : QStringLiteral("8-bit");
}

QString primariesText(int primaries)
{
    switch (primaries) {
    case DeckLinkColorPrimariesRec709: return QStringLiteral("Rec.709");
    case DeckLinkColorPrimariesRec2020: return QStringLiteral("Rec.2020");
    default: return QStringLiteral("Unknown");
    }
}

QString transferText(int transfer)
{
    switch (transfer) {
    case DeckLinkTransferFunctionSDR: return QStringLiteral("SDR");
    case DeckLinkTransferFunctionPQ: return QStringLiteral("PQ");
    case DeckLinkTransferFunctionHLG: return QStringLiteral("HLG");
    default: return QStringLiteral("Unknown");
    }
}

// A stored display-mode code; anything outside the unsigned 32-bit range counts as absent.
std::optional<uint32_t> storedModeValue()
{
    const QVariant stored = UserDefaults::value(kDeckLinkOutputModeValueKey);
    if (!stored.isValid())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = stored.toLongLong(&ok);
    if (!ok || value < 0 || value > qlonglong(std::numeric_limits<uint32_t>::max()))
        return std::nullopt;
    return uint32_t(value);
}

} // namespace

std::shared_ptr<DeckLinkOutputManager> DeckLinkOutputManager::shared()
{
    // Never freed: the manager lives for the rest of the process, past the event loop's end.
    static const auto* instance = new std::shared_ptr<DeckLinkOutputManager>(create());
    return *instance;
}

std::shared_ptr<DeckLinkOutputManager> DeckLinkOutputManager::create(Options options)
{
    std::shared_ptr<DeckLinkOutputManager> manager(new DeckLinkOutputManager(std::move(options)));
    // Construction is split in two because weak_from_this works only once a shared_ptr owns the
    // object, so the bridge delegate is set in finishInit after the shared_ptr exists, never in
    // the constructor.
    manager->finishInit();
    return manager;
}

DeckLinkOutputManager::DeckLinkOutputManager(Options options)
    : options_(std::move(options))
    , bridge_(options_.bridge ? options_.bridge : DeckLinkBridge::shared())
    , audioDevice_(options_.audioDevice ? options_.audioDevice : DeckLinkAudioDevice::shared())
    , timerContext_(std::make_unique<QObject>())
{
    // Timers are parented to this object, so it must live on the application's thread for their
    // callbacks to run there even when a manager is made on another thread; with no application
    // instance it stays where it is.
    if (QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread())
        timerContext_->moveToThread(app->thread());
    // Both options are read from the stored settings once here; later changes go through their
    // setters, which write the settings as well.
    outputBufferLevel_ = int(loadOutputBufferLevel());
    audioOutputEnabled_ = loadAudioOutputEnabled();
}

void DeckLinkOutputManager::finishInit()
{
    // The bridge gets only a weak reference, so it never keeps the manager alive.
    bridge_->setDelegate(weak_from_this());
    // The audio device writes into the bridge from here on; the destructor detaches it again.
    audioDevice_->setAudioSink(bridge_.get());
    // Loading the stored restore here is what sets the pendingRestore value shown in the log line
    // below.
    loadPersistedRestore();
    info(QStringLiteral("DeckLink: Manager init — API available: ") + boolText(bridge_->isAPIAvailable())
        + QStringLiteral(", buffer: ") + outputBufferLevelDisplayName(outputBufferLevel())
        + QStringLiteral(", pendingRestore: ") + boolText(shouldRestoreOutput_));
}

DeckLinkOutputManager::~DeckLinkOutputManager()
{
    // Audio output is turned off before the sink is cleared, the reverse of the hookup in
    // finishInit.
    audioDevice_->setDeckLinkOutputEnabled(false);
    audioDevice_->setAudioSink(nullptr);
}

std::shared_ptr<DeckLinkOutputManagerDelegate> DeckLinkOutputManager::delegate() const
{
    // Empty once the delegate has been freed, so every caller checks the result before use.
    return delegate_.lock();
}

void DeckLinkOutputManager::setDelegate(std::weak_ptr<DeckLinkOutputManagerDelegate> delegate)
{
    delegate_ = std::move(delegate);
}

std::optional<DeckLinkDisplayModeInfo> DeckLinkOutputManager::selectedMode() const
{
    // Copied out under the lock because the main thread replaces the mode while other threads may
    // read it.
    std::lock_guard lock(stateMutex_);
    return selectedMode_;
}

QString DeckLinkOutputManager::detectedPixelFormat() const
{
    std::lock_guard lock(stateMutex_);
    return detectedPixelFormat_;
}

std::optional<int64_t> DeckLinkOutputManager::pendingAutoDeviceIndex() const
{
    std::lock_guard lock(stateMutex_);
    return pendingAutoDeviceIndex_;
}

void DeckLinkOutputManager::setPendingAutoDeviceIndex(std::optional<int64_t> deviceIndex)
{
    {
        // Decided under the lock the rate detection locks under, so exactly one of the two makes the hop.
        std::lock_guard lock(stateMutex_);
        // Clearing, or setting before the rate has locked, only stores the device; for example
        // device 2 set before the lock waits here for the lock to act on it.
        if (!deviceIndex || !rateLocked_) {
            pendingAutoDeviceIndex_ = deviceIndex;
            return;
        }
        // Once the rate has locked, the request is consumed here and the stored value cleared, so
        // nothing else acts on it as well.
        pendingAutoDeviceIndex_.reset();
    }
    // Posted outside the lock; the current generation ties the hop to the output running now, so a
    // stop or restart before it runs leaves it with nothing to act on.
    postPendingAutoOutput(*deviceIndex, outputGeneration_);
}

// The hop to the mode matched to the stream, on the main thread; any thread may ask for it.
void DeckLinkOutputManager::postPendingAutoOutput(int64_t deviceIndex, uint64_t outputGeneration)
{
    info(QStringLiteral("DeckLink: Executing pending auto-output for device %1").arg(deviceIndex));
    // The weak capture lets the posted call outlive the manager without touching a freed object.
    std::weak_ptr<DeckLinkOutputManager> weakSelf = weak_from_this();
    postToMain([weakSelf, outputGeneration] {
        if (auto self = weakSelf.lock())
            self->executePendingAutoOutput(outputGeneration);
    });
}

void DeckLinkOutputManager::log(LogLevel level, const QString& text) const
{
    // An injected log takes every level; otherwise each level goes to its own sink, and any level
    // not listed falls back to info.
    if (options_.log) {
        options_.log(level, text);
        return;
    }
    switch (level) {
    case LogLevel::Warning: logWarning(text); break;
    case LogLevel::Error: logError(text); break;
    case LogLevel::Action: logUserAction(text); break;
    default: logInfo(text); break;
    }
}

void DeckLinkOutputManager::track(const TrackEvents& event) const
{
    // Tests inject a tracker; without one every event goes to the analytics client.
    if (options_.track)
        options_.track(event);
    else
        MixPanelTrack::track(event);
}

double DeckLinkOutputManager::nowSeconds() const
{
    // The injected clock, if any, replaces the steady clock; the nanosecond count becomes
    // fractional seconds, for example 1 500 000 000 ns gives 1.5.
    const std::chrono::nanoseconds now = options_.clock ? options_.clock() : steadyMonotonicClock()();
    return std::chrono::duration<double>(now).count();
}

// --- Control ---

void DeckLinkOutputManager::startDiscovery()
{
    info(QStringLiteral("DeckLink: Starting device discovery…"));
    // Three outcomes: discovery started, a failure with a reason from the bridge logged as an
    // error, or no reason at all, logged only as info that the drivers are absent.
    if (bridge_->startDiscovery())
        info(QStringLiteral("DeckLink: Discovery started successfully"));
    else if (const std::optional<QString> failure = bridge_->discoveryFailure())
        log(LogLevel::Error, QStringLiteral("DeckLink: Discovery unavailable — ") + *failure);
    else
        info(QStringLiteral("DeckLink: Desktop Video drivers not installed — discovery unavailable"));
}

QString DeckLinkOutputManager::deviceNameFor(int64_t deviceIndex)
{
    // A linear search of the devices listed now; an index no longer listed, for example after
    // unplugging, gives Unknown.
    for (const DeckLinkDeviceInfo& device : bridge_->availableOutputDevices()) {
        if (device.deviceIndex == deviceIndex)
            return device.displayName;
    }
    return QStringLiteral("Unknown");
}

bool DeckLinkOutputManager::startOutput(int64_t deviceIndex, const DeckLinkDisplayModeInfo& mode, bool automatic,
    std::optional<bool> is10Bit)
{
    // A new start always tears down a running output first, which also sends its disabled event
    // and clears its pending match.
    if (isRunning_)
        stopOutput();
    // Each failure path reports to the delegate and returns false before any output state is
    // written, so the manager is left stopped.
    if (!bridge_->selectDeviceAtIndex(deviceIndex)) {
        if (auto delegate = this->delegate())
            delegate->deckLinkManagerError(QStringLiteral("Failed to select device %1").arg(deviceIndex));
        return false;
    }
    // An explicit depth wins; none falls back to the render thread's detected depth, for example
    // is10Bit absent with a 10-bit stream seen gives use10Bit true.
    const bool use10Bit = is10Bit.value_or(detectedIs10Bit_.load());
    info(QStringLiteral("DeckLink: startOutput — is10Bit param: ") + optionalBoolText(is10Bit)
        + QStringLiteral(", detectedIs10Bit: ") + boolText(detectedIs10Bit_) + QStringLiteral(", use10Bit: ")
        + boolText(use10Bit) + QStringLiteral(", auto: ") + boolText(automatic) + QStringLiteral(", mode: ") + mode.name);

    const bool enabled = bridge_->enableOutputWithMode(mode.modeValue, use10Bit);
    // The bridge's diagnostic text is logged line by line, on failure as well as success, with
    // empty lines skipped.
    if (const std::optional<QString> diagnostics = bridge_->lastDiagnosticOutput()) {
        for (const QString& line : diagnostics->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            info(line);
    }
    if (!enabled) {
        if (auto delegate = this->delegate())
            delegate->deckLinkManagerError(QStringLiteral("Failed to enable output mode: ") + mode.name);
        return false;
    }

    // The stored depth is read back from the bridge after enabling rather than copied from
    // use10Bit.
    is10BitOutput_ = bridge_->is10BitOutput();
    selectedDeviceIndex_ = deviceIndex;
    // The arrival number lets markOutputForRestore follow this device later even if its raw index
    // changes.
    outputArrival_ = bridge_->arrivalOfDeviceAtIndex(deviceIndex);
    {
        std::lock_guard lock(stateMutex_);
        selectedMode_ = mode;
    }
    isAutoDetect_ = automatic;
    // Preroll and frame counters restart for the new output, so the disabled event reports this
    // output's frames.
    prerollCount_ = 0;
    framesScheduled_ = 0;
    framesCompleted_ = 0;
    // Moving the generation on voids any pending auto-output hop posted for an earlier output.
    ++outputGeneration_;
    // Set only after the mode, depth and counters are written, so a reader that sees the output
    // running also sees them.
    isRunning_ = true;
    // Written to the settings so a later launch can restore this device and, for a manual output,
    // this mode.
    persistOutputState();

    info(QStringLiteral("DeckLink: Output enabled — %1 on device %2 (auto: %3, %4), audio deferred until playback starts")
             .arg(mode.name)
             .arg(deviceIndex)
             .arg(boolText(automatic), is10BitOutput_ ? QStringLiteral("10-bit v210") : QStringLiteral("8-bit UYVY")));

    // The enabled event records the detected colour, not a colour chosen for the output.
    TrackDeckLinkOutputEnabled event;
    event.deviceName = deviceNameFor(deviceIndex);
    event.mode = mode.name;
    event.resolution = QStringLiteral("%1x%2").arg(mode.width).arg(mode.height);
    event.frameRate = mode.frameRate;
    event.autoDetect = automatic;
    event.bitDepth = bitDepthText(is10BitOutput_);
    event.audioOutputEnabled = audioOutputEnabled_;
    event.bufferLevel = outputBufferLevelDisplayName(outputBufferLevel());
    event.colorPrimaries = primariesText(detectedColorPrimaries_);
    event.transferFunction = transferText(detectedTransferFunction_);
    track(TrackEvents::deckLinkOutputEnabled(event));
    return true;
}

bool DeckLinkOutputManager::startAutoOutput(int64_t deviceIndex)
{
    // Each detected value is read once into a local, so the check and the mode match below use the
    // same numbers while the render thread may keep updating them.
    const int width = detectedWidth_;
    const int height = detectedHeight_;
    const double rate = detectedFrameRate_;
    info(QStringLiteral("DeckLink: startAutoOutput — device %1, detected: %2x%3 @ %4fps")
             .arg(deviceIndex)
             .arg(width)
             .arg(height)
             .arg(QString::asprintf("%.2f", rate)));
    // A zero rate or size means nothing has been measured yet; for example a stream still at 0x0
    // stops here with an error to the delegate.
    if (rate <= 0 || width < 1 || height < 1) {
        info(QStringLiteral("DeckLink: Auto-output failed — stream format not yet detected"));
        if (auto delegate = this->delegate())
            delegate->deckLinkManagerError(QStringLiteral("Stream format not yet detected"));
        return false;
    }
    if (const std::optional<DeckLinkDisplayModeInfo> mode = findBestMode(deviceIndex, width, height, rate)) {
        info(QStringLiteral("DeckLink: Auto-output matched mode: %1 (%2x%3 @ %4fps)")
                 .arg(mode->name)
                 .arg(mode->width)
                 .arg(mode->height)
                 .arg(QString::asprintf("%.2f", mode->frameRate)));
        // An automatic start passes no explicit depth, so the detected depth decides.
        return startOutput(deviceIndex, *mode, true, std::nullopt);
    }
    const QString format = QStringLiteral("%1x%2 @ %3fps").arg(width).arg(height).arg(QString::asprintf("%.1f", rate));
    info(QStringLiteral("DeckLink: Auto-output failed — no matching mode for ") + format);
    if (auto delegate = this->delegate())
        delegate->deckLinkManagerError(QStringLiteral("No matching Blackmagic mode for ") + format);
    return false;
}

void DeckLinkOutputManager::stopOutput()
{
    // A second stop does nothing, so no second disabled event is sent.
    if (!isRunning_)
        return;
    // The event is built before teardown, while the mode and counters still describe the output
    // that ran.
    const std::optional<DeckLinkDisplayModeInfo> mode = selectedMode();
    TrackDeckLinkOutputDisabled event;
    event.deviceName = deviceNameFor(selectedDeviceIndex_);
    event.mode = mode ? mode->name : QStringLiteral("Unknown");
    event.resolution = mode ? QStringLiteral("%1x%2").arg(mode->width).arg(mode->height) : QStringLiteral("0");
    event.frameRate = mode ? mode->frameRate : 0;
    event.autoDetect = isAutoDetect_;
    event.bitDepth = bitDepthText(is10BitOutput_);
    event.framesScheduled = framesScheduled_;
    event.framesCompleted = framesCompleted_;
    event.framesDropped = framesDropped_;
    track(TrackEvents::deckLinkOutputDisabled(event));

    // Audio and its watchdog stop before the slate and the bridge, and the bridge stops scheduled
    // playback before its output is disabled.
    audioDevice_->setDeckLinkOutputEnabled(false);
    stopAudioWatchdogTimer();
    audioRecoveryAttempts_ = 0;
    audioStallCount_ = 0;
    lastWatchdogAudioWrites_ = 0;
    stopSlate();
    bridge_->stopScheduledPlayback();
    bridge_->disableOutput();
    isRunning_ = false;
    // Moving the generation on voids any pending hop posted while this output ran.
    ++outputGeneration_;
    {
        // A pending match belongs to the output that set it.
        std::lock_guard lock(stateMutex_);
        pendingAutoDeviceIndex_.reset();
    }
    isAutoDetect_ = false;
    is10BitOutput_ = false;
    // Cleared so that re-enabling audio in setAudioOutputEnabled waits for the next output's first
    // live frame.
    liveFrameReceived_ = false;
    info(QStringLiteral("DeckLink: Output stopped"));
}

void DeckLinkOutputManager::stopAudioWatchdogTimer()
{
    if (!audioWatchdogTimer_)
        return;
    // The give-up stops the watchdog from inside the timer's own handler.
    audioWatchdogTimer_->stop();
    // deleteLater rather than delete because this can run inside the timer's own timeout handler;
    // the pointer is cleared at once so a second call returns early.
    audioWatchdogTimer_->deleteLater();
    audioWatchdogTimer_ = nullptr;
}

void DeckLinkOutputManager::markOutputForRestore()
{
    if (!isRunning_)
        return;
    shouldRestoreOutput_ = true;
    restoreDeviceIndex_ = selectedDeviceIndex_;
    // Copying the arrival lets restoreOutputIfNeeded find this device under a new raw index.
    restoreArrival_ = outputArrival_;
    restoreAutoDetect_ = isAutoDetect_;
    // An automatic output keeps no mode, so its restore matches again to whatever stream is
    // running then.
    restoreMode_ = restoreAutoDetect_ ? std::nullopt : selectedMode();
    info(QStringLiteral("DeckLink: Marked output for restore — device %1, auto: %2")
             .arg(restoreDeviceIndex_)
             .arg(boolText(restoreAutoDetect_)));
}

void DeckLinkOutputManager::setWatermark(bool enabled, const QString& displayName, const QString& ipAddress,
    const QString& dateText, const QString& timeText, const QString& roomLine)
{
    // exchange returns the old flag so each log line appears only on a change, while the bridge is
    // told on every call, for example a new room line while already enabled.
    const bool wasActive = watermarkActive_.exchange(enabled);
    if (enabled) {
        bridge_->setWatermarkEnabled(true, displayName, ipAddress, dateText, timeText, roomLine);
        if (!wasActive)
            info(QStringLiteral("DeckLink: Watermark enabled — ") + displayName);
    } else {
        bridge_->clearWatermark();
        if (wasActive)
            info(QStringLiteral("DeckLink: Watermark disabled"));
    }
}

void DeckLinkOutputManager::setAudioOutputEnabled(bool enabled)
{
    // Stored first, so the choice holds across runs even when no output is running.
    UserDefaults::setValue(kDeckLinkAudioOutputEnabledKey, enabled);
    audioOutputEnabled_ = enabled;
    if (!enabled) {
        audioDevice_->setDeckLinkOutputEnabled(false);
        stopAudioWatchdogTimer();
        info(QStringLiteral("DeckLink: Audio output disabled by user"));
        return;
    }
    // With no running output, or before its first live frame, the call only records the choice.
    if (!isRunning_ || !liveFrameReceived_)
        return;
    // Audio timing is aligned to video before audio is switched on, and the watchdog counters
    // restart so earlier stalls do not count toward recovery.
    bridge_->syncAudioTimestampToVideo();
    audioDevice_->setDeckLinkOutputEnabled(true);
    audioRecoveryAttempts_ = 0;
    audioStallCount_ = 0;
    lastWatchdogAudioWrites_ = 0;
    startAudioWatchdog();
    info(QStringLiteral("DeckLink: Audio output re-enabled by user (resynced)"));
}

void DeckLinkOutputManager::setOutputBufferLevel(OutputBufferLevel level)
{
    outputBufferLevel_ = int(level);
    // Stored as the level's frame count rather than its enum value; loadOutputBufferLevel maps the
    // stored number back.
    UserDefaults::setValue(kDeckLinkOutputBufferLevelKey, outputBufferLevelFrames(level));
    info(QStringLiteral("DeckLink: Output buffer level set to ") + outputBufferLevelDisplayName(level));
}

bool DeckLinkOutputManager::loadAudioOutputEnabled()
{
    const QVariant stored = UserDefaults::value(kDeckLinkAudioOutputEnabledKey);
    // A missing setting counts as enabled.
    return !stored.isValid() || stored.toBool();
}

OutputBufferLevel DeckLinkOutputManager::loadOutputBufferLevel()
{
    const QVariant stored = UserDefaults::value(kDeckLinkOutputBufferLevelKey);
    bool ok = false;
    const qlonglong raw = stored.toLongLong(&ok);
    // A missing or non-numeric stored value, like an unrecognised number below, falls back to
    // Balanced.
    if (!stored.isValid() || !ok)
        return OutputBufferLevel::Balanced;
    return outputBufferLevelFromRawValue(raw).value_or(OutputBufferLevel::Balanced);
}

// --- Persistence and restore ---

void DeckLinkOutputManager::persistOutputState()
{
    const int64_t deviceIndex = selectedDeviceIndex_;
    const bool automatic = isAutoDetect_;
    const std::optional<DeckLinkDisplayModeInfo> mode = selectedMode();
    UserDefaults::setValue(kDeckLinkOutputActiveKey, true);
    UserDefaults::setValue(kDeckLinkOutputDeviceIndexKey, qlonglong(deviceIndex));
    UserDefaults::setValue(kDeckLinkOutputAutoDetectKey, automatic);
    // Automatic outputs and outputs with no mode remove the mode code, the key
    // restoreOutputIfNeeded reads; the name, size and rate keys are left as they were.
    if (automatic || !mode) {
        UserDefaults::remove(kDeckLinkOutputModeValueKey);
    } else {
        UserDefaults::setValue(kDeckLinkOutputModeValueKey, qlonglong(mode->modeValue));
        UserDefaults::setString(kDeckLinkOutputModeNameKey, mode->name);
        UserDefaults::setValue(kDeckLinkOutputModeWidthKey, qlonglong(mode->width));
        UserDefaults::setValue(kDeckLinkOutputModeHeightKey, qlonglong(mode->height));
        UserDefaults::setValue(kDeckLinkOutputModeFpsKey, mode->frameRate);
    }
    info(QStringLiteral("DeckLink: Persisted output state — device %1, auto: %2").arg(deviceIndex).arg(boolText(automatic)));
}

void DeckLinkOutputManager::clearPersistedOutputState()
{
    // Removes every key persistOutputState writes, so the next launch loads no restore.
    for (const QString& key : {kDeckLinkOutputActiveKey, kDeckLinkOutputDeviceIndexKey, kDeckLinkOutputAutoDetectKey,
             kDeckLinkOutputModeValueKey, kDeckLinkOutputModeNameKey, kDeckLinkOutputModeWidthKey,
             kDeckLinkOutputModeHeightKey, kDeckLinkOutputModeFpsKey})
        UserDefaults::remove(key);
    info(QStringLiteral("DeckLink: Cleared persisted output state"));
}

void DeckLinkOutputManager::loadPersistedRestore()
{
    // A missing key reads as false, so nothing is restored.
    if (!UserDefaults::value(kDeckLinkOutputActiveKey).toBool())
        return;
    shouldRestoreOutput_ = true;
    restoreDeviceIndex_ = UserDefaults::value(kDeckLinkOutputDeviceIndexKey).toLongLong();
    // A restore loaded at start-up knows only the stored index, so it has no arrival, and its mode
    // is looked up once devices are listed.
    restoreArrival_.reset();
    restoreAutoDetect_ = UserDefaults::value(kDeckLinkOutputAutoDetectKey).toBool();
    restoreMode_ = std::nullopt;
    info(QStringLiteral("DeckLink: Loaded persisted restore — device %1, auto: %2")
             .arg(restoreDeviceIndex_)
             .arg(boolText(restoreAutoDetect_)));
}

std::optional<DeckLinkDisplayModeInfo> DeckLinkOutputManager::findMode(uint32_t modeValue)
{
    // Searches the modes of every listed device and returns the first with that code, whichever
    // device offers it; none if no device lists it.
    for (const DeckLinkDeviceInfo& device : bridge_->availableOutputDevices()) {
        for (const DeckLinkDisplayModeInfo& mode : bridge_->displayModesForDeviceAtIndex(device.deviceIndex)) {
            if (mode.modeValue == modeValue)
                return mode;
        }
    }
    return std::nullopt;
}

void DeckLinkOutputManager::restoreOutputIfNeeded()
{
    // Runs on every device-list change, so it returns quietly until the device to restore is
    // present.
    if (!shouldRestoreOutput_ || isRunning_)
        return;
    // With an arrival the device is found by that arrival; if it is gone the restore waits, even
    // when another device now holds the old index.
    if (restoreArrival_) {
        const std::optional<int64_t> index = bridge_->deviceIndexOfArrival(*restoreArrival_);
        if (!index)
            return;
        restoreDeviceIndex_ = *index;
    }
    bool listed = false;
    // True if any listed device has the restore index.
    for (const DeckLinkDeviceInfo& device : bridge_->availableOutputDevices())
        listed = listed || device.deviceIndex == restoreDeviceIndex_;
    if (!listed)
        return;
    // Only a manual restore with no remembered mode reads the stored code; if no present device
    // offers that code the mode stays none.
    if (!restoreAutoDetect_ && !restoreMode_) {
        if (const std::optional<uint32_t> modeValue = storedModeValue())
            restoreMode_ = findMode(*modeValue);
    }
    // Cleared before the handler runs, so the handler is called once per restore.
    shouldRestoreOutput_ = false;
    if (onOutputRestoreNeeded_)
        onOutputRestoreNeeded_(restoreDeviceIndex_, restoreMode_, restoreAutoDetect_);
}

void DeckLinkOutputManager::handleDeviceListChanged()
{
    // Every raw device the bridge reports is logged with its attributes, then the filtered count,
    // to show why a device is not offered.
    const QList<QVariantMap> raw = bridge_->rawDeviceDiagnostics();
    const std::vector<DeckLinkDeviceInfo> devices = bridge_->availableOutputDevices();
    info(QStringLiteral("DeckLink: Device list changed — %1 raw, %2 after filter").arg(raw.size()).arg(devices.size()));
    if (raw.isEmpty())
        info(QStringLiteral("DeckLink:   (no raw devices from SDK)"));
    for (const QVariantMap& entry : raw) {
        const auto text = [&](const char* key, const QString& missing) {
            const QVariant value = entry.value(QLatin1String(key));
            // A missing key prints its placeholder, such as ? or n/a.
            return value.isValid() ? value.toString() : missing;
        };
        const QString question = QStringLiteral("?");
        const QString notAvailable = QStringLiteral("n/a");
        const QString head = QStringLiteral("DeckLink:   [") + text("index", question) + QStringLiteral("] ")
            + text("name", question) + QStringLiteral(" — ");
        const QString tail = QStringLiteral("outputIface: ") + text("hasOutputIface", QStringLiteral("false"))
            + QStringLiteral(", result: ") + text("reason", question);
        if (entry.value(QStringLiteral("hasProfileAttrs")).toBool()) {
            info(head + QStringLiteral("ioSupport: ") + text("ioSupport", notAvailable) + QStringLiteral(", playback: ")
                + text("playback", notAvailable) + QStringLiteral(", duplex: ") + text("duplex", notAvailable)
                + QStringLiteral(", ") + tail);
        } else {
            info(head + QStringLiteral("no profile attrs, ") + tail);
        }
    }

    // The running output is reconciled with the new list first, which may stop and mark it, so the
    // delegate and the restore check below see that result.
    followOutputDevice();
    if (auto delegate = this->delegate()) {
        delegate->deckLinkManagerDevicesChanged();
        delegate->deckLinkManagerStateChanged();
    }
    restoreOutputIfNeeded();
}

// The running output stays with its device: stopped when the device has gone (it is brought back
// when that device is listed again), stored under the device's new raw index when an earlier
// device left.
void DeckLinkOutputManager::followOutputDevice()
{
    if (!isRunning_)
        return;
    const std::optional<int64_t> index = bridge_->selectedDeviceIndex();
    if (!index) {
        // Marked before stopping, because markOutputForRestore acts only while the output is still
        // running.
        markOutputForRestore();
        stopOutput();
        if (onOutputDeviceLost_)
            onOutputDeviceLost_();
        return;
    }
    // For example, an output on index 2 when the device at index 0 leaves: the bridge now reports
    // 1, so previous is 2, the index becomes 1 and a pending match for 2 moves to 1.
    const int64_t previous = selectedDeviceIndex_.exchange(*index);
    if (*index == previous)
        return;
    {
        std::lock_guard lock(stateMutex_);
        if (pendingAutoDeviceIndex_ == previous)
            pendingAutoDeviceIndex_ = *index;
    }
    // Persisted so a later launch restores under the device's new index.
    persistOutputState();
}

void DeckLinkOutputManager::handleHDRNotSupported()
{
    log(LogLevel::Warning, QStringLiteral("DeckLink: Device does not support HDR output — HDR frames will be dropped"));
    if (auto delegate = this->delegate())
        delegate->deckLinkManagerHDRNotSupported();
    const QString title = QStringLiteral("Your Blackmagic Device Does Not Support HDR Output");
    const QString message =
        QStringLiteral("Your Blackmagic device does not support HDR output. Please send SDR content or use an HDR-capable device.");
    std::weak_ptr<DeckLinkOutputManager> weakSelf = weak_from_this();
    // The slate appears only after the alert is dismissed and only if the output still runs then;
    // the weak capture covers a manager freed in the meantime.
    auto dismissed = [weakSelf] {
        if (auto self = weakSelf.lock(); self && self->isRunning_)
            self->startSlate(QStringLiteral("Your Blackmagic device doesn't support HDR"));
    };
    if (options_.showAlert)
        options_.showAlert(title, message, QStringLiteral("OK"), std::move(dismissed));
    else
        showAlert(title, message, QStringLiteral("OK"), std::move(dismissed));
}

// --- Bridge events ---

void DeckLinkOutputManager::deckLinkDeviceListChanged()
{
    // The bridge's callbacks forward to the handlers the manager uses itself.
    handleDeviceListChanged();
}

void DeckLinkOutputManager::deckLinkOutputStarted()
{
    if (auto delegate = this->delegate())
        delegate->deckLinkManagerStateChanged();
}

void DeckLinkOutputManager::deckLinkOutputStopped()
{
    if (auto delegate = this->delegate())
        delegate->deckLinkManagerOutputStopped();
}

void DeckLinkOutputManager::deckLinkOutputError(const QString& message)
{
    log(LogLevel::Error, QStringLiteral("DeckLink: ") + message);
    if (auto delegate = this->delegate())
        delegate->deckLinkManagerError(message);
}

void DeckLinkOutputManager::deckLinkScheduledFrameCompleted()
{
    // Counted for the disabled event's report; each start resets it.
    ++framesCompleted_;
}

void DeckLinkOutputManager::deckLinkHDRNotSupported()
{
    handleHDRNotSupported();
}
