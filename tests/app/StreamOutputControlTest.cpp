// The stream window's output control over a real output manager, bridge and virtual devices; a
// small host stands for the window's stream, watermark and chrome.
#include "decklink/DeckLinkOutputManagerTestSupport.h"

#include "app/StreamOutputControl.h"
#include "decklink/DeckLinkRenderer.h"
#include "platform/rtc/RTCVideoTrack.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Builds a virtual playout device with four modes. "720p50" comes first and "1080p25" second, so
// mode index 1 in the popover is "1080p25". Its audio capacity is set to 480000 frames, written as
// ten times 48000. Callers that need a device with no modes clear `spec.modes` on the returned
// copy.
VirtualDeckLinkDeviceSpec playoutDevice(const std::string& name = "DeckLink Duo")
{
    VirtualDeckLinkDeviceSpec spec = virtualDevice(name, {"720p50", "1080p25", "1080p50", "1080p29.97"});
    spec.audioCapacityFrames = 10 * 48000;
    return spec;
}

// Host that stands in for the stream window. Each callback only records what it was told, so tests
// can assert the order of running and popover states and count watermark updates.
class FakeStreamWindow final : public StreamOutputHost {
public:
    FakeStreamWindow()
    {
        // The button sits near the top right at x 1000 to 1180 and y 5 to 35. The popover test
        // compares the popover's top edge against the button's bottom edge of 35.
        root->resize(1280, 720);
        button->setGeometry(1000, 5, 180, 30);
    }

    // `hasStream` and `firstVideoTrack` read these two fields separately. `streamArrives` sets
    // both, and `reset` clears both.
    bool stream = false;
    std::shared_ptr<RTCVideoTrack> track;
    int watermarkUpdates = 0;
    std::vector<bool> runningStates;
    std::vector<bool> popoverStates;
    // `root` is declared before `button`, so it is constructed first. The button's initializer
    // depends on that, because it parents the button to `root.get()`. Qt parenting then makes
    // `root` own and delete the button.
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    QPushButton* button = new QPushButton(QStringLiteral("Blackmagic Output (Beta)"), root.get());

    bool hasStream() const override { return stream; }
    std::shared_ptr<RTCVideoTrack> firstVideoTrack() const override { return track; }
    void updateWatermark() override { ++watermarkUpdates; }
    void setDeckLinkOutputRunning(bool running) override { runningStates.push_back(running); }
    QWidget* deckLinkPopoverParent() const override { return root.get(); }
    QWidget* deckLinkButton() const override { return button; }
    void setDeckLinkPopoverActive(bool active) override { popoverStates.push_back(active); }

    // Clears only the recorded state and the stream between loop cases. The widgets, and any
    // popover parented to `root`, are kept.
    void reset()
    {
        stream = false;
        track.reset();
        watermarkUpdates = 0;
        runningStates.clear();
        popoverStates.clear();
    }

    // Each call makes a fresh track named "video-1". A second call therefore replaces the track
    // the renderer may already hold with a new object.
    void streamArrives()
    {
        stream = true;
        track = RTCVideoTrack::create(QStringLiteral("video-1"));
    }
};

} // namespace

class StreamOutputControlTest : public OutputManagerFixture {
protected:
    // The control was built over `*renderer`, so it is destroyed before the renderer. Both go
    // before the fixture's own teardown, which releases the manager and bridge they were built on.
    void TearDown() override
    {
        control.reset();
        renderer.reset();
        OutputManagerFixture::TearDown();
    }

    // Needs `makeManager` (or `createManager`) first, because the renderer and control are built
    // over the current `manager`. Log lines go to the fixture's `log`, and tracking events are
    // appended to `events`. The 60 s refresh interval is far longer than any test runs. Calling it
    // again replaces the renderer and control, as a new window would.
    void makeControl()
    {
        renderer = std::make_unique<DeckLinkRenderer>(manager);
        StreamOutputControl::Options options;
        options.log = [this](LogLevel level, const QString& text) { log.add(level, text); };
        options.track = [this](const TrackEvents& event) { events.push_back(event); };
        options.preferences.refreshInterval = 60s;
        control = std::make_unique<StreamOutputControl>(host, manager, *renderer, options);
    }

    // Keeps only Action-level lines that do not start with "DeckLink:", which are the
    // viewer-facing messages. For example, "Blackmagic output enabled — 1080p50" is kept, while
    // "DeckLink: Output enabled — …" is dropped.
    QStringList actions() const
    {
        QStringList found;
        for (const LoggedLine& line : log.lines()) {
            if (line.level == LogLevel::Action && !line.text.startsWith(QStringLiteral("DeckLink:")))
                found << line.text;
        }
        return found;
    }

    // Returns every slate line in log order, so `value(0)` is the first slate of a start. `value`
    // yields an empty string when there is none, so the `startsWith` checks fail instead of
    // crashing.
    QStringList slates() const { return log.starting(QStringLiteral("DeckLink: Slate started — ")); }

    // Sends 121 format updates and advances the detection clock by `interval` before each one, so
    // the manager measures the rate from the spacing. For example, 20 ms gives 50 fps (asserted as
    // 50.0 below), 40 ms gives 25 fps, and 33366700 ns gives about 29.97 fps.
    void detectFormat(int width, int height, std::chrono::nanoseconds interval, bool is10Bit = false)
    {
        for (int i = 0; i < 121; ++i) {
            detectionClock.advance(interval);
            manager->updateDetectedFormat(width, height, is10Bit);
        }
    }

    // Members are destroyed in reverse order, so `control`, then `renderer`, go before `host`. The
    // control is never left pointing at a destroyed host.
    FakeStreamWindow host;
    std::unique_ptr<DeckLinkRenderer> renderer;
    std::unique_ptr<StreamOutputControl> control;
};

TEST_F(StreamOutputControlTest, AFixedModeStartsAndFinishesTheRunningOutput)
{
    struct Case {
        const char* name;
        bool stream;
        bool slate;
    };
    // Before any stream, the fixed mode shows a slate and the renderer stays detached. With a
    // stream present, the renderer attaches and no slate is shown.
    const Case cases[] = {{"before any stream", false, true}, {"with a stream", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh delegate and manager for each case, so nothing from the earlier case (running
        // output, slate, settings) leaks into this one.
        managerDelegate = std::make_shared<RecordingManagerDelegate>();
        makeManager({playoutDevice()});
        host.reset();
        if (c.stream)
            host.streamArrives();
        makeControl();
        // Cleared after `makeControl` so that only lines from the start below are counted by
        // `actions` and `slates`.
        log.clear();

        // Passing a mode selects a fixed mode, so the manager runs with automatic detection off.
        control->startDeckLinkOutputManually(0, modeNamed(QStringLiteral("1080p50")));
        ASSERT_TRUE(manager->isRunning());
        EXPECT_FALSE(manager->isAutoDetect());
        // `was10Bit` is false because no format was ever detected in this case.
        EXPECT_TRUE(log.texts().contains(QStringLiteral(
            "DeckLink: Manual output requested — mode: 1080p50, was10Bit: false, is10BitOutput: false")));
        EXPECT_EQ(actions(), QStringList{QStringLiteral("Blackmagic output enabled — 1080p50")});
        EXPECT_EQ(host.runningStates, std::vector<bool>{true});
        EXPECT_EQ(host.watermarkUpdates, 1);
        EXPECT_EQ(renderer->isAttached(), c.stream);
        EXPECT_EQ(manager->isSlateActive(), c.slate);
        if (c.slate) {
            EXPECT_TRUE(slates().value(0).startsWith(QStringLiteral("DeckLink: Slate started — \"Waiting for livestream source…\"")));
        }

        // Per-case cleanup in dependency order: the control, then the output, then the manager and
        // bridge. The next `makeManager` starts on a fresh driver; the old renderer is replaced by
        // the next `makeControl`.
        control.reset();
        manager->stopOutput();
        manager.reset();
        bridge.reset();
    }
}

TEST_F(StreamOutputControlTest, AFixedModePlaysTenBitOnceATenBitStreamWasSeen)
{
    makeManager({playoutDevice()});
    makeControl();
    // A 10-bit 1080 stream at 40 ms spacing is seen before the start. Even a manually chosen mode
    // then plays 10-bit, as the log line's `was10Bit: true` shows.
    detectFormat(1920, 1080, 40ms, true);
    control->startDeckLinkOutputManually(0, modeNamed(QStringLiteral("1080p25")));
    EXPECT_TRUE(manager->is10BitOutput());
    EXPECT_TRUE(log.texts().contains(QStringLiteral(
        "DeckLink: Manual output requested — mode: 1080p25, was10Bit: true, is10BitOutput: true")));
}

TEST_F(StreamOutputControlTest, AnAutomaticStartBeforeTheStreamWaitsOnTheDefaultMode)
{
    makeManager({playoutDevice()});
    makeControl();
    // `std::nullopt` asks for an automatic start. With no stream yet, the manager runs the default
    // mode on a slate and keeps device 0 pending for the switch.
    control->startDeckLinkOutputManually(0, std::nullopt);
    ASSERT_TRUE(manager->isRunning());
    EXPECT_TRUE(manager->isAutoDetect());
    // The default mode's name is read back from the manager rather than hard-coded, so the
    // expected action text follows whatever default it chose.
    const QString defaultMode = manager->selectedMode()->name;
    EXPECT_EQ(manager->pendingAutoDeviceIndex(), std::optional<int64_t>(0));
    EXPECT_EQ(actions(), QStringList{QStringLiteral("Blackmagic output enabled — slate on ") + defaultMode
                             + QStringLiteral(" (will auto-switch when stream arrives)")});
    EXPECT_TRUE(slates().value(0).startsWith(QStringLiteral("DeckLink: Slate started — \"Waiting for livestream source…\"")));
    EXPECT_FALSE(renderer->isAttached());

    // Started again while a stream is present but its format is not yet known.
    host.streamArrives();
    log.clear();
    // The second start has a stream but no detected format, so the slate text changes and the
    // renderer takes the new track.
    control->startDeckLinkOutputManually(0, std::nullopt);
    EXPECT_TRUE(slates().value(0).startsWith(QStringLiteral("DeckLink: Slate started — \"Detecting stream format…\"")));
    EXPECT_TRUE(renderer->isAttached());
}

TEST_F(StreamOutputControlTest, AnAutomaticStartWithAKnownFormatMatchesItsMode)
{
    makeManager({playoutDevice()});
    host.streamArrives();
    makeControl();
    // 33366700 ns per frame is about 29.97 fps. The automatic start therefore picks "1080p29.97"
    // directly, leaves nothing pending and shows no slate.
    detectFormat(1920, 1080, std::chrono::nanoseconds(33366700));
    control->startDeckLinkOutputManually(0, std::nullopt);
    ASSERT_TRUE(manager->isRunning());
    EXPECT_EQ(manager->selectedMode()->name, QStringLiteral("1080p29.97"));
    EXPECT_FALSE(manager->pendingAutoDeviceIndex().has_value());
    EXPECT_EQ(actions(), QStringList{QStringLiteral("Blackmagic output enabled (auto)")});
    EXPECT_FALSE(manager->isSlateActive()) << "the stream is there and no mode is pending";
}

TEST_F(StreamOutputControlTest, FailedStartsChangeNothingAndEndThePopoversStartingState)
{
    VirtualDeckLinkDeviceSpec modeless = playoutDevice("DeckLink Modeless");
    // Clearing the copied spec's modes leaves a device on which no mode can be chosen, so every
    // start on it fails.
    modeless.modes.clear();
    makeManager({modeless});
    host.streamArrives();
    makeControl();
    DeckLinkPreferencesView* view = control->preferencesController()->prefsView();
    // The view reports to the control, so the toggle button's click below goes through the
    // control's start path and its failure handling.
    ASSERT_EQ(view->delegate(), control.get());

    // The popover asks for an automatic start; the device offers no mode at all.
    view->outputToggleButton()->click();
    EXPECT_FALSE(manager->isRunning());
    EXPECT_FALSE(view->isStarting()) << "the window reported the failure to the popover";
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Enable Output"));
    EXPECT_TRUE(host.runningStates.empty());
    EXPECT_TRUE(actions().isEmpty());
    EXPECT_TRUE(renderer->isAttached()) << "the renderer takes the stream all the same";
    EXPECT_EQ(host.watermarkUpdates, 0);
}

TEST_F(StreamOutputControlTest, OnlyAManualStartReportsADeviceWithoutModes)
{
    struct Case {
        const char* name;
        bool restore;
        // An empty expectation means that no error at all reached the manager delegate.
        const char* errors; // reported to the popover, one a line
    };
    const Case cases[] = {
        {"manual start", false, "No display mode available on device 0"},
        {"restore", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualDeckLinkDeviceSpec modeless = playoutDevice("DeckLink Modeless");
        modeless.modes.clear();
        managerDelegate = std::make_shared<RecordingManagerDelegate>();
        makeManager({modeless});
        host.reset();
        makeControl();

        // The restore path on the same modeless device stays silent, while the manual start
        // reports "No display mode available on device 0".
        if (c.restore)
            control->restoreDeckLinkOutput(0, std::nullopt, true);
        else
            control->startDeckLinkOutputManually(0, std::nullopt);
        EXPECT_FALSE(manager->isRunning());
        EXPECT_EQ(managerDelegate->errors.join('\n').toStdString(), c.errors) << "a failed restore leaves the popover as it was";
        EXPECT_TRUE(host.runningStates.empty());
        EXPECT_TRUE(actions().isEmpty());

        // Same per-case cleanup as above. The renderer is rebuilt by the next `makeControl`.
        control.reset();
        manager.reset();
        bridge.reset();
    }
}

TEST_F(StreamOutputControlTest, AnAutomaticStartHopsToTheMatchedModeWhenTheRateLocksDuringIt)
{
    struct Case {
        const char* name;
        bool restore;
    };
    // Runs the same race through both the manual start and the restore path, which have to behave
    // the same way.
    for (const Case c : {Case{"manual start", false}, Case{"restore", true}}) {
        SCOPED_TRACE(c.name);
        managerDelegate = std::make_shared<RecordingManagerDelegate>();
        makeManager({playoutDevice()});
        host.reset();
        host.streamArrives();
        makeControl();
        // The renderer already takes the stream (an earlier start failed, or the output's device
        // left), so its rate is being measured while the output starts.
        renderer->attach(host.track);
        log.clear();
        // The 50 fps stream's rate locks once the default mode is enabled, before the start returns.
        bool locked = false;
        // Runs the 50 fps detection inside the start, on the first "Output enabled" log line.
        // `locked` keeps it to one run, even though `detectFormat` itself can log lines while the
        // hook is still set.
        logHook = [&](const QString& line) {
            if (!locked && line.startsWith(QStringLiteral("DeckLink: Output enabled — "))) {
                locked = true;
                detectFormat(1920, 1080, 20ms);
            }
        };
        if (c.restore)
            control->restoreDeckLinkOutput(0, std::nullopt, true);
        else
            control->startDeckLinkOutputManually(0, std::nullopt);
        // Cleared before the locals it captures by reference go out of scope at the end of the
        // loop body. Without this, a later log line would call a dangling hook.
        logHook = {};
        ASSERT_TRUE(locked);
        ASSERT_DOUBLE_EQ(manager->detectedFrameRate(), 50.0);

        // The hop may complete after the start returns, so the selected mode is polled instead of
        // checked at once.
        ASSERT_TRUE(waitFor([&] { return manager->selectedMode()->name == QStringLiteral("1080p50"); }))
            << log.texts().join('\n').toStdString();
        EXPECT_EQ(log.starting(QStringLiteral("DeckLink: Auto-output matched mode: ")).size(), 1) << "one hop";
        EXPECT_FALSE(manager->pendingAutoDeviceIndex().has_value());
        // Four live frames then show the hop really took place on the device. It is enabled in
        // 1080p50 mode, with exactly those four frames in its history and no slate.
        schedule8(4);
        EXPECT_TRUE(manager->liveFrameReceived());
        EXPECT_FALSE(manager->isSlateActive());
        const auto& output = driver->devices()[0]->output();
        EXPECT_EQ(output.enabledMode(), modeNamed(QStringLiteral("1080p50")).modeValue);
        EXPECT_EQ(output.frameHistory().size(), 4u) << "live frames in the matched mode";
        // Draining the main queue shows that no second match was still queued behind the first.
        drainMainQueue();
        EXPECT_EQ(log.starting(QStringLiteral("DeckLink: Auto-output matched mode: ")).size(), 1) << "still one hop";

        control.reset();
        renderer.reset();
        manager->stopOutput();
        manager.reset();
        bridge.reset();
    }
}

TEST_F(StreamOutputControlTest, AFixedModeAfterASwitchedOffAutomaticOutputKeepsTheViewersChoice)
{
    // The same scenario runs in the original window and in a freshly built control, so neither can
    // carry the switched-off automatic intent into the fixed start.
    for (const bool newWindow : {false, true}) {
        SCOPED_TRACE(newWindow ? "in a new window" : "in the same window");
        managerDelegate = std::make_shared<RecordingManagerDelegate>();
        makeManager({playoutDevice()});
        host.reset();
        makeControl();
        // Automatic before the stream: the default mode waits on a slate, then the viewer switches it off.
        control->startDeckLinkOutputManually(0, std::nullopt);
        ASSERT_EQ(manager->pendingAutoDeviceIndex(), std::optional<int64_t>(0));
        control->stopDeckLinkOutput();
        if (newWindow) {
            // Destroys and rebuilds the renderer and control over the same manager, as a newly
            // opened window would.
            control.reset();
            renderer.reset();
            makeControl();
        }

        host.streamArrives();
        log.clear();
        // Cleared here so the single event asserted below is the one from the fixed start.
        events.clear();
        control->startDeckLinkOutputManually(0, modeNamed(QStringLiteral("1080p25")));
        ASSERT_TRUE(manager->isRunning());
        EXPECT_FALSE(manager->isSlateActive());
        EXPECT_TRUE(slates().isEmpty());
        schedule8(4);
        // No slate precedes them, so all four frames count as scheduled right away.
        EXPECT_EQ(manager->framesScheduled(), 4u) << "live frames are scheduled at once";

        // The 50 fps stream's rate locks: the viewer's mode stays.
        detectFormat(1920, 1080, 20ms);
        drainMainQueue();
        EXPECT_EQ(manager->selectedMode()->name, QStringLiteral("1080p25"));
        EXPECT_FALSE(manager->isAutoDetect());
        // The rate lock adds no tracking event of its own; the one event is the fixed start's
        // `DeckLinkOutputEnabled`.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind(), TrackEvents::Kind::DeckLinkOutputEnabled);

        control.reset();
        renderer.reset();
        manager->stopOutput();
        manager.reset();
        bridge.reset();
    }
}

TEST_F(StreamOutputControlTest, StoppingForgetsTheOutput)
{
    makeManager({playoutDevice()});
    host.streamArrives();
    makeControl();
    control->startDeckLinkOutputManually(0, modeNamed(QStringLiteral("1080p25")));
    ASSERT_TRUE(renderer->isAttached());
    // Marks the output for restore and installs a callback that fails the test if anything tries
    // to restore. Stopping must clear the mark without triggering a restore.
    manager->setShouldRestoreOutput(true);
    manager->setOnOutputRestoreNeeded([](int64_t, std::optional<DeckLinkDisplayModeInfo>, bool) { FAIL(); });
    DeckLinkPreferencesView* view = control->preferencesController()->prefsView();
    log.clear();

    control->stopDeckLinkOutput();
    EXPECT_FALSE(manager->isRunning());
    EXPECT_FALSE(renderer->isAttached());
    EXPECT_FALSE(manager->shouldRestoreOutput());
    // The persisted active flag is removed, not set to false, so reading it gives an invalid
    // `QVariant`.
    EXPECT_FALSE(UserDefaults::value(kDeckLinkOutputActiveKey).isValid());
    EXPECT_EQ(host.runningStates.back(), false);
    EXPECT_EQ(view->statusText(), QStringLiteral("Ready — 1 device(s) · DV 14.2"));
    EXPECT_EQ(actions(), QStringList{QStringLiteral("Blackmagic output disabled")});

    // A new manager of the next start-up restores nothing.
    EXPECT_FALSE(createManager()->shouldRestoreOutput());
}

TEST_F(StreamOutputControlTest, RestoresTheRememberedOutputWhenItsDeviceIsListed)
{
    struct Case {
        const char* name;
        bool automatic;
        QString action; // "" + mode name for the default-mode slate
    };
    const Case cases[] = {
        {"manual", false, QStringLiteral("Blackmagic output restored — 1080p50")},
        {"automatic", true, QStringLiteral("Blackmagic output restored — slate on ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An output of an earlier run, remembered in the settings.
        makeBridge({playoutDevice()});
        UserDefaults::setValue(kDeckLinkOutputActiveKey, true);
        UserDefaults::setValue(kDeckLinkOutputDeviceIndexKey, 0);
        UserDefaults::setValue(kDeckLinkOutputAutoDetectKey, c.automatic);
        // Only the manual case stores a mode, written as the standard 1080p50 mode's code
        // converted to `qlonglong`. The automatic case leaves it unset.
        if (!c.automatic)
            UserDefaults::setValue(kDeckLinkOutputModeValueKey, qlonglong(virtualDeckLinkStandardMode("1080p50")->code));
        manager = createManager();
        ASSERT_TRUE(manager->shouldRestoreOutput());
        host.reset();
        makeControl();
        // Installed while a restore is pending. Discovery listing device 0 then triggers the
        // restore, which `waitFor` polls until the output runs.
        control->installRestoreHandler();
        log.clear();
        manager->startDiscovery();
        driver->waitUntilIdle();
        ASSERT_TRUE(waitFor([&] { return manager->isRunning(); }));

        EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Restoring output — device 0, auto: %1")
                                             .arg(c.automatic ? QStringLiteral("true") : QStringLiteral("false"))));
        EXPECT_EQ(manager->isAutoDetect(), c.automatic);
        ASSERT_EQ(actions().size(), 1);
        // The automatic action continues with the default mode's name after "slate on ", so only
        // its start is compared.
        EXPECT_TRUE(actions()[0].startsWith(c.action)) << actions()[0].toStdString();
        if (!c.automatic) {
            EXPECT_EQ(manager->selectedMode()->name, QStringLiteral("1080p50"));
        }
        EXPECT_EQ(host.runningStates, std::vector<bool>{true});
        EXPECT_TRUE(manager->isSlateActive()) << "no stream yet";

        control.reset();
        manager->stopOutput();
        // Clears the remembered output, so the next case's restore depends only on the settings it
        // writes itself.
        manager->clearPersistedOutputState();
        manager.reset();
        bridge.reset();
    }
}

TEST_F(StreamOutputControlTest, TheRestoreHandlerIsOnlyInstalledForAPendingRestoreAndOutlivesNoWindow)
{
    makeManager({playoutDevice()});
    makeControl();
    // With nothing pending yet, installing the handler has no effect. A restore marked afterwards
    // therefore finds no handler on replug.
    control->installRestoreHandler();
    // Nothing pending: the manager's own restore path finds no handler.
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p25")), false));
    manager->markOutputForRestore();
    manager->stopOutput();
    const auto device = driver->devices()[0];
    // Unplugging and replugging lists the device again, which is what makes the manager attempt
    // its restore.
    driver->unplug(device);
    driver->plug(playoutDevice());
    driver->waitUntilIdle();
    drainMainQueue();
    EXPECT_FALSE(manager->isRunning()) << "no handler was installed";
    EXPECT_FALSE(manager->shouldRestoreOutput()) << "the restore was consumed without effect";

    // A pending restore whose window has gone does nothing.
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p25")), false));
    manager->markOutputForRestore();
    manager->stopOutput();
    // This time the handler is installed while a restore is pending, and then the control is
    // destroyed. The replug shows the handler does not act once its window is gone.
    control->installRestoreHandler();
    control.reset();
    driver->unplug(driver->devices()[0]);
    driver->plug(playoutDevice());
    driver->waitUntilIdle();
    drainMainQueue();
    EXPECT_FALSE(manager->isRunning());
}

TEST_F(StreamOutputControlTest, ThePopoverDrivesTheOutputThroughTheWindow)
{
    makeManager({playoutDevice(), playoutDevice("DeckLink Mini")});
    host.streamArrives();
    makeControl();
    DeckLinkPreferencesViewController* controller = control->preferencesController();
    // Each call returns the same controller, created on first use.
    EXPECT_EQ(control->preferencesController(), controller) << "made once";
    DeckLinkPreferencesView* view = controller->prefsView();
    controller->viewWillAppear();

    // A manual mode on the second device.
    view->devicePopUp()->setCurrentIndex(1);
    emit view->devicePopUp()->activated(1);
    // Turns automatic mode off so the mode popup's choice applies. Index 1 is "1080p25" on this
    // device.
    view->autoModeCheckbox()->click();
    view->modePopUp()->setCurrentIndex(1);
    emit view->modePopUp()->activated(1);
    view->outputToggleButton()->click();
    ASSERT_TRUE(manager->isRunning());
    EXPECT_EQ(manager->selectedDeviceIndex(), 1);
    EXPECT_EQ(manager->selectedMode()->name, QStringLiteral("1080p25"));
    EXPECT_EQ(view->statusText(), QStringLiteral("● Output active — 1080p25"));
    EXPECT_FALSE(manager->isSlateActive());

    // Live frames at the balanced level: four frames of preroll.
    schedule8(8);
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink: Playback started")),
        QStringList{QStringLiteral("DeckLink: Playback started after 4 preroll frames")});

    // A new buffer level restarts the output with the new preroll.
    view->bufferPopUp()->setCurrentIndex(2);
    emit view->bufferPopUp()->activated(2);
    ASSERT_TRUE(manager->isRunning());
    EXPECT_EQ(actions().count(QStringLiteral("Blackmagic output disabled")), 1);
    EXPECT_EQ(manager->selectedMode()->name, QStringLiteral("1080p25"));
    schedule8(8);
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink: Playback started")).value(1),
        QStringLiteral("DeckLink: Playback started after 6 preroll frames"));

    // Embedded audio stops and resumes on the device.
    ASSERT_TRUE(manager->liveFrameReceived());
    ASSERT_TRUE(audioDevice->deckLinkOutputEnabled());
    view->audioCheckbox()->click();
    EXPECT_FALSE(audioDevice->deckLinkOutputEnabled());
    view->audioCheckbox()->click();
    EXPECT_TRUE(audioDevice->deckLinkOutputEnabled());

    // Stop clears the persisted state.
    view->outputToggleButton()->click();
    EXPECT_FALSE(manager->isRunning());
    EXPECT_FALSE(UserDefaults::value(kDeckLinkOutputActiveKey).isValid());
    // Pairs with the `viewWillAppear` call made before the popover was driven.
    controller->viewWillDisappear();
}

TEST_F(StreamOutputControlTest, TheButtonOpensAndClosesThePopover)
{
    makeManager({playoutDevice()});
    makeControl();
    // Shown so that `isVisible` and geometry are meaningful, because Qt reports a widget visible
    // only when all its ancestors are shown.
    host.root->show();

    control->handleDeckLinkButton();
    ASSERT_TRUE(control->isPopoverShown());
    PopoverView* popover = control->deckLinkPopover();
    DeckLinkPreferencesView* view = control->preferencesController()->prefsView();
    EXPECT_EQ(popover->parentWidget(), host.root.get());
    EXPECT_TRUE(popover->isAncestorOf(view));
    EXPECT_TRUE(view->isVisible());
    // The popover is 320 wide, and its height is the view's 362 plus the arrow. Its top sits less
    // than 8 px below the button's bottom edge at 35.
    EXPECT_EQ(popover->size(), QSize(320, 362 + PopoverView::kArrowHeight));
    EXPECT_LT(popover->geometry().top() - host.button->geometry().bottom(), 8) << "right under the button";
    EXPECT_TRUE(view->isRefreshTimerRunning());
    EXPECT_EQ(host.popoverStates, std::vector<bool>{true});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind(), TrackEvents::Kind::BlackmagicPrefsOpened);

    // The second press closes it; the view stays for the next opening, its refresh stopped.
    control->handleDeckLinkButton();
    EXPECT_FALSE(control->isPopoverShown());
    EXPECT_EQ(host.popoverStates, (std::vector<bool>{true, false}));
    EXPECT_EQ(events.size(), 1u) << "sent on openings only";
    EXPECT_FALSE(view->isRefreshTimerRunning());
    drainMainQueue();
    EXPECT_TRUE(popover == nullptr || control->deckLinkPopover() == nullptr);

    // Reopening reuses the same view and sends a second opening event.
    control->handleDeckLinkButton();
    ASSERT_TRUE(control->isPopoverShown());
    EXPECT_EQ(control->preferencesController()->prefsView(), view) << "one view for the life of the window";
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(StreamOutputControlTest, AClickOutsideThePopoverClosesIt)
{
    makeManager({playoutDevice()});
    makeControl();
    host.root->show();
    control->handleDeckLinkButton();
    ASSERT_TRUE(control->isPopoverShown());
    DeckLinkPreferencesView* view = control->preferencesController()->prefsView();

    // Inside: the popover stays.
    QTest::mouseClick(view->statusLabel(), Qt::LeftButton);
    QTest::mouseClick(view->audioCheckbox(), Qt::LeftButton);
    EXPECT_TRUE(control->isPopoverShown());
    EXPECT_FALSE(manager->audioOutputEnabled()) << "the click reached the box";
    // The button is left to its own action.
    QTest::mousePress(host.button, Qt::LeftButton);
    EXPECT_TRUE(control->isPopoverShown());
    QTest::mouseRelease(host.button, Qt::LeftButton);

    // Anywhere else in the window: closed.
    QTest::mouseClick(host.root.get(), Qt::LeftButton, {}, QPoint(40, 600));
    EXPECT_FALSE(control->isPopoverShown());
    EXPECT_EQ(host.popoverStates, (std::vector<bool>{true, false}));
}
