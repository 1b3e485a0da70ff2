// The DeckLink preferences popover over a real output manager, bridge and virtual devices; a small
// stand-in for the stream window answers its start and stop requests as the window does.
#include "DeckLinkOutputManagerTestSupport.h"

#include "decklink/DeckLinkPreferencesView.h"
#include "decklink/DeckLinkPreferencesViewController.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>

using namespace std::chrono_literals;

namespace {

VirtualDeckLinkDeviceSpec studioDevice()
{
    return virtualDevice("DeckLink Studio", {"1080p25", "1080p50", "1080p29.97", "720p50"});
}

// Plays 8-bit only and refuses HDR metadata.
VirtualDeckLinkDeviceSpec miniDevice()
{
    // Starts from the shared virtualDevice helper with two modes, so this device lists fewer modes
    // than the studio device and a device switch visibly changes the mode menu.
    VirtualDeckLinkDeviceSpec spec = virtualDevice("DeckLink Mini", {"1080p25", "720p50"});
    // Clears 10-bit playback on each listed mode, not just one of them.
    for (VirtualDeckLinkModeSpec& mode : spec.modes)
        mode.plays10Bit = false;
    spec.acceptsHDRMetadata = false;
    return spec;
}

// Starts and stops the output the way the stream window does.
class StreamWindowStandIn final : public QObject, public DeckLinkPreferencesViewDelegate {
public:
    // One entry per start request the view makes; mode is empty when the view asks for an
    // automatic start.
    struct Start {
        int64_t deviceIndex;
        std::optional<DeckLinkDisplayModeInfo> mode;
    };

    std::shared_ptr<DeckLinkOutputManager> manager;
    // A QPointer, so it reads as null once a test deletes the view and the updateStatus calls
    // below are skipped.
    QPointer<DeckLinkPreferencesView> view;
    // Recorded before any start is tried, so a start that fails still counts; tests rely on that
    // when a device has left.
    std::vector<Start> starts;
    int stops = 0;

    // Tries four ways in order: an explicit mode starts that mode, forcing 10-bit only when the
    // detected stream is 10-bit; no mode but a detected format with a positive rate and non-zero
    // size starts automatic output; otherwise the device's default HD mode is started and the
    // device is marked as pending an automatic switch; failing all of these, the error goes to the
    // manager's delegate, which is the view.
    void deckLinkPreferencesViewDidRequestStart(int64_t deviceIndex,
        const std::optional<DeckLinkDisplayModeInfo>& mode) override
    {
        starts.push_back({deviceIndex, mode});
        if (mode) {
            // Passing std::nullopt rather than false leaves the bit depth to the manager when the
            // stream is not known to be 10-bit.
            manager->startOutput(deviceIndex, *mode, false,
                manager->detectedIs10Bit() ? std::optional(true) : std::nullopt);
        } else if (manager->detectedFrameRate() > 0 && manager->detectedWidth() >= 1 && manager->detectedHeight() >= 1) {
            manager->startAutoOutput(deviceIndex);
        } else if (const auto hd = manager->defaultHDMode(deviceIndex)) {
            // The pending index is set only when this start succeeds, so a failed default start
            // leaves nothing waiting for detection.
            if (manager->startOutput(deviceIndex, *hd, true))
                manager->setPendingAutoDeviceIndex(deviceIndex);
        } else if (auto notices = manager->delegate()) {
            notices->deckLinkManagerError(QStringLiteral("No default mode"));
        }
        // Refreshes the view at once so tests can read the new state right after a click without
        // spinning the event loop.
        if (view)
            view->updateStatus();
    }

    // Stops, then clears the restore flag and the persisted state, so nothing later brings the
    // output back and the active key reads as unset.
    void deckLinkPreferencesViewDidRequestStop() override
    {
        ++stops;
        manager->stopOutput();
        manager->setShouldRestoreOutput(false);
        manager->clearPersistedOutputState();
        if (view)
            view->updateStatus();
    }
};

} // namespace

class DeckLinkPreferencesViewTest : public OutputManagerFixture {
protected:
    // Deletes the view before the base teardown; deleting nullptr does nothing when a test has
    // already deleted it.
    void TearDown() override
    {
        delete view;
        OutputManagerFixture::TearDown();
    }

    // The devices listed by a manager of their own, and the view over it.
    void makeView(std::vector<VirtualDeckLinkDeviceSpec> devices, const std::string& driverVersion = "14.2")
    {
        // The manual clock kind means device time only moves through driver->advanceClock, as
        // playFrames does.
        makeBridge(std::move(devices), VirtualDeckLinkClock::Kind::Manual, driverVersion);
        // A fresh recording delegate per view, so the devicesChanged count below starts from zero
        // even when a test builds several views.
        managerDelegate = std::make_shared<RecordingManagerDelegate>();
        manager = createManager();
        manager->startDiscovery();
        driver->waitUntilIdle();
        const int expected = int(driver->devices().size());
        // Waits until the manager has announced each device; with no devices the wait succeeds at
        // once.
        ASSERT_TRUE(waitFor([&] { return managerDelegate->devicesChanged >= expected; }));
        createView();
    }

    void createView()
    {
        DeckLinkPreferencesView::Options options;
        options.manager = manager;
        options.clock = viewClock.clock();
        options.refreshInterval = refreshInterval;
        options.supportEmail = supportEmail;
        // Opened links are only recorded, so the feedback test can check which URL the view asked
        // for.
        options.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        view = new DeckLinkPreferencesView(std::move(options));
        window.manager = manager;
        window.view = view;
        // The delegate is set after the window holds the view, so the first request can already
        // refresh it.
        view->setDelegate(&window);
    }

    // Reports count frames of the given size a frame interval apart, so the rate locks.
    void detectFormat(int width, int height, std::chrono::nanoseconds interval, bool is10Bit = false)
    {
        for (int i = 0; i < 121; ++i) {
            // The detection clock moves before each report, so the manager measures exactly one
            // interval between reports; for example 40ms gives 25fps.
            detectionClock.advance(interval);
            manager->updateDetectedFormat(width, height, is10Bit);
        }
    }

    // QComboBox::setCurrentIndex does not emit activated, which the view listens to, so the signal
    // is emitted by hand to act like a user pick.
    void choose(QComboBox* popUp, int index)
    {
        popUp->setCurrentIndex(index);
        emit popUp->activated(index);
    }

    // Returns an index into listedModes; tests pass it to the mode menu, so it relies on the menu
    // items following that list.
    int modeIndex(const QString& name) const
    {
        for (size_t i = 0; i < view->listedModes().size(); ++i) {
            if (view->listedModes()[i].name == name)
                return int(i);
        }
        // Records a failure but returns -1 so the test goes on and shows its other failures.
        ADD_FAILURE() << "no mode " << name.toStdString();
        return -1;
    }

    QStringList items(const QComboBox* popUp) const
    {
        QStringList texts;
        for (int i = 0; i < popUp->count(); ++i)
            texts << popUp->itemText(i);
        return texts;
    }

    // Lets the device play what it holds and waits for the completions to arrive.
    void playFrames()
    {
        // The device clock is manual, so playback must first be running before advancing it 200ms
        // lets completions happen.
        ASSERT_TRUE(waitFor([&] { return driver->devices()[0]->output().isPlaybackRunning(); }));
        driver->advanceClock(200ms);
        ASSERT_TRUE(waitFor([&] { return manager->framesCompleted() > 0; }));
    }

    // Drives the view's own time, such as how long it shows a start as starting.
    ManualTestClock viewClock;
    // One second between refreshes; tests call updateStatus directly instead of waiting on it.
    std::chrono::milliseconds refreshInterval{1000};
    // Read only when createView runs, so a test must change it before makeView.
    std::optional<QString> supportEmail = QStringLiteral("support@vantle.com");
    std::vector<QUrl> opened;
    StreamWindowStandIn window;
    // Owned by the test and deleted in TearDown or by the test itself, which then sets it to
    // nullptr.
    DeckLinkPreferencesView* view = nullptr;
};

TEST_F(DeckLinkPreferencesViewTest, BuildsItsControlsFromTheManager)
{
    // A stored level of 6 must select the third buffer item, and stored false must clear the audio
    // box.
    UserDefaults::setValue(kDeckLinkOutputBufferLevelKey, 6);
    UserDefaults::setValue(kDeckLinkAudioOutputEnabledKey, false);
    makeView({studioDevice(), miniDevice()});

    EXPECT_EQ(view->size(), QSize(320, 362));
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Blackmagic Output"));
    EXPECT_EQ(view->betaPill()->findChild<QLabel*>()->text(), QStringLiteral("BETA"));
    EXPECT_EQ(view->deviceLabel()->text(), QStringLiteral("Device:"));
    EXPECT_EQ(items(view->devicePopUp()), (QStringList{QStringLiteral("DeckLink Studio"), QStringLiteral("DeckLink Mini")}));
    // Index 1, since index 0 of the studio device is 1080p25; the label carries size and rate to
    // two decimals.
    EXPECT_EQ(items(view->modePopUp()).value(1), QStringLiteral("1080p50 (1920×1080 @ 50.00fps)"));
    EXPECT_EQ(items(view->modePopUp()).value(2), QStringLiteral("1080p29.97 (1920×1080 @ 29.97fps)"));
    EXPECT_EQ(items(view->bufferPopUp()), (QStringList{QStringLiteral("Low (2 frames)"),
                                               QStringLiteral("Balanced (4 frames) (Default)"), QStringLiteral("Safe (6 frames)")}));
    // The stored 6 maps to the six-frame entry at index 2.
    EXPECT_EQ(view->bufferPopUp()->currentIndex(), 2);
    EXPECT_FALSE(view->audioCheckbox()->isChecked());
    EXPECT_TRUE(view->autoModeCheckbox()->isChecked());

    // Visibility of the mode menu and its automatic label is settled in layoutControls, so it runs
    // before they are checked.
    view->layoutControls();
    EXPECT_TRUE(view->modePopUp()->isHidden()) << "automatic mode shows its label instead";
    EXPECT_FALSE(view->modeAutoLabel()->isHidden());
    EXPECT_EQ(view->modeAutoText(), QStringLiteral("Will match stream format automatically"));
    EXPECT_EQ(view->statusText(), QStringLiteral("Ready — 2 device(s) · DV 14.2"));
    EXPECT_EQ(view->formatInfoLabel()->text(), QStringLiteral("Select a device and mode, then enable output."));
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Enable Output"));
    EXPECT_TRUE(view->outputToggleButton()->isEnabled());
    EXPECT_EQ(view->toggleBezelColor(), QColor(10, 132, 255));
    EXPECT_TRUE(view->hdrWarningLabel()->isHidden());
    // The view has replaced the recording delegate as the manager's delegate.
    EXPECT_EQ(manager->delegate().get() != managerDelegate.get(), true) << "the view is the manager's delegate";

    // Switching to a manual mode shows the mode menu of the chosen device.
    choose(view->devicePopUp(), 1);
    // Unchecking automatic mode after picking the second device shows that device's two modes.
    view->autoModeCheckbox()->click();
    view->layoutControls();
    EXPECT_FALSE(view->modePopUp()->isHidden());
    EXPECT_TRUE(view->modeAutoLabel()->isHidden());
    EXPECT_EQ(items(view->modePopUp()),
        (QStringList{QStringLiteral("1080p25 (1920×1080 @ 25.00fps)"), QStringLiteral("720p50 (1280×720 @ 50.00fps)")}));
}

TEST_F(DeckLinkPreferencesViewTest, ShowsWhatTheDriverAndTheDevicesAllow)
{
    // Each case names the driver state, the device count and what the status, info text, toggle
    // and status colour must show.
    struct Case {
        const char* name;
        bool driverInstalled;
        std::string version;
        int devices;
        QString status;
        QString formatInfo;
        bool toggleEnabled;
        QColor statusColor;
    };
    const QColor orange(255, 159, 10);
    const Case cases[] = {
        {"no driver", false, "14.2", 0, QStringLiteral("⚠ Blackmagic Desktop Video drivers not installed"),
            QStringLiteral("Install Blackmagic Desktop Video 14.0 or later and restart the app."), false, orange},
        {"old driver", true, "12.4", 1, QStringLiteral("⚠ Desktop Video 12.4 is too old"),
            QStringLiteral("Please update to Desktop Video 14.0 or later. Your hardware may require a specific driver "
                           "version — check Blackmagic support."),
            false, orange},
        {"no devices", true, "14.2", 0, QStringLiteral("No Blackmagic device found"),
            QStringLiteral("Ensure you have the latest drivers installed and can see your device in Blackmagic Desktop Video Setup."),
            false, orange},
        {"two devices", true, "14.2", 2, QStringLiteral("Ready — 2 device(s) · DV 14.2"),
            QStringLiteral("Select a device and mode, then enable output."), true, QColor(235, 235, 245, 153)},
    };
    // Each case builds and tears down its own view, manager and bridge so no state leaks into the
    // next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VirtualDeckLinkDeviceSpec> devices;
        // The first device is always the studio device, the second the mini one.
        for (int i = 0; i < c.devices; ++i)
            devices.push_back(i == 0 ? studioDevice() : miniDevice());
        if (c.driverInstalled) {
            makeView(devices, c.version);
        } else {
            // No driver is installed, so the bridge and manager are built without discovery and
            // list nothing.
            DeckLinkDriverRegistry::install(nullptr);
            bridge = DeckLinkBridge::create();
            manager = createManager();
            createView();
        }
        EXPECT_EQ(view->statusText(), c.status);
        EXPECT_EQ(DeckLinkPreferencesView::textColor(view->statusLabel()), c.statusColor);
        EXPECT_EQ(view->formatInfoLabel()->text(), c.formatInfo);
        EXPECT_EQ(view->outputToggleButton()->isEnabled(), c.toggleEnabled);
        if (c.devices == 0) {
            EXPECT_EQ(items(view->devicePopUp()), QStringList{QStringLiteral("No Blackmagic devices found")});
            EXPECT_FALSE(view->devicePopUp()->isEnabled());
        }
        // The view is set to nullptr so TearDown does not delete it twice.
        delete view;
        view = nullptr;
        manager.reset();
        bridge.reset();
        // Uninstalls the driver so the next case starts from an empty registry.
        DeckLinkDriverRegistry::install(nullptr);
    }
}

TEST_F(DeckLinkPreferencesViewTest, AManualStartShowsStartingUntilAFrameCompletes)
{
    makeView({studioDevice(), miniDevice()});
    // Automatic mode is on by default; this click turns it off so the mode menu decides.
    view->autoModeCheckbox()->click();
    choose(view->modePopUp(), modeIndex(QStringLiteral("1080p50")));
    view->outputToggleButton()->click();

    ASSERT_EQ(window.starts.size(), 1u);
    // Device 0, since no device was chosen.
    EXPECT_EQ(window.starts[0].deviceIndex, 0);
    ASSERT_TRUE(window.starts[0].mode.has_value());
    EXPECT_EQ(window.starts[0].mode->name, QStringLiteral("1080p50"));
    ASSERT_TRUE(manager->isRunning());
    // The output is running but no frame has completed yet, so the toggle shows the starting text.
    EXPECT_TRUE(view->isStarting());
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Starting…"));
    EXPECT_EQ(view->statusText(), QStringLiteral("● Output active — 1080p50"));
    EXPECT_EQ(DeckLinkPreferencesView::textColor(view->statusLabel()), QColor(48, 209, 88));
    EXPECT_EQ(view->formatInfoLabel()->text(), QStringLiteral("Waiting for stream format detection…"));
    EXPECT_EQ(view->toggleBezelColor(), QColor(255, 69, 58));

    // A slate plays until live frames come; its completed frames end the starting state.
    manager->startSlate(QStringLiteral("Waiting for livestream source…"));
    // The slate sends no notice, so the status is refreshed by hand.
    view->updateStatus();
    EXPECT_EQ(view->statusText(), QStringLiteral("● Slate — 1080p50"));
    EXPECT_EQ(view->formatInfoLabel()->text(), QStringLiteral("Slate active (buffering…)"));
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Starting…"));
    // Completed slate frames are what end the starting state.
    playFrames();
    view->updateStatus();
    EXPECT_FALSE(view->isStarting());
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Disable Output"));
    EXPECT_EQ(view->formatInfoLabel()->text(), QStringLiteral("Slate active (displaying)"));

    // The toggle now stops the output and forgets it.
    view->outputToggleButton()->click();
    EXPECT_EQ(window.stops, 1);
    EXPECT_FALSE(manager->isRunning());
    EXPECT_FALSE(UserDefaults::value(kDeckLinkOutputActiveKey).isValid());
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Enable Output"));
    EXPECT_EQ(view->toggleBezelColor(), QColor(10, 132, 255));
}

// At 9 seconds the start still shows as starting, at 10.5 seconds it does not, so the limit lies
// between those two.
TEST_F(DeckLinkPreferencesViewTest, AStartWhoseFirstFrameNeverCompletesShowsStartingForTenSeconds)
{
    makeView({studioDevice()});
    // Automatic mode with nothing detected, so the window starts the default HD mode.
    view->outputToggleButton()->click();
    ASSERT_TRUE(manager->isRunning());
    viewClock.advance(9s);
    view->updateStatus();
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Starting…"));
    viewClock.advance(1500ms);
    view->updateStatus();
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Disable Output"));
}

TEST_F(DeckLinkPreferencesViewTest, AnAutomaticStartMatchesTheStreamAndReportsItsColour)
{
    makeView({studioDevice(), miniDevice()});
    // Before a stream: the default HD mode with a pending automatic switch.
    view->outputToggleButton()->click();
    ASSERT_EQ(window.starts.size(), 1u);
    EXPECT_FALSE(window.starts[0].mode.has_value());
    ASSERT_TRUE(manager->isRunning());
    EXPECT_TRUE(manager->isAutoDetect());
    EXPECT_EQ(view->modeAutoText(), QStringLiteral("Waiting for stream to detect format…"));
    // Calls the window's stop directly; this counts as the first stop.
    window.deckLinkPreferencesViewDidRequestStop();

    // A 10-bit PQ Rec.2020 stream at 29.97 is matched.
    detectFormat(1920, 1080, std::chrono::nanoseconds(33366700), true);
    manager->setDetectedColor(DeckLinkColorPrimariesRec2020, DeckLinkTransferFunctionPQ, QStringLiteral("x420"));
    // A format is detected now, so the window takes the startAutoOutput branch.
    view->outputToggleButton()->click();
    ASSERT_TRUE(manager->isRunning());
    ASSERT_EQ(manager->selectedMode()->name, QStringLiteral("1080p29.97"));
    EXPECT_EQ(view->statusText(), QStringLiteral("● Output active — 1080p29.97 · 10-bit Rec.2020 PQ"));
    EXPECT_EQ(view->formatInfoLabel()->text(), QStringLiteral("Stream: 1920×1080 @ 29.97fps · 10-bit Rec.2020 PQ"));
    EXPECT_EQ(view->modeAutoText(), QStringLiteral("✓ Matched: 1080p29.97 (1920×1080 @ 29.97fps)"));

    // Unchecking auto while running leaves the running mode selected, without a restart.
    view->autoModeCheckbox()->click();
    EXPECT_EQ(view->modePopUp()->currentText(), QStringLiteral("1080p29.97 (1920×1080 @ 29.97fps)"));
    // Still two starts: unchecking automatic mode while running does not restart.
    EXPECT_EQ(window.starts.size(), 2u);
    // Checking it again restarts in automatic mode.
    view->autoModeCheckbox()->click();
    // The second stop, after the direct one above; it is followed by a start with no mode.
    EXPECT_EQ(window.stops, 2);
    ASSERT_EQ(window.starts.size(), 3u);
    EXPECT_FALSE(window.starts[2].mode.has_value());
}

TEST_F(DeckLinkPreferencesViewTest, OptionChangesWhileRunning)
{
    makeView({studioDevice(), miniDevice()});
    view->autoModeCheckbox()->click();
    // Automatic mode is turned off so later mode and device picks are manual.
    choose(view->modePopUp(), modeIndex(QStringLiteral("1080p25")));
    view->outputToggleButton()->click();
    ASSERT_TRUE(manager->isRunning());
    ASSERT_EQ(window.starts.size(), 1u);

    // The buffer level restarts the output with the new preroll.
    choose(view->bufferPopUp(), 2);
    EXPECT_EQ(manager->outputBufferLevel(), OutputBufferLevel::Safe);
    EXPECT_EQ(UserDefaults::value(kDeckLinkOutputBufferLevelKey).toInt(), 6);
    EXPECT_EQ(window.stops, 1);
    ASSERT_EQ(window.starts.size(), 2u);
    EXPECT_EQ(window.starts[1].mode->name, QStringLiteral("1080p25"));
    EXPECT_TRUE(manager->isRunning());
    // The restart resets the starting state, so it shows starting again.
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Starting…")) << "a restart starts afresh";

    // Embedded audio is only stored, no restart.
    view->audioCheckbox()->click();
    EXPECT_FALSE(manager->audioOutputEnabled());
    EXPECT_FALSE(UserDefaults::value(kDeckLinkAudioOutputEnabledKey).toBool());
    view->audioCheckbox()->click();
    EXPECT_TRUE(manager->audioOutputEnabled());
    EXPECT_EQ(window.starts.size(), 2u);

    // Another mode or device restarts too.
    choose(view->modePopUp(), modeIndex(QStringLiteral("720p50")));
    ASSERT_EQ(window.starts.size(), 3u);
    EXPECT_EQ(manager->selectedMode()->name, QStringLiteral("720p50"));
    // A new device while running restarts on device 1 with its first mode.
    choose(view->devicePopUp(), 1);
    ASSERT_EQ(window.starts.size(), 4u);
    EXPECT_EQ(window.starts[3].deviceIndex, 1);
    EXPECT_EQ(manager->selectedDeviceIndex(), 1);
    EXPECT_EQ(manager->selectedMode()->name, QStringLiteral("1080p25")) << "the first mode of the new device";

    // The buffer level when stopped is only stored.
    window.deckLinkPreferencesViewDidRequestStop();
    choose(view->bufferPopUp(), 0);
    EXPECT_EQ(manager->outputBufferLevel(), OutputBufferLevel::Low);
    EXPECT_EQ(window.starts.size(), 4u);
}

TEST_F(DeckLinkPreferencesViewTest, ADeviceThatLeftBeforeTheClickFailsAndRefreshesTheMenu)
{
    makeView({studioDevice(), miniDevice()});
    // The second device leaves; its notice has not reached the view yet.
    choose(view->devicePopUp(), 1);
    view->autoModeCheckbox()->click();
    // The unplug has happened but its notice waits on the main queue, so the view still lists two
    // devices.
    ASSERT_TRUE(driver->unplug(driver->devices()[1]));
    driver->waitUntilIdle();
    ASSERT_EQ(view->listedDevices().size(), 2u);

    // The window is asked to start device 1 with the mini device's first mode; the start fails and
    // the view refreshes its device menu.
    view->outputToggleButton()->click();
    ASSERT_EQ(window.starts.size(), 1u);
    EXPECT_EQ(window.starts[0].deviceIndex, 1);
    EXPECT_EQ(window.starts[0].mode->name, QStringLiteral("1080p25"));
    EXPECT_FALSE(manager->isRunning());
    EXPECT_FALSE(view->isStarting());
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Enable Output"));
    EXPECT_EQ(items(view->devicePopUp()), QStringList{QStringLiteral("DeckLink Studio")});
    // Drains the notices queued by the unplug before the next step.
    drainMainQueue();

    // The first device leaves and another takes its raw index: the view does not start that one.
    driver->plug(miniDevice());
    driver->waitUntilIdle();
    drainMainQueue();
    ASSERT_EQ(items(view->devicePopUp()), (QStringList{QStringLiteral("DeckLink Studio"), QStringLiteral("DeckLink Mini")}));
    choose(view->devicePopUp(), 0);
    // The studio device leaves after being chosen, and again its notice has not reached the view.
    ASSERT_TRUE(driver->unplug(driver->devices()[0]));
    driver->waitUntilIdle();
    // The view sees that the chosen device is gone and does not call the window at all.
    view->outputToggleButton()->click();
    EXPECT_EQ(window.starts.size(), 1u) << "no start on the device now at index 0";
    EXPECT_FALSE(manager->isRunning());
    EXPECT_FALSE(view->isStarting());
    EXPECT_EQ(items(view->devicePopUp()), QStringList{QStringLiteral("DeckLink Mini")});
}

TEST_F(DeckLinkPreferencesViewTest, FollowsTheRunningDeviceAwayAndBack)
{
    makeView({studioDevice(), miniDevice()});
    // Routes the manager's restore request to the window's start, as the stream window would.
    manager->setOnOutputRestoreNeeded([this](int64_t deviceIndex, std::optional<DeckLinkDisplayModeInfo> mode, bool) {
        window.deckLinkPreferencesViewDidRequestStart(deviceIndex, mode);
    });
    view->autoModeCheckbox()->click();
    choose(view->devicePopUp(), 1);
    choose(view->modePopUp(), modeIndex(QStringLiteral("720p50")));
    view->outputToggleButton()->click();
    ASSERT_TRUE(manager->isRunning());
    ASSERT_EQ(manager->selectedDeviceIndex(), 1);

    const auto mini = driver->devices()[1];
    ASSERT_TRUE(driver->unplug(mini));
    // Unplugging the running device stops the output.
    ASSERT_TRUE(waitFor([&] { return !manager->isRunning(); }));
    drainMainQueue();
    EXPECT_EQ(items(view->devicePopUp()), QStringList{QStringLiteral("DeckLink Studio")});
    EXPECT_EQ(view->statusText(), QStringLiteral("Ready — 1 device(s) · DV 14.2"));
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Enable Output"));

    driver->plug(miniDevice());
    // Plugging it back in makes the manager ask for a restore, which starts 720p50 again through
    // the window.
    ASSERT_TRUE(waitFor([&] { return manager->isRunning(); }));
    drainMainQueue();
    EXPECT_EQ(view->listedDevices().size(), 2u);
    EXPECT_EQ(view->statusText(), QStringLiteral("● Output active — 720p50"));
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Disable Output"));
}

TEST_F(DeckLinkPreferencesViewTest, ShowsTheHDRRefusalUntilTheOutputStops)
{
    // A studio device that refuses HDR metadata.
    VirtualDeckLinkDeviceSpec hdrless = studioDevice();
    hdrless.acceptsHDRMetadata = false;
    makeView({hdrless});
    // 10-bit frames at 40ms, so the 1080p25 mode matches and the output becomes 10-bit.
    detectFormat(1920, 1080, 40ms, true);
    manager->setDetectedColor(DeckLinkColorPrimariesRec2020, DeckLinkTransferFunctionPQ, QStringLiteral("x420"));
    view->outputToggleButton()->click();
    ASSERT_TRUE(manager->isRunning());
    ASSERT_TRUE(manager->is10BitOutput());
    // Scheduling a 10-bit PQ Rec.2020 frame on a device that refuses HDR metadata is what brings
    // up the warning.
    schedule10(DeckLinkTransferFunctionPQ, DeckLinkColorPrimariesRec2020);
    ASSERT_TRUE(waitFor([&] { return !view->hdrWarningLabel()->isHidden(); }));
    EXPECT_EQ(view->hdrWarningLabel()->text(),
        QStringLiteral("⚠ This device does not support HDR output. Please send SDR content or use an HDR-capable device."));
    EXPECT_TRUE(manager->isSlateActive()) << "the slate tells the viewer on the output";
    view->layoutControls();
    // The warning must lie below the format info text and above the device menu after layout.
    EXPECT_GT(view->hdrWarningLabel()->geometry().top(), view->formatInfoLabel()->geometry().bottom() - 1);
    EXPECT_LT(view->hdrWarningLabel()->geometry().bottom(), view->devicePopUp()->geometry().top());

    // The bridge's stop notice hides it.
    view->outputToggleButton()->click();
    ASSERT_TRUE(waitFor([&] { return view->hdrWarningLabel()->isHidden(); }));
}

TEST_F(DeckLinkPreferencesViewTest, TheFeedbackLinkOpensAnEscapedMailAddress)
{
    struct Case {
        QString address;
        QString url; // empty: no link
    };
    const Case cases[] = {
        {QStringLiteral("support@vantle.com"), QStringLiteral("mailto:support@vantle.com")},
        {QStringLiteral(" help@vantle.com "), QStringLiteral("mailto:help@vantle.com")},
        {QStringLiteral("a@b.org?cc=evil@x.org&body=hi"), QStringLiteral("mailto:a@b.org%3Fcc=evil@x.org&body=hi")},
        {QStringLiteral("a b@c.org"), QString()},
        {QStringLiteral("nobody"), QString()},
        {QStringLiteral("a@b.org\nBcc: x@y.org"), QString()},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        // Spaces are trimmed and a question mark is escaped as %3F, so no case yields a query
        // part.
        const QUrl url = DeckLinkPreferencesView::mailtoUrl(c.address);
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), c.url) << c.address.toStdString();
        EXPECT_TRUE(url.query().isEmpty()) << c.address.toStdString();
    }

    // An address holding markup must show escaped in the rich-text feedback label.
    supportEmail = QStringLiteral("<b>ops</b>@vantle.com");
    makeView({studioDevice()});
    const QString html = view->betaFeedbackLabel()->text();
    EXPECT_TRUE(html.contains(QStringLiteral("This feature is in beta. We'd love your feedback at ")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;ops&lt;/b&gt;@vantle.com"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("<b>ops")));
    // Whatever link the label reports, the view opens the URL built from the configured address.
    emit view->betaFeedbackLabel()->linkActivated(QStringLiteral("file:///etc/passwd"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], DeckLinkPreferencesView::mailtoUrl(*supportEmail)) << "the label's link text is not trusted";
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("mailto"));
}

TEST_F(DeckLinkPreferencesViewTest, ItsDiagnosticTextsArePlainSelectableText)
{
    makeView({studioDevice()});
    // Each diagnostic label must be plain text, selectable by mouse and without clickable links.
    for (QLabel* label : {view->statusLabel(), view->formatInfoLabel(), view->hdrWarningLabel()}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_FALSE(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    }
}

TEST_F(DeckLinkPreferencesViewTest, TheControllerRefreshesOnlyWhileShown)
{
    makeView({studioDevice()});
    // The fixture's view is deleted so only the controller's view is tested.
    delete view;
    view = nullptr;

    DeckLinkPreferencesView::Options options;
    options.manager = manager;
    // A 10ms refresh so waitFor sees refreshes quickly.
    options.refreshInterval = 10ms;
    DeckLinkPreferencesViewController controller(options);
    DeckLinkPreferencesView* shown = controller.prefsView();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(controller.preferredContentSize(), QSize(320, 362));
    // The controller sizes its view to the preferred content size.
    EXPECT_EQ(shown->geometry(), QRect(0, 0, 320, 362));

    controller.viewWillAppear();
    // Showing starts the refresh timer.
    EXPECT_TRUE(shown->isRefreshTimerRunning());
    // Started on the manager directly, not through the view.
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p25")), false));
    EXPECT_TRUE(waitFor([&] { return shown->statusText() == QStringLiteral("● Output active — 1080p25"); }));
    // The slate sends no notice: only the refresh shows it.
    manager->startSlate(QStringLiteral("Waiting for livestream source…"));
    // The slate sends no notice, so this text comes only from the timer.
    EXPECT_TRUE(waitFor([&] { return shown->statusText() == QStringLiteral("● Slate — 1080p25"); }));

    controller.viewWillDisappear();
    // Hiding stops the timer.
    EXPECT_FALSE(shown->isRefreshTimerRunning());
    manager->stopSlate();
    // With the timer stopped the old slate text stays, though the slate has ended.
    spinEventLoop(50);
    EXPECT_EQ(shown->statusText(), QStringLiteral("● Slate — 1080p25")) << "no refresh while hidden";
}

// Review pictures of the popover in its five typical states, at 1x and 2x.
TEST_F(DeckLinkPreferencesViewTest, WritesReviewPictures)
{
    // Kept so the dark palette set below can be restored at the end.
    const QPalette previousPalette = QApplication::palette();
    // Fusion style and a fixed palette make the pictures independent of the platform style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(44, 44, 46));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(58, 58, 60));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(10, 132, 255));
    QApplication::setPalette(dark);

    // Lays out, then for scales 1 and 2 renders the view into an image of 320x362 times the scale,
    // with the device pixel ratio set so widgets draw at logical size; the 2x file gets an @2x
    // suffix in the current directory.
    const auto save = [&](const QString& name) {
        view->layoutControls();
        for (qreal scale : {1.0, 2.0}) {
            QImage image(QSize(320, 362) * scale, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(QColor(44, 44, 46));
            view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            const QString file = QStringLiteral("decklink-prefs-%1%2.png").arg(name, scale > 1 ? QStringLiteral("@2x") : QString());
            EXPECT_TRUE(image.save(QDir::current().absoluteFilePath(file))) << file.toStdString();
        }
    };

    // An empty device list; the manager and bridge are then reset so makeView builds fresh ones.
    makeView({});
    save(QStringLiteral("no-devices"));
    delete view;
    view = nullptr;
    manager.reset();
    bridge.reset();

    makeView({studioDevice(), miniDevice()});
    save(QStringLiteral("idle"));

    // Automatic mode with nothing detected starts the default mode, shown as starting.
    view->outputToggleButton()->click();
    ASSERT_TRUE(manager->isRunning());
    save(QStringLiteral("starting"));

    window.deckLinkPreferencesViewDidRequestStop();
    // An 8-bit 1920x1080 stream at 40ms, so the next automatic start matches it.
    detectFormat(1920, 1080, 40ms, false);
    view->outputToggleButton()->click();
    ASSERT_TRUE(manager->isRunning());
    // Six 8-bit frames are scheduled, so playFrames has completions to wait for.
    schedule8(6);
    playFrames();
    view->updateStatus();
    save(QStringLiteral("running-auto"));

    manager->setDetectedColor(DeckLinkColorPrimariesRec2020, DeckLinkTransferFunctionPQ, QStringLiteral("x420"));
    // Calls the view's HDR notice directly, with HDR colour set, so the warning shows without the
    // device refusing.
    view->managerHDRNotSupported();
    view->updateStatus();
    save(QStringLiteral("hdr-warning"));

    QApplication::setPalette(previousPalette);
}
