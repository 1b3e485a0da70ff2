// The output manager's control half: options, starting and stopping, persistence, restore and
// the bridge's events.
#include "DeckLinkOutputManagerTestSupport.h"

#include <tuple>

namespace {

// Builds a virtual device with four modes. Several tests rely on this exact list: 1080p29.97 must
// be present so that a stream detected at 29.97 fps can be matched to a mode, and 1080p50 or
// 1080p25 is used for manual starts.
VirtualDeckLinkDeviceSpec hdDevice(const std::string& name = "Playout")
{
    return virtualDevice(name, {"1080p25", "1080p50", "720p50", "1080p29.97"});
}

} // namespace

// The fixture supplies what the tests share: the virtual driver, bridge, manager and delegate, the
// captured log, the tracked events, the alerts, and the detection clock.
class DeckLinkOutputManagerTest : public OutputManagerFixture {};

// Checks how the stored buffer level is read. Only the raw values 2, 4 and 6 map to a level. A
// missing value, any other number, or a non-numeric value falls back to Balanced.
TEST_F(DeckLinkOutputManagerTest, LoadsTheStoredOptions)
{
    struct Case {
        QVariant stored;
        OutputBufferLevel expected;
    };
    // The cases 3 and 8 sit next to and beyond the valid values, and "six" is a string that cannot
    // be read as a number. All three must give the default, just as an absent key does.
    const Case cases[] = {
        {QVariant(), OutputBufferLevel::Balanced},
        {2, OutputBufferLevel::Low},
        {4, OutputBufferLevel::Balanced},
        {6, OutputBufferLevel::Safe},
        {3, OutputBufferLevel::Balanced},
        {8, OutputBufferLevel::Balanced},
        {QStringLiteral("six"), OutputBufferLevel::Balanced},
    };
    for (const Case& c : cases) {
        // An invalid QVariant stands for "no stored value", so that case removes the key instead
        // of storing an empty value.
        if (c.stored.isValid())
            UserDefaults::setValue(kDeckLinkOutputBufferLevelKey, c.stored);
        else
            UserDefaults::remove(kDeckLinkOutputBufferLevelKey);
        // The stored value is streamed after the check so that a failing case names itself. The
        // absent case prints an empty string.
        EXPECT_EQ(DeckLinkOutputManager::loadOutputBufferLevel(), c.expected) << c.stored.toString().toStdString();
    }
    // When the audio key was never written, the loader treats the option as on. Writing false is
    // the only way to turn it off.
    EXPECT_TRUE(DeckLinkOutputManager::loadAudioOutputEnabled()) << "absent means on";
    UserDefaults::setValue(kDeckLinkAudioOutputEnabledKey, false);
    EXPECT_FALSE(DeckLinkOutputManager::loadAudioOutputEnabled());

    // These display names are the exact strings that later appear in log lines and in the "Buffer
    // Level" event property. Only Balanced carries the "(Default)" suffix.
    EXPECT_EQ(outputBufferLevelDisplayName(OutputBufferLevel::Low), QStringLiteral("Low (2 frames)"));
    EXPECT_EQ(outputBufferLevelDisplayName(OutputBufferLevel::Balanced), QStringLiteral("Balanced (4 frames) (Default)"));
    EXPECT_EQ(outputBufferLevelDisplayName(OutputBufferLevel::Safe), QStringLiteral("Safe (6 frames)"));
    // 5 lies between Low's 2 and Safe's 6 but is not a level. This is why the raw values in the
    // table above fall back instead of rounding to the nearest level.
    EXPECT_FALSE(outputBufferLevelFromRawValue(5).has_value());
}

TEST_F(DeckLinkOutputManagerTest, InitialisesAndLogsItsState)
{
    // Storing 6 before the manager is built proves that the constructor reads the option: the
    // first log line already says Safe.
    UserDefaults::setValue(kDeckLinkOutputBufferLevelKey, 6);
    // Discovery is started explicitly below, so the test can check the log before and after it.
    makeManager({hdDevice()}, VirtualDeckLinkClock::Kind::Manual, false);
    EXPECT_EQ(log.texts().value(0),
        QStringLiteral("DeckLink: Manager init — API available: true, buffer: Safe (6 frames), pendingRestore: false"));
    EXPECT_FALSE(manager->isRunning());
    EXPECT_EQ(manager->selectedDeviceIndex(), -1);
    EXPECT_TRUE(manager->audioOutputEnabled());

    manager->startDiscovery();
    EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Discovery started successfully")));
    // Device arrival is delivered on the driver's own thread. Waiting for the driver to go idle
    // and then polling the delegate count keeps the assertions after the manager has handled the
    // list change.
    driver->waitUntilIdle();
    ASSERT_TRUE(waitFor([&] { return managerDelegate->devicesChanged == 1; }));
    EXPECT_EQ(managerDelegate->stateChanged, 1);
    // "raw" counts every device the driver reports and "after filter" counts the ones the manager
    // keeps. The single playback-capable virtual device survives the filter, so both counts are 1.
    EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Device list changed — 1 raw, 1 after filter")));
    EXPECT_TRUE(log.texts().contains(QStringLiteral(
        "DeckLink:   [0] Playout — ioSupport: 0x2, playback: true, duplex: 1685612149, outputIface: true, result: ok")))
        << log.texts().join('\n').toStdString();
}

TEST_F(DeckLinkOutputManagerTest, WithoutADriverDiscoveryIsUnavailable)
{
    // Installing no driver makes the bridge report the API as unavailable. The bridge and manager
    // must be recreated afterwards because they read the registry when they are created.
    DeckLinkDriverRegistry::install(nullptr);
    bridge = DeckLinkBridge::create();
    manager = createManager();
    manager->startDiscovery();
    EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Desktop Video drivers not installed — discovery unavailable")));
    // The first log line is the manager's init line, so the missing API is reported before
    // discovery is even attempted.
    EXPECT_TRUE(log.texts().value(0).contains(QStringLiteral("API available: false")));
}

TEST_F(DeckLinkOutputManagerTest, ADriverThatRefusesNotificationsIsNotReportedAsMissing)
{
    makeManager({hdDevice()}, VirtualDeckLinkClock::Kind::Manual, false);
    // The driver exists but refuses the device-notification callback. The manager must report this
    // as an error with its result code, not as drivers that are not installed.
    driver->setFault(VirtualDeckLinkFault::InstallDeviceNotifications, true);
    manager->startDiscovery();
    const auto failure = log.find(QStringLiteral("DeckLink: Discovery unavailable — "));
    ASSERT_TRUE(failure.has_value()) << log.texts().join('\n').toStdString();
    EXPECT_EQ(failure->text, QStringLiteral("DeckLink: Discovery unavailable — InstallDeviceNotifications failed hr=0x80004005"));
    EXPECT_EQ(failure->level, LogLevel::Error);
    EXPECT_FALSE(log.texts().contains(QStringLiteral("DeckLink: Desktop Video drivers not installed — discovery unavailable")));

    // Started again once the driver takes the callback.
    driver->setFault(VirtualDeckLinkFault::InstallDeviceNotifications, false);
    // The log is cleared so that the success message can only come from the second attempt.
    log.clear();
    manager->startDiscovery();
    EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Discovery started successfully")));
    // A successful retry also resets the failure the bridge kept from the first attempt.
    EXPECT_FALSE(bridge->discoveryFailure().has_value());
}

TEST_F(DeckLinkOutputManagerTest, StartsAManualOutputAndPersistsIt)
{
    makeManager({hdDevice()});
    const DeckLinkDisplayModeInfo mode = modeNamed(QStringLiteral("1080p50"));
    // The arguments are the device index, the mode and the automatic flag. The 10-bit argument is
    // left out, which the log records as "nil".
    ASSERT_TRUE(manager->startOutput(0, mode, false));

    EXPECT_TRUE(manager->isRunning());
    EXPECT_EQ(manager->selectedDeviceIndex(), 0);
    EXPECT_EQ(manager->selectedMode(), mode);
    EXPECT_FALSE(manager->is10BitOutput());
    EXPECT_TRUE(log.texts().contains(QStringLiteral(
        "DeckLink: startOutput — is10Bit param: nil, detectedIs10Bit: false, use10Bit: false, auto: false, mode: 1080p50")));
    EXPECT_TRUE(log.texts().contains(QStringLiteral(
        "DeckLink: Output enabled — 1080p50 on device 0 (auto: false, 8-bit UYVY), audio deferred until playback starts")));
    EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Persisted output state — device 0, auto: false")));

    // A successful start writes the whole restore record: active flag, device index, automatic
    // flag, and the mode's code, name, width and frame rate.
    EXPECT_TRUE(UserDefaults::value(kDeckLinkOutputActiveKey).toBool());
    EXPECT_EQ(UserDefaults::value(kDeckLinkOutputDeviceIndexKey).toLongLong(), 0);
    EXPECT_FALSE(UserDefaults::value(kDeckLinkOutputAutoDetectKey).toBool());
    EXPECT_EQ(UserDefaults::value(kDeckLinkOutputModeValueKey).toLongLong(), qlonglong(mode.modeValue));
    EXPECT_EQ(UserDefaults::string(kDeckLinkOutputModeNameKey), QStringLiteral("1080p50"));
    EXPECT_EQ(UserDefaults::value(kDeckLinkOutputModeWidthKey).toLongLong(), 1920);
    EXPECT_DOUBLE_EQ(UserDefaults::value(kDeckLinkOutputModeFpsKey).toDouble(), 50.0);

    // Exactly one tracked event is expected for the start. Its properties describe the device and
    // the format as they were sent out.
    ASSERT_EQ(events.size(), 1u);
    const QVariantMap enabled = events[0].properties();
    EXPECT_EQ(events[0].kind(), TrackEvents::Kind::DeckLinkOutputEnabled);
    EXPECT_EQ(enabled.value(QStringLiteral("Device Name")), QStringLiteral("Playout"));
    EXPECT_EQ(enabled.value(QStringLiteral("Resolution")), QStringLiteral("1920x1080"));
    EXPECT_EQ(enabled.value(QStringLiteral("Frame Rate")).toDouble(), 50.0);
    EXPECT_EQ(enabled.value(QStringLiteral("Bit Depth")), QStringLiteral("8-bit"));
    EXPECT_EQ(enabled.value(QStringLiteral("Buffer Level")), QStringLiteral("Balanced (4 frames) (Default)"));
    EXPECT_EQ(enabled.value(QStringLiteral("Color Primaries")), QStringLiteral("Rec.709"));
    EXPECT_EQ(enabled.value(QStringLiteral("Transfer Function")), QStringLiteral("SDR"));

    // 10-bit asked for explicitly.
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p25")), false, true));
    EXPECT_TRUE(manager->is10BitOutput());
    EXPECT_TRUE(log.texts().contains(QStringLiteral(
        "DeckLink: startOutput — is10Bit param: Optional(true), detectedIs10Bit: false, use10Bit: true, auto: false, mode: 1080p25")));
}

TEST_F(DeckLinkOutputManagerTest, ARestartStopsTheOldOutputFirst)
{
    makeManager({hdDevice()});
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p50")), false));
    log.clear();
    events.clear();
    // Starting while an output is already running must first tear down the old output. This
    // produces a disabled event and a stop log line before the new enable.
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p25")), false));

    EXPECT_EQ(eventNames().size(), 2);
    EXPECT_EQ(events[0].kind(), TrackEvents::Kind::DeckLinkOutputDisabled);
    EXPECT_EQ(events[1].kind(), TrackEvents::Kind::DeckLinkOutputEnabled);
    const int stopped = log.indexOf(QStringLiteral("DeckLink: Output stopped"));
    // If no line starts with that text, value(0) gives an empty string, indexOf returns -1, and
    // the ordering check below fails.
    const int enabled = log.indexOf(log.starting(QStringLiteral("DeckLink: Output enabled — 1080p25")).value(0));
    ASSERT_GE(stopped, 0);
    EXPECT_LT(stopped, enabled);
}

TEST_F(DeckLinkOutputManagerTest, AnAutomaticStartRemovesTheModeCodeButKeepsTheOtherModeKeys)
{
    makeManager({hdDevice()});
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p50")), false));
    // An automatic start deletes only the stored mode code. The name written by the earlier manual
    // 1080p50 start survives, so the name key no longer matches the mode that is running.
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p25")), true));
    EXPECT_TRUE(manager->isAutoDetect());
    EXPECT_FALSE(UserDefaults::value(kDeckLinkOutputModeValueKey).isValid());
    EXPECT_EQ(UserDefaults::string(kDeckLinkOutputModeNameKey), QStringLiteral("1080p50"));
    EXPECT_TRUE(UserDefaults::value(kDeckLinkOutputAutoDetectKey).toBool());
}

TEST_F(DeckLinkOutputManagerTest, FailedStartsReportAnErrorAndChangeNothing)
{
    makeManager({hdDevice()});
    // Index 7 is past the single listed device. The start fails with exactly one delegate error.
    EXPECT_FALSE(manager->startOutput(7, modeNamed(QStringLiteral("1080p50")), false));
    EXPECT_EQ(managerDelegate->errors.size(), 1);

    // A device-level fault makes enabling video fail. The failure must leave no persisted state,
    // no tracked event and no running output.
    driver->devices()[0]->setFault(VirtualDeckLinkFault::EnableVideoOutput, true);
    EXPECT_FALSE(manager->startOutput(0, modeNamed(QStringLiteral("1080p50")), false));
    EXPECT_EQ(managerDelegate->errors.value(1), QStringLiteral("Failed to enable output mode: 1080p50"));
    EXPECT_FALSE(manager->isRunning());
    EXPECT_FALSE(UserDefaults::value(kDeckLinkOutputActiveKey).isValid());
    EXPECT_TRUE(events.empty());

    // Automatic start before the stream's format is known.
    EXPECT_FALSE(manager->startAutoOutput(0));
    EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: startAutoOutput — device 0, detected: 0x0 @ 0.00fps")));
    EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Auto-output failed — stream format not yet detected")));
    EXPECT_EQ(managerDelegate->errors.size(), 3);
}

TEST_F(DeckLinkOutputManagerTest, StoppingDisablesTheOutputAndSendsItsFigures)
{
    makeManager({hdDevice()});
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p50")), true));
    // Three frames are scheduled so that the disabled event can report a non-zero "Frames
    // Scheduled" figure.
    schedule8(3);
    manager->stopOutput();
    EXPECT_FALSE(manager->isRunning());
    EXPECT_FALSE(manager->isAutoDetect());
    // Stopping clears the running and automatic state but keeps the chosen device index.
    EXPECT_EQ(manager->selectedDeviceIndex(), 0) << "kept";
    EXPECT_FALSE(driver->devices()[0]->output().isVideoEnabled());
    EXPECT_FALSE(audioDevice->deckLinkOutputEnabled());
    ASSERT_EQ(events.size(), 2u);
    const QVariantMap disabled = events[1].properties();
    EXPECT_EQ(events[1].kind(), TrackEvents::Kind::DeckLinkOutputDisabled);
    EXPECT_EQ(disabled.value(QStringLiteral("Mode")), QStringLiteral("1080p50"));
    EXPECT_EQ(disabled.value(QStringLiteral("Frames Scheduled")).toULongLong(), 3u);
    EXPECT_TRUE(disabled.value(QStringLiteral("Auto Detect")).toBool());
    EXPECT_EQ(log.texts().last(), QStringLiteral("DeckLink: Output stopped"));

    // A second stop does nothing.
    manager->stopOutput();
    EXPECT_EQ(events.size(), 2u);

    // The user's stop forgets the output: no restore at the next start.
    manager->clearPersistedOutputState();
    EXPECT_EQ(log.texts().last(), QStringLiteral("DeckLink: Cleared persisted output state"));
    EXPECT_FALSE(UserDefaults::value(kDeckLinkOutputActiveKey).isValid());
    EXPECT_FALSE(UserDefaults::value(kDeckLinkOutputModeNameKey).isValid());
    auto next = createManager();
    EXPECT_FALSE(next->shouldRestoreOutput());
}

TEST_F(DeckLinkOutputManagerTest, RestoresAPersistedOutputOnceItsDeviceIsListed)
{
    // The stored record names device 1, but only one device (index 0) exists at first. The manager
    // must hold the restore until a device at that index appears.
    UserDefaults::setValue(kDeckLinkOutputActiveKey, true);
    UserDefaults::setValue(kDeckLinkOutputDeviceIndexKey, 1);
    UserDefaults::setValue(kDeckLinkOutputAutoDetectKey, false);
    // The stored code is expected to resolve to the 1080p50 mode that the virtual device lists, as
    // the checks further down assert.
    UserDefaults::setValue(kDeckLinkOutputModeValueKey, qlonglong(deckLinkFourCC("Hp50")));
    makeManager({hdDevice("First")}, VirtualDeckLinkClock::Kind::Manual, false);
    EXPECT_TRUE(manager->shouldRestoreOutput());
    EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Loaded persisted restore — device 1, auto: false")));

    struct Call {
        int64_t device;
        std::optional<DeckLinkDisplayModeInfo> mode;
        bool automatic;
    };
    std::vector<Call> calls;
    manager->setOnOutputRestoreNeeded([&](int64_t device, std::optional<DeckLinkDisplayModeInfo> mode, bool automatic) {
        calls.push_back({device, mode, automatic});
    });
    manager->startDiscovery();
    driver->waitUntilIdle();
    ASSERT_TRUE(waitFor([&] { return managerDelegate->devicesChanged == 1; }));
    // The first list change is handled, but index 1 is still missing, so the callback is not
    // called and the restore stays pending.
    EXPECT_TRUE(calls.empty()) << "device 1 is not listed yet";
    EXPECT_TRUE(manager->shouldRestoreOutput());

    // Plugging a second device creates index 1. The pending restore fires once with the stored
    // manual mode and then clears.
    driver->plug(hdDevice("Second"));
    driver->waitUntilIdle();
    ASSERT_TRUE(waitFor([&] { return managerDelegate->devicesChanged == 2; }));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].device, 1);
    ASSERT_TRUE(calls[0].mode.has_value());
    EXPECT_EQ(calls[0].mode->name, QStringLiteral("1080p50"));
    EXPECT_FALSE(calls[0].automatic);
    EXPECT_FALSE(manager->shouldRestoreOutput());

    // A later list change must not call the callback again, because the restore flag was consumed
    // by the first call.
    driver->plug(hdDevice("Third"));
    driver->waitUntilIdle();
    ASSERT_TRUE(waitFor([&] { return managerDelegate->devicesChanged == 3; }));
    EXPECT_EQ(calls.size(), 1u) << "restored once";
}

TEST_F(DeckLinkOutputManagerTest, AStoredModeCodeOutsideTheRangeIsAbsent)
{
    struct Case {
        qlonglong stored;
        bool found;
    };
    // The four stored values cover: a valid code; a negative number; the same valid code with bit
    // 32 set, which puts it past 32 bits; and a code that fits in 32 bits but is one the device
    // does not offer. Only the first may resolve to a mode.
    for (const Case c : {Case{qlonglong(deckLinkFourCC("Hp25")), true}, Case{-1, false},
             Case{qlonglong(deckLinkFourCC("Hp25")) + (qlonglong(1) << 32), false}, Case{qlonglong(deckLinkFourCC("4k60")), false}}) {
        clearOutputDefaults();
        UserDefaults::setValue(kDeckLinkOutputActiveKey, true);
        UserDefaults::setValue(kDeckLinkOutputDeviceIndexKey, 0);
        UserDefaults::setValue(kDeckLinkOutputModeValueKey, c.stored);
        makeManager({hdDevice()}, VirtualDeckLinkClock::Kind::Manual, false);
        // The outer optional records whether the callback ran at all. The inner one is the mode it
        // received, so "restored with no mode" can be told apart from "not restored yet".
        std::optional<std::optional<DeckLinkDisplayModeInfo>> restored;
        manager->setOnOutputRestoreNeeded([&](int64_t, std::optional<DeckLinkDisplayModeInfo> mode, bool) { restored = mode; });
        manager->startDiscovery();
        driver->waitUntilIdle();
        ASSERT_TRUE(waitFor([&] { return restored.has_value(); })) << c.stored;
        EXPECT_EQ(restored->has_value(), c.found) << c.stored;
        // Each pass builds a fresh manager from the defaults written for it. The previous manager
        // and bridge are dropped first so that nothing carries over.
        manager.reset();
        bridge.reset();
    }
}

TEST_F(DeckLinkOutputManagerTest, AnOutputThatLosesItsDeviceStopsAndComesBackWithIt)
{
    makeManager({hdDevice()});
    const DeckLinkDisplayModeInfo mode = modeNamed(QStringLiteral("1080p50"));
    std::vector<std::pair<int64_t, std::optional<DeckLinkDisplayModeInfo>>> restores;
    // The callback plays the stream window's part and restarts the output in the mode it is given,
    // so a restore ends with a running output.
    manager->setOnOutputRestoreNeeded([&](int64_t device, std::optional<DeckLinkDisplayModeInfo> restoreMode, bool automatic) {
        restores.emplace_back(device, restoreMode);
        ASSERT_TRUE(restoreMode.has_value());
        manager->startOutput(device, *restoreMode, automatic);
    });
    ASSERT_TRUE(manager->startOutput(0, mode, false));

    // Losing the running device stops the output and marks it for restore under its old index. The
    // callback is not called while no device is listed there.
    ASSERT_TRUE(driver->unplug(driver->devices()[0]));
    driver->waitUntilIdle();
    ASSERT_TRUE(waitFor([&] { return !manager->isRunning(); }));
    EXPECT_TRUE(manager->shouldRestoreOutput());
    EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Marked output for restore — device 0, auto: false")));
    EXPECT_TRUE(restores.empty());

    auto device = driver->plug(hdDevice());
    driver->waitUntilIdle();
    ASSERT_TRUE(waitFor([&] { return manager->isRunning(); }));
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_EQ(restores[0].second, mode);
    // The device plugged back in is a new object. Checking its enabled mode and the frames it
    // receives proves the output was rebuilt on it.
    EXPECT_EQ(device->output().enabledMode(), mode.modeValue);
    schedule8(4);
    EXPECT_EQ(device->output().frameHistory().size(), 4u) << "frames flow again";
}

TEST_F(DeckLinkOutputManagerTest, AnOutputWhoseDeviceLeavesComesBackOnlyOnThatDevice)
{
    struct Case {
        const char* name;
        std::string first;
        std::string second;
    };
    // Two units of one model report the same name.
    const Case cases[] = {{"two models", "Left", "Right"}, {"one model twice", "Playout", "Playout"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The delegate is replaced for each case so that the devicesChanged counts waited on below
        // start from zero again.
        managerDelegate = std::make_shared<RecordingManagerDelegate>();
        makeManager({hdDevice(c.first), hdDevice(c.second)});
        const auto first = driver->devices()[0];
        const auto second = driver->devices()[1];
        // The stream window's restore.
        manager->setOnOutputRestoreNeeded([&](int64_t device, std::optional<DeckLinkDisplayModeInfo> mode, bool automatic) {
            ASSERT_TRUE(mode.has_value());
            manager->startOutput(device, *mode, automatic);
        });
        const DeckLinkDisplayModeInfo mode = modeNamed(QStringLiteral("1080p50"));
        ASSERT_TRUE(manager->startOutput(0, mode, false));

        // After the first unit leaves, the second unit moves to index 0. In the "one model twice"
        // case it even has the same name, yet the pending restore must not start on it.
        ASSERT_TRUE(driver->unplug(first));
        driver->waitUntilIdle();
        ASSERT_TRUE(waitFor([&] { return managerDelegate->devicesChanged == 3; }));
        EXPECT_FALSE(manager->isRunning()) << "nothing starts on the other device";
        EXPECT_FALSE(second->output().isVideoEnabled());
        EXPECT_TRUE(manager->shouldRestoreOutput());

        // The same device plugged in again arrives last.
        const auto again = driver->plug(hdDevice(c.first));
        driver->waitUntilIdle();
        ASSERT_TRUE(waitFor([&] { return managerDelegate->devicesChanged == 4; }));
        ASSERT_TRUE(manager->isRunning());
        EXPECT_EQ(again->output().enabledMode(), mode.modeValue);
        EXPECT_FALSE(second->output().isVideoEnabled());
        EXPECT_EQ(manager->selectedDeviceIndex(), 1);
        EXPECT_EQ(UserDefaults::value(kDeckLinkOutputDeviceIndexKey).toLongLong(), 1);

        manager->stopOutput();
        manager.reset();
        bridge.reset();
        clearOutputDefaults();
    }
}

TEST_F(DeckLinkOutputManagerTest, AnOutputStaysWithItsDeviceWhenAnEarlierDeviceLeaves)
{
    struct Case {
        const char* name;
        bool automatic; // on the default mode, waiting for the stream's rate
    };
    for (const Case c : {Case{"manual", false}, Case{"automatic", true}}) {
        SCOPED_TRACE(c.name);
        managerDelegate = std::make_shared<RecordingManagerDelegate>();
        makeManager({hdDevice("Left"), hdDevice("Right")});
        const auto left = driver->devices()[0];
        const auto right = driver->devices()[1];
        if (c.automatic) {
            // The automatic case starts on the default HD mode and registers a pending match for
            // device 1. Both the output and the pending index must follow the device when its
            // index shifts.
            ASSERT_TRUE(manager->startOutput(1, *manager->defaultHDMode(1), true));
            manager->setPendingAutoDeviceIndex(1);
        } else {
            ASSERT_TRUE(manager->startOutput(1, modeNamed(QStringLiteral("1080p50"), 1), false));
        }

        // Removing Left shifts Right from index 1 to 0. The running output stays on Right, the
        // persisted index is rewritten to 0, and no restore is left pending.
        ASSERT_TRUE(driver->unplug(left));
        driver->waitUntilIdle();
        ASSERT_TRUE(waitFor([&] { return managerDelegate->devicesChanged == 3; }));
        ASSERT_TRUE(manager->isRunning());
        EXPECT_TRUE(right->output().isVideoEnabled());
        EXPECT_EQ(manager->selectedDeviceIndex(), 0);
        EXPECT_EQ(UserDefaults::value(kDeckLinkOutputDeviceIndexKey).toLongLong(), 0) << "stored under its new index";
        EXPECT_FALSE(manager->shouldRestoreOutput());

        if (c.automatic) {
            EXPECT_EQ(manager->pendingAutoDeviceIndex(), std::optional<int64_t>(0));
            // A 29.97 stream locks its rate: the output moves to the matched mode on the same device.
            for (int i = 0; i < 120; ++i) {
                detectionClock.advance(std::chrono::microseconds(33367));
                manager->updateDetectedFormat(1920, 1080, false);
            }
            ASSERT_TRUE(waitFor([&] { return manager->selectedMode()->name == QStringLiteral("1080p29.97"); }));
            ASSERT_TRUE(manager->isRunning());
            // The mode is looked up on device index 0, which is Right after the shift.
            EXPECT_EQ(right->output().enabledMode(), modeNamed(QStringLiteral("1080p29.97"), 0).modeValue);
        }
        schedule8(4);
        EXPECT_EQ(right->output().frameHistory().size(), 4u) << "frames still reach it";

        manager->stopOutput();
        manager.reset();
        bridge.reset();
        clearOutputDefaults();
    }
}

TEST_F(DeckLinkOutputManagerTest, MarkingAnAutomaticOutputRemembersNoMode)
{
    makeManager({hdDevice()});
    // Marking for restore with no output running records nothing.
    manager->markOutputForRestore();
    EXPECT_FALSE(manager->shouldRestoreOutput()) << "nothing runs";
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p25")), true));
    manager->markOutputForRestore();
    manager->stopOutput();
    EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Marked output for restore — device 0, auto: true")));

    std::optional<std::tuple<int64_t, std::optional<DeckLinkDisplayModeInfo>, bool>> call;
    manager->setOnOutputRestoreNeeded([&](int64_t device, std::optional<DeckLinkDisplayModeInfo> mode, bool automatic) {
        call = std::make_tuple(device, mode, automatic);
    });
    // Calling the list-change handler directly runs the restore at once. For an automatic output
    // the callback gets no mode, because the matched mode is chosen later from the stream.
    manager->deckLinkDeviceListChanged();
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(std::get<0>(*call), 0);
    EXPECT_FALSE(std::get<1>(*call).has_value());
    EXPECT_TRUE(std::get<2>(*call));
}

TEST_F(DeckLinkOutputManagerTest, OptionsAreStoredAndLogged)
{
    makeManager({hdDevice()});
    manager->setOutputBufferLevel(OutputBufferLevel::Low);
    EXPECT_EQ(manager->outputBufferLevel(), OutputBufferLevel::Low);
    // The level is stored as its frame count, 2 for Low, which matches the raw values the loader
    // accepts.
    EXPECT_EQ(UserDefaults::value(kDeckLinkOutputBufferLevelKey).toInt(), 2);
    EXPECT_EQ(log.texts().last(), QStringLiteral("DeckLink: Output buffer level set to Low (2 frames)"));

    manager->setAudioOutputEnabled(false);
    EXPECT_FALSE(UserDefaults::value(kDeckLinkAudioOutputEnabledKey).toBool());
    EXPECT_EQ(log.texts().last(), QStringLiteral("DeckLink: Audio output disabled by user"));

    // Switched on before a live frame: only stored, nothing resynchronised.
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p25")), false));
    log.clear();
    manager->setAudioOutputEnabled(true);
    EXPECT_TRUE(manager->audioOutputEnabled());
    EXPECT_TRUE(log.texts().isEmpty());
    EXPECT_FALSE(audioDevice->deckLinkOutputEnabled());

    // After a live frame: resynchronised and forwarding.
    manager->setAudioOutputEnabled(false);
    // One scheduled frame counts as live output, so the next enable resynchronises audio and turns
    // forwarding on.
    schedule8(1);
    log.clear();
    manager->setAudioOutputEnabled(true);
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("DeckLink: Audio output re-enabled by user (resynced)")});
    EXPECT_TRUE(audioDevice->deckLinkOutputEnabled());
}

TEST_F(DeckLinkOutputManagerTest, TheWatermarkIsLoggedOnlyWhenItChanges)
{
    makeManager({hdDevice()});
    log.clear();
    const QString ip = QStringLiteral("10.0.0.1");
    // Only changes of the enabled state are logged. The second call changes just the text and
    // stays silent, and so does the repeated disable.
    manager->setWatermark(true, QStringLiteral("Ana"), ip, QStringLiteral("d"), QStringLiteral("t"), QStringLiteral("r"));
    manager->setWatermark(true, QStringLiteral("Ana B"), ip, QStringLiteral("d"), QStringLiteral("t"), QStringLiteral("r"));
    manager->setWatermark(false, {}, {}, {}, {}, {});
    manager->setWatermark(false, {}, {}, {}, {}, {});
    EXPECT_EQ(log.texts(), (QStringList{QStringLiteral("DeckLink: Watermark enabled — Ana"), QStringLiteral("DeckLink: Watermark disabled")}));
    EXPECT_FALSE(manager->watermarkActive());
}

TEST_F(DeckLinkOutputManagerTest, HandlesTheBridgesEvents)
{
    makeManager({hdDevice()});
    // The bridge's callbacks are called directly here: an error goes to the delegate and is logged
    // at Error level under the DeckLink prefix.
    manager->deckLinkOutputError(QStringLiteral("boom"));
    EXPECT_EQ(managerDelegate->errors, QStringList{QStringLiteral("boom")});
    const auto error = log.find(QStringLiteral("DeckLink: boom"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->level, LogLevel::Error);

    manager->deckLinkScheduledFrameCompleted();
    EXPECT_EQ(manager->framesCompleted(), 1u);
    manager->deckLinkOutputStopped();
    EXPECT_EQ(managerDelegate->outputStopped, 1);

    // HDR refused: warning, delegate, alert, and the slate once the alert is dismissed.
    dismissAlerts = false;
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p25")), false));
    manager->deckLinkHDRNotSupported();
    const auto warning = log.find(QStringLiteral("DeckLink: Device does not support HDR output — HDR frames will be dropped"));
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ(warning->level, LogLevel::Warning);
    EXPECT_EQ(managerDelegate->hdrNotSupported, 1);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Your Blackmagic Device Does Not Support HDR Output")});
    EXPECT_FALSE(manager->isSlateActive()) << "the alert is still up";
    // Once alerts are dismissed, the next HDR refusal starts the slate with its message.
    dismissAlerts = true;
    manager->deckLinkHDRNotSupported();
    EXPECT_TRUE(manager->isSlateActive());
    EXPECT_TRUE(log.find(QStringLiteral("DeckLink: Slate started — \"Your Blackmagic device doesn't support HDR\"")).has_value());
}

TEST_F(DeckLinkOutputManagerTest, AnAutomaticOutputComesBackInTheModeMatchedToTheStream)
{
    makeManager({hdDevice()});
    // The stream window's restore: the matched mode once the format is known.
    manager->setOnOutputRestoreNeeded([&](int64_t device, std::optional<DeckLinkDisplayModeInfo>, bool automatic) {
        ASSERT_TRUE(automatic);
        manager->startAutoOutput(device);
    });
    // The rate is locked before the start, so startAutoOutput in the restore callback can pick
    // 1080p29.97 at once when the device comes back.
    for (int i = 0; i < 120; ++i) {
        detectionClock.advance(std::chrono::microseconds(33367));
        manager->updateDetectedFormat(1920, 1080, false);
    }
    ASSERT_DOUBLE_EQ(manager->detectedFrameRate(), 29.97);
    // The output starts automatically on the default HD mode, not the matched one. The restore
    // then reaches the matched mode through startAutoOutput.
    ASSERT_TRUE(manager->startOutput(0, *manager->defaultHDMode(0), true));

    ASSERT_TRUE(driver->unplug(driver->devices()[0]));
    driver->waitUntilIdle();
    ASSERT_TRUE(waitFor([&] { return !manager->isRunning(); }));
    EXPECT_TRUE(manager->shouldRestoreOutput());
    driver->plug(hdDevice());
    driver->waitUntilIdle();
    ASSERT_TRUE(waitFor([&] { return manager->isRunning(); }));
    EXPECT_EQ(manager->selectedMode()->name, QStringLiteral("1080p29.97"));
    EXPECT_TRUE(manager->isAutoDetect());
}

TEST_F(DeckLinkOutputManagerTest, AStopEndsThePendingAutomaticMatch)
{
    makeManager({hdDevice()});
    ASSERT_TRUE(manager->startOutput(0, *manager->defaultHDMode(0), true));
    manager->setPendingAutoDeviceIndex(0);
    // Stopping must also drop the pending automatic match, or a later rate lock could restart the
    // output unasked.
    manager->stopOutput();
    EXPECT_FALSE(manager->pendingAutoDeviceIndex().has_value());

    // The viewer's fixed mode plays the stream as it is.
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("720p50")), false));
    EXPECT_FALSE(manager->pendingAutoDeviceIndex().has_value());
    schedule8(4);
    // A manual start has no pending match and no waiting for a format, so frames are scheduled
    // immediately.
    EXPECT_EQ(manager->framesScheduled(), 4u) << "live frames are scheduled at once";

    // A 1080p50 stream locks its rate: nothing moves the output to the matched mode.
    report(120, std::chrono::milliseconds(20), 1920, 1080);
    ASSERT_DOUBLE_EQ(manager->detectedFrameRate(), 50.0);
    drainMainQueue();
    ASSERT_TRUE(manager->isRunning());
    EXPECT_EQ(manager->selectedMode()->name, QStringLiteral("720p50"));
    EXPECT_FALSE(manager->isAutoDetect());
    EXPECT_TRUE(log.starting(QStringLiteral("DeckLink: Executing pending auto-output")).isEmpty());
}

TEST_F(DeckLinkOutputManagerTest, APendingAutomaticMatchLeavesWithItsDevice)
{
    makeManager({hdDevice("Left"), hdDevice("Right")});
    const auto left = driver->devices()[0];
    const auto right = driver->devices()[1];
    // The stream window's restore: the matched mode once the format is known.
    int restores = 0;
    manager->setOnOutputRestoreNeeded([&](int64_t device, std::optional<DeckLinkDisplayModeInfo>, bool automatic) {
        ++restores;
        ASSERT_TRUE(automatic);
        manager->startAutoOutput(device);
    });
    ASSERT_TRUE(manager->startOutput(0, *manager->defaultHDMode(0), true));
    manager->setPendingAutoDeviceIndex(0);

    // When the device with the pending match leaves, the output stops and the pending index is
    // cleared, not moved to Right.
    ASSERT_TRUE(driver->unplug(left));
    driver->waitUntilIdle();
    ASSERT_TRUE(waitFor([&] { return managerDelegate->devicesChanged == 3; }));
    ASSERT_FALSE(manager->isRunning());
    EXPECT_FALSE(manager->pendingAutoDeviceIndex().has_value());

    // The stream's rate locks while Left is away: Right, now device 0, is not taken.
    report(120, std::chrono::microseconds(33367), 1920, 1080);
    ASSERT_DOUBLE_EQ(manager->detectedFrameRate(), 29.97);
    drainMainQueue();
    EXPECT_FALSE(manager->isRunning());
    EXPECT_FALSE(right->output().isVideoEnabled());
    EXPECT_TRUE(manager->shouldRestoreOutput());

    // Left comes back: the output returns on it, in the mode matched to the stream.
    const auto again = driver->plug(hdDevice("Left"));
    driver->waitUntilIdle();
    ASSERT_TRUE(waitFor([&] { return managerDelegate->devicesChanged == 4; }));
    ASSERT_TRUE(manager->isRunning());
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(manager->selectedDeviceIndex(), 1);
    EXPECT_EQ(manager->selectedMode()->name, QStringLiteral("1080p29.97"));
    EXPECT_TRUE(manager->isAutoDetect());
    EXPECT_EQ(again->output().enabledMode(), modeNamed(QStringLiteral("1080p29.97"), 1).modeValue);
    EXPECT_FALSE(right->output().isVideoEnabled());
}
