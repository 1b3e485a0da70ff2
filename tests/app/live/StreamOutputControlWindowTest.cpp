// The output control inside the real stream window, over a virtual DeckLink device on a real-time
// clock: the popover from the nav bar, the window's chrome while the output runs, the restore in
// the next window, and a live stream on 127.0.0.1 whose output frames carry the watermark.
#include "DarkReviewStyle.h"
#include "StreamWindowFixture.h"

#include "RtcTestSender.h"
#include "TestStreamServer.h"
#include "decklink/DeckLinkAudioDevice.h"
#include "decklink/DeckLinkOutputManager.h"
#include "decklink/DeckLinkRenderer.h"
#include "diagnostics/MainThread.h"
#include "diagnostics/SystemColors.h"
#include "mediaroom/LocalMediaRoomServer.h"
#include "platform/decklink_api/VirtualDeckLinkDriver.h"
#include "platform/rtc/RTCVideoView.h"
#include "session/SocketIOManager.h"
#include "socketio/LocalSocketIOHub.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <atomic>

namespace {

using namespace StreamWindowBackend;

// The output's clock on the sender's own time. Off the main thread each reading moves one frame of
// the sender's rate: while the output judges the stream's rate it reads the clock once per arriving
// frame, so it sees the rate the stream was sent at however busy the machine is. The main thread
// (the slate's timing) keeps the steady clock.
MonotonicClock senderPacedClock(int framesPerSecond)
{
    // The steady reading taken here is the base for every off-main reading, and the counter sits
    // behind a shared pointer so that all copies of the returned clock share it.
    const MonotonicClock steady = steadyMonotonicClock();
    const std::chrono::nanoseconds start = steady();
    auto frames = std::make_shared<std::atomic<int64_t>>(0);
    return [steady, start, frames, framesPerSecond] {
        if (isMainThread())
            return steady();
        // Each off-main call takes the next frame number and converts it to time, multiplying
        // before dividing so that rounding does not add up: at 30 frames per second the first
        // reading is start plus 33,333,333 ns and the third is start plus 100,000,000 ns. The
        // atomic increment gives concurrent callers distinct frames.
        return start + std::chrono::nanoseconds(++*frames * 1'000'000'000LL / framesPerSecond);
    };
}

// Luma of pixel x in a '2vuy' row.
int uyvyLuma(const uint8_t* row, int x)
{
    // Each pixel takes two bytes and the luma is the second one, so pixel 3 reads byte 7; values
    // run from 0 to 255.
    return row[x * 2 + 1];
}

} // namespace

class StreamOutputControlWindowTest : public StreamWindowFixture {
protected:
    void SetUp() override
    {
        StreamWindowFixture::SetUp();
        applyDarkFusionStyle();
        markTipShown();
        // Every persisted output setting is removed, so no test starts by restoring an output that
        // an earlier test left running.
        for (const QString& key : {kDeckLinkOutputActiveKey, kDeckLinkOutputDeviceIndexKey, kDeckLinkOutputAutoDetectKey,
                 kDeckLinkOutputModeValueKey, kDeckLinkOutputModeNameKey, kDeckLinkOutputModeWidthKey,
                 kDeckLinkOutputModeHeightKey, kDeckLinkOutputModeFpsKey, kDeckLinkOutputBufferLevelKey})
            UserDefaults::remove(key);
        // One device with three 1080p modes, so automatic detection can land on either 30 or 29.97
        // for a 30 fps stream.
        VirtualDeckLinkConfig config;
        VirtualDeckLinkDeviceSpec device;
        device.displayName = "DeckLink Mini Monitor";
        device.modes = {*virtualDeckLinkStandardMode("1080p25"), *virtualDeckLinkStandardMode("1080p29.97"),
            *virtualDeckLinkStandardMode("1080p30")};
        config.devices = {device};
        driver = VirtualDeckLinkDriver::create(config);
        // The virtual driver is installed before the bridge and the output manager are created.
        DeckLinkDriverRegistry::install(driver);
        bridge = DeckLinkBridge::create();
        manager = makeManager();
    }

    void TearDown() override
    {
        // Teardown runs window first, then the hub handlers and hub manager; then the output is
        // stopped before its manager, the bridge and the driver registration are released, in that
        // order.
        StreamWindowFixture::TearDown();
        // The window hands its driver to a main-thread task that leaves the media room: let it run.
        spinEventLoop(300);
        if (hubManager && hubManager->socket)
            hubManager->socket->removeAllHandlers();
        hubManager.reset();
        manager->stopOutput();
        manager.reset();
        bridge.reset();
        DeckLinkDriverRegistry::install(nullptr);
    }

    std::shared_ptr<DeckLinkOutputManager> makeManager(MonotonicClock clock = {})
    {
        DeckLinkOutputManager::Options options;
        options.clock = std::move(clock);
        options.bridge = bridge;
        // Log lines are gathered for the tests' assertions; tracking is discarded, and any alert
        // completes at once by calling done, so the output flow never waits on a dialog.
        options.log = [this](LogLevel, const QString& text) { log << text; };
        options.track = [](const TrackEvents&) {};
        options.showAlert = [](const QString&, const QString&, const QString&, std::function<void()> done) { done(); };
        return DeckLinkOutputManager::create(options);
    }

    // Options without a hub, for tests that need only the window and the output manager.
    StreamController::Options windowOptions()
    {
        StreamController::Options options = fastOptions();
        options.overlayHideDelay = 60;
        options.deckLinkManager = manager;
        return options;
    }

    // The local world of a live session: backend, hub, media room and the WebRTC sender (or the
    // stream server at streamUrl).
    void startLiveWorld(std::optional<QUrl> streamUrl = std::nullopt)
    {
        // Set here rather than for the whole suite because only the live tests build a session;
        // the variable stays set for the rest of the process.
        qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1");
        ASSERT_TRUE(hub.start()) << hub.problem().toStdString();
        SocketIOManager::Tuning tuning;
        tuning.watchdogTickSeconds = 0.03;
        hubManager = std::make_unique<SocketIOManager>(QUrl(hub.baseUrl()), tuning);
        sender = std::make_unique<RtcTestSender>(RtcSenderOptions{});
        ASSERT_TRUE(sender->listen()) << sender->errorString().toStdString();
        ASSERT_TRUE(mediaRoom.start()) << mediaRoom.problem().toStdString();
        server.clearRoutes();
        server.enqueue("GET", QStringLiteral("/time/now"), {200, "Sun, 13 Dec 2026 03:10:00 GMT", 0, "text/plain"});
        server.enqueue("GET", QStringLiteral("/"), {200, R"({"ip":"203.0.113.7"})"});
        server.enqueue("GET", QStringLiteral("/vte-backend/api/v1/server/name"), {200, R"({"serverName":"edge-4"})"});
        server.enqueue("POST", kConnectPath, {200, roomJson()});
        // The stream URL is the given server's when one is passed, and the WebRTC sender's
        // otherwise, which is why the sender must be listening first.
        server.enqueue("GET", kStreamUrlPath,
            {200, QJsonDocument(QJsonObject{{QStringLiteral("streamRunning"), true},
                                    {QStringLiteral("streamUrl"), QString::fromUtf8(streamUrl.value_or(sender->url()).toEncoded())}})
                      .toJson(QJsonDocument::Compact)});
        const QString token = mediaRoom.mintToken(QStringLiteral("viewer-ada"), QStringLiteral("Ada Viewer"), QStringLiteral("room-7"));
        server.enqueue("POST", QStringLiteral("/api/utils/livekit-token"),
            {200, QJsonDocument(QJsonObject{{QStringLiteral("token"), token}}).toJson(QJsonDocument::Compact)});
        DeploymentSettings settings = DeploymentSettings::current();
        settings.mediaRoom = mediaRoom.roomUrl();
        settings.hub = hub.baseUrl();
        DeploymentSettings::setCurrent(settings);
    }

    StreamController::Options liveOptions()
    {
        StreamController::Options options = windowOptions();
        options.driver.hub = hubManager.get();
        options.driver.timing.webSocketRestartDelay = 0.2;
        // A short admission countdown, since these tests do not look at the status texts.
        options.driver.timing.admissionCountdownInterval = 0.05;
        return options;
    }

    // Lets the viewer through the lobby into the room and waits for the picture.
    bool admitAndWaitForPicture(StreamController& w)
    {
        // Returns false rather than asserting, so the caller's ASSERT stops the test. Each wait
        // allows 20 seconds; the hub sends room-info as soon as join-room is seen, and the picture
        // counts once an RTCVideoView reports a non-empty size.
        if (!waitFor([&] { return !hub.eventsNamed(QStringLiteral("join-request")).empty(); }, 20000))
            return false;
        hub.emitToClients(QStringLiteral("join-success"), {}, QStringLiteral("admit"));
        if (!waitFor([&] { return !hub.eventsNamed(QStringLiteral("join-room")).empty(); }, 20000))
            return false;
        hub.emitToClients(QStringLiteral("room-info"), {QJsonObject{{QStringLiteral("room"), QStringLiteral("room-7")}}});
        return waitFor([&] {
            auto* video = qobject_cast<RTCVideoView*>(w.videoView());
            return w.hasStream() && video && !video->videoSize().isEmpty();
        }, 20000);
    }

    // Opens the popover from the nav bar and starts the output in a manual mode.
    DeckLinkPreferencesView* startFromPopover(StreamController& w, const QString& modeItem)
    {
        QTest::mouseClick(w.navBarView()->deckLinkButton(), Qt::LeftButton);
        EXPECT_TRUE(w.outputControl()->isPopoverShown());
        DeckLinkPreferencesView* view = w.outputControl()->preferencesController()->prefsView();
        // The device list must show the one virtual device before a mode is chosen.
        EXPECT_TRUE(waitFor([&] { return view->listedDevices().size() == 1; }));
        // The automatic-mode box starts checked, so this click turns it off and lets the chosen
        // popup item decide the mode.
        view->autoModeCheckbox()->click();
        // The item text must match exactly, including the × and the two-decimal rate; a miss gives
        // -1 and fails the expectation.
        const int index = view->modePopUp()->findText(modeItem);
        EXPECT_GE(index, 0) << modeItem.toStdString();
        view->modePopUp()->setCurrentIndex(index);
        QTest::mouseClick(view->outputToggleButton(), Qt::LeftButton);
        return view;
    }

    // Opens the popover from the nav bar and starts the output in its default, automatic mode.
    DeckLinkPreferencesView* startAutomaticFromPopover(StreamController& w)
    {
        QTest::mouseClick(w.navBarView()->deckLinkButton(), Qt::LeftButton);
        DeckLinkPreferencesView* view = w.outputControl()->preferencesController()->prefsView();
        // Automatic mode is the default, so clicking the toggle alone starts the output in it.
        EXPECT_TRUE(view->autoModeCheckbox()->isChecked());
        QTest::mouseClick(view->outputToggleButton(), Qt::LeftButton);
        return view;
    }

    // Thirty milliseconds of event loop lets queued main-thread work land before the checks.
    static void drainQueued() { spinEventLoop(30); }

    std::shared_ptr<VirtualDeckLinkDriver> driver;
    std::shared_ptr<DeckLinkBridge> bridge;
    std::shared_ptr<DeckLinkOutputManager> manager;
    QStringList log;
    LocalSocketIOHub hub;
    LocalMediaRoomServer mediaRoom;
    std::unique_ptr<SocketIOManager> hubManager;
    std::unique_ptr<RtcTestSender> sender;
};

TEST_F(StreamOutputControlWindowTest, ThePopoverStartsAndStopsTheOutputAndTheChromeFollows)
{
    StreamController& w = open({1280, 720}, windowOptions());
    NavBarView* navBar = w.navBarView();

    // The first click opens the popover, marks the nav bar button active and blue, and records the
    // prefs event once.
    QTest::mouseClick(navBar->deckLinkButton(), Qt::LeftButton);
    ASSERT_TRUE(w.outputControl()->isPopoverShown());
    EXPECT_TRUE(navBar->deckLinkActive);
    EXPECT_EQ(NavBarView::buttonColor(navBar->deckLinkButton()), SystemColors::blue());
    EXPECT_EQ(std::count(events.begin(), events.end(), QStringLiteral("Tavrix: Blackmagic Prefs Opened")), 1)
        << "events: " << QStringList(events.begin(), events.end()).join(", ").toStdString();
    spinEventLoop(50);
    EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-decklink-popover-1280x720.png")));

    // The second press closes it and starts the overlay's hide delay.
    QTest::mouseClick(navBar->deckLinkButton(), Qt::LeftButton);
    EXPECT_FALSE(w.outputControl()->isPopoverShown());
    EXPECT_FALSE(navBar->deckLinkActive);
    EXPECT_TRUE(w.isHideOverlayTimerArmed());
    EXPECT_EQ(std::count(events.begin(), events.end(), QStringLiteral("Tavrix: Blackmagic Prefs Opened")), 1);

    // Starting at 1080p25 with no stream runs a slate at 25 fps; the nav bar button turns green
    // and the volume view's tooltip says the device audio is at full level.
    DeckLinkPreferencesView* view = startFromPopover(w, QStringLiteral("1080p25 (1920×1080 @ 25.00fps)"));
    ASSERT_TRUE(manager->isRunning());
    EXPECT_TRUE(navBar->deckLinkOutputRunning);
    EXPECT_EQ(NavBarView::buttonColor(navBar->deckLinkButton()), SystemColors::green());
    EXPECT_TRUE(w.volumeView()->_deckLinkOutputActive);
    EXPECT_EQ(w.volumeView()->toolTip(), QStringLiteral("Volume controls Mac output only — Blackmagic audio is at full level"));
    EXPECT_TRUE(manager->isSlateActive()) << "no stream yet";
    EXPECT_TRUE(log.contains(QStringLiteral("DeckLink: Slate started — \"Waiting for livestream source…\" @ 25.00fps (output 25.00fps)")))
        << log.join('\n').toStdString();
    // The slate plays on the device's own clock: the popover leaves its starting state.
    ASSERT_TRUE(waitFor([&] { view->updateStatus(); return !view->isStarting(); }, 3000));
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Disable Output"));
    EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-decklink-popover-running-1280x720.png")));

    // Stopping from the popover clears the chrome and also removes the persisted active flag, so a
    // later window would not restore the output.
    QTest::mouseClick(view->outputToggleButton(), Qt::LeftButton);
    EXPECT_FALSE(manager->isRunning());
    EXPECT_FALSE(navBar->deckLinkOutputRunning);
    EXPECT_FALSE(w.volumeView()->_deckLinkOutputActive);
    EXPECT_TRUE(w.volumeView()->toolTip().isEmpty());
    EXPECT_FALSE(UserDefaults::value(kDeckLinkOutputActiveKey).isValid());

    // A click in the window outside the popover closes it.
    QTest::mouseClick(w.rootView(), Qt::LeftButton, {}, QPoint(640, 500));
    EXPECT_FALSE(w.outputControl()->isPopoverShown());
}

TEST_F(StreamOutputControlWindowTest, TheNextWindowRestoresAnOutputLeftRunning)
{
    {
        StreamController& first = open({1280, 720}, windowOptions());
        startFromPopover(first, QStringLiteral("1080p30 (1920×1080 @ 30.00fps)"));
        ASSERT_TRUE(manager->isRunning());
        first.hide();
        // Hiding the window stops the output but keeps the wish to restore it; the same manager is
        // handed to the next window, which starts the output again in the mode that was left,
        // 1080p30.
        EXPECT_FALSE(manager->isRunning());
        EXPECT_TRUE(manager->shouldRestoreOutput());
        window.reset();
    }
    log.clear();
    StreamController& next = open({1280, 720}, windowOptions());
    ASSERT_TRUE(waitFor([&] { return manager->isRunning(); }));
    EXPECT_EQ(manager->selectedMode()->name, QStringLiteral("1080p30"));
    EXPECT_TRUE(next.navBarView()->deckLinkOutputRunning);
    EXPECT_TRUE(next.volumeView()->_deckLinkOutputActive);

    // Its popover shows the restored output.
    QTest::mouseClick(next.navBarView()->deckLinkButton(), Qt::LeftButton);
    DeckLinkPreferencesView* view = next.outputControl()->preferencesController()->prefsView();
    // The new window's popover shows the restored slate and offers to disable the output.
    EXPECT_EQ(view->statusText(), QStringLiteral("● Slate — 1080p30"));
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Disable Output"));
}

TEST_F(StreamOutputControlWindowTest, LiveOutputCarriesTheWatermarkAndFollowsTheAudioSwitch)
{
    startLiveWorld();
    StreamController& w = open({1280, 720}, liveOptions());
    ASSERT_TRUE(admitAndWaitForPicture(w));

    // With a stream already present, a fixed mode starts straight on live frames, with the
    // renderer attached.
    startFromPopover(w, QStringLiteral("1080p30 (1920×1080 @ 30.00fps)"));
    ASSERT_TRUE(manager->isRunning());
    EXPECT_TRUE(w.deckLinkRenderer()->isAttached());
    EXPECT_FALSE(manager->isSlateActive()) << "a fixed mode with a stream present starts without a slate";
    ASSERT_TRUE(waitFor([&] { return manager->watermarkActive() && manager->liveFrameReceived(); }, 10000));
    EXPECT_TRUE(w.watermarkView()->isVisible()) << "and on screen";

    // A live frame after the watermark was pushed: the 4:3 picture sits between black bars, so any
    // light pixel in the top-left bar is the watermark's display name.
    const auto& output = driver->devices()[0]->output();
    // More than ten frames have been scheduled after the watermark became active, so the newest
    // recorded frame was made with it.
    ASSERT_TRUE(waitFor([&] { return manager->framesScheduled() > 10; }, 10000));
    const std::vector<VirtualDeckLinkFrameRecord> frames = output.frameHistory();
    ASSERT_FALSE(frames.empty());
    const VirtualDeckLinkFrameRecord& frame = frames.back();
    ASSERT_TRUE(frame.bytes);
    ASSERT_EQ(frame.width, 1920);
    int lit = 0;
    int litBelow = 0;
    // A 4:3 picture scaled to 1080 rows is 1440 pixels wide, which leaves a 240-pixel bar on each
    // side, so the first 200 columns lie wholly in the left bar. Luma above 60 counts as lit: rows
    // above 400 must hold the watermark text, rows 500 to 899 must hold none, and rows 400 to 499
    // and from 900 down are not judged.
    for (int y = 0; y < 1080; ++y) {
        // Rows are stepped by rowBytes, which the frame record gives separately from its width.
        const uint8_t* row = frame.bytes.get() + size_t(y) * size_t(frame.rowBytes);
        for (int x = 0; x < 200; ++x) {
            if (uyvyLuma(row, x) > 60) {
                if (y < 400)
                    ++lit;
                else if (y >= 500 && y < 900)
                    ++litBelow;
            }
        }
    }
    EXPECT_GT(lit, 100) << "the watermark's name and address at the top left";
    EXPECT_EQ(litBelow, 0) << "the bar underneath is video black";

    // The stream's sound reaches the device until the popover switches it off, and again after.
    ASSERT_TRUE(waitFor([&] { return bridge->audioStats().writes > 20; }, 10000));
    DeckLinkPreferencesView* view = w.outputControl()->preferencesController()->prefsView();
    QTest::mouseClick(view->audioCheckbox(), Qt::LeftButton);
    spinEventLoop(100);
    const uint64_t stopped = bridge->audioStats().writes;
    spinEventLoop(300);
    EXPECT_EQ(bridge->audioStats().writes, stopped) << "no samples while off";
    QTest::mouseClick(view->audioCheckbox(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return bridge->audioStats().writes > stopped + 10; }, 5000)) << "samples again";
}

TEST_F(StreamOutputControlWindowTest, ReviewPictureOfThePopoverInASmallWindow)
{
    StreamController& w = open({640, 360}, windowOptions());
    QTest::mouseClick(w.navBarView()->deckLinkButton(), Qt::LeftButton);
    ASSERT_TRUE(w.outputControl()->isPopoverShown());
    spinEventLoop(50);
    // Too short for all of it: the bubble stays inside the window and its content scrolls.
    const QRect bubble = w.outputControl()->deckLinkPopover()->geometry();
    // The bubble's geometry is in its parent's coordinates, so its bottom and right edges are held
    // to the parent's height and width.
    EXPECT_LE(bubble.bottom(), w.outputControl()->deckLinkPopover()->parentWidget()->height());
    EXPECT_LE(bubble.right(), w.outputControl()->deckLinkPopover()->parentWidget()->width());
    EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-decklink-popover-640x360.png")));
}

TEST_F(StreamOutputControlWindowTest, AnUnpluggedDeviceComesBackWithItsOutput)
{
    StreamController& w = open({1280, 720}, windowOptions());
    DeckLinkPreferencesView* view = startFromPopover(w, QStringLiteral("1080p25 (1920×1080 @ 25.00fps)"));
    ASSERT_TRUE(manager->isRunning());

    NavBarView* navBar = w.navBarView();
    ASSERT_TRUE(navBar->deckLinkOutputRunning);

    const auto device = driver->devices()[0];
    // Unplugging stops the output; drainQueued lets the popover and the chrome catch up before
    // their texts and colours are checked.
    ASSERT_TRUE(driver->unplug(device));
    ASSERT_TRUE(waitFor([&] { return !manager->isRunning(); }));
    drainQueued();
    EXPECT_EQ(view->devicePopUp()->itemText(0), QStringLiteral("No Blackmagic devices found"));
    EXPECT_EQ(view->statusText(), QStringLiteral("No Blackmagic device found"));
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Enable Output"));
    // The window's chrome shows the stop too.
    EXPECT_FALSE(navBar->deckLinkOutputRunning);
    EXPECT_NE(NavBarView::buttonColor(navBar->deckLinkButton()), SystemColors::green());
    EXPECT_FALSE(w.volumeView()->_deckLinkOutputActive);
    EXPECT_TRUE(w.volumeView()->toolTip().isEmpty());

    // The device comes back with 1080p25 among its modes, and the output restarts by itself in
    // that same mode while the popover stays open.
    VirtualDeckLinkDeviceSpec again;
    again.displayName = "DeckLink Mini Monitor";
    again.modes = {*virtualDeckLinkStandardMode("1080p25"), *virtualDeckLinkStandardMode("1080p30")};
    driver->plug(again);
    ASSERT_TRUE(waitFor([&] { return manager->isRunning(); }));
    drainQueued();
    EXPECT_EQ(manager->selectedMode()->name, QStringLiteral("1080p25"));
    EXPECT_EQ(view->devicePopUp()->itemText(0), QStringLiteral("DeckLink Mini Monitor"));
    EXPECT_TRUE(view->statusText().startsWith(QStringLiteral("● Slate — 1080p25"))) << view->statusText().toStdString();
    EXPECT_TRUE(navBar->deckLinkOutputRunning);
    EXPECT_EQ(NavBarView::buttonColor(navBar->deckLinkButton()), SystemColors::green());
    EXPECT_TRUE(w.volumeView()->_deckLinkOutputActive);
    EXPECT_TRUE(w.outputControl()->isPopoverShown());
    ASSERT_TRUE(waitFor([&] { view->updateStatus(); return !view->isStarting(); }, 3000));
    EXPECT_EQ(view->outputToggleButton()->text(), QStringLiteral("Disable Output"));
}

TEST_F(StreamOutputControlWindowTest, AnAutomaticOutputWaitsOnASlateThenTakesTheStreamsMode)
{
    // The sender-paced clock goes into a new manager before the live world starts, so the rate
    // measured from arriving frames is the stream's own.
    manager = makeManager(senderPacedClock(RtcSenderOptions{}.framesPerSecond));
    startLiveWorld();
    StreamController& w = open({1280, 720}, liveOptions());
    DeckLinkPreferencesView* view = startAutomaticFromPopover(w);
    ASSERT_TRUE(manager->isRunning());
    EXPECT_TRUE(manager->isAutoDetect());
    // An automatic output started before any session starts on a slate.
    EXPECT_TRUE(manager->isSlateActive());

    ASSERT_TRUE(admitAndWaitForPicture(w));
    // Either mode is the stream's own 30 fps.
    ASSERT_TRUE(waitFor([&] { return !log.filter(QStringLiteral("DeckLink: Auto-output matched mode: 1080p")).isEmpty(); }, 20000))
        << log.join('\n').toStdString();
    // There is one waiting slate at the start, and at least one detecting slate while the rate is
    // being measured.
    EXPECT_EQ(log.filter(QStringLiteral("DeckLink: Slate started — \"Waiting for livestream source…\"")).size(), 1);
    EXPECT_GE(log.filter(QStringLiteral("DeckLink: Slate started — \"Detecting stream format…\"")).size(), 1);
    const DeckLinkDisplayModeInfo mode = *manager->selectedMode();
    EXPECT_TRUE(mode.name == QStringLiteral("1080p30") || mode.name == QStringLiteral("1080p29.97")) << mode.name.toStdString();
    ASSERT_TRUE(waitFor([&] { return manager->liveFrameReceived() && !manager->isSlateActive(); }, 10000));
    view->updateStatus();
    EXPECT_EQ(view->statusText(), QStringLiteral("● Output active — ") + mode.name + QStringLiteral(" · 8-bit Rec.709 SDR"));
    // The matched text prints the rate with two decimals, so 30 shows as 30.00 and 29.97 as 29.97.
    EXPECT_EQ(view->modeAutoText(), QStringLiteral("✓ Matched: %1 (1920×1080 @ %2fps)").arg(mode.name, QString::asprintf("%.2f", mode.frameRate)));
}

// The hub drops and the viewer rejoins; back in the media room the driver asks for a new offer on
// its open WebSocket, which the local world's stream server answers from a fresh sending peer with
// new stream ids. The window's picture and the automatic output's live frames move again.
TEST_F(StreamOutputControlWindowTest, AfterAHubRejoinTheFreshSendersPictureReachesWindowAndOutput)
{
    const RtcSenderOptions streamOptions;
    QString problem;
    // The browser-like stream server records each offer it answers, and there is one before the
    // rejoin.
    const auto streamServer = TestStreamServer::start(TestStreamServer::Kind::BrowserLike, streamOptions, &problem);
    ASSERT_TRUE(streamServer) << problem.toStdString();
    manager = makeManager(senderPacedClock(streamOptions.framesPerSecond));
    startLiveWorld(streamServer->url());
    StreamController& w = open({1280, 720}, liveOptions());
    startAutomaticFromPopover(w);
    ASSERT_TRUE(manager->isRunning());
    ASSERT_TRUE(admitAndWaitForPicture(w));
    // The stream's own mode, once matched (live frames may reach the first mode before).
    ASSERT_TRUE(waitFor([&] { return !log.filter(QStringLiteral("DeckLink: Auto-output matched mode: 1080p")).isEmpty(); }, 20000))
        << log.join('\n').toStdString();
    ASSERT_TRUE(waitFor([&] { return manager->liveFrameReceived() && !manager->isSlateActive(); }, 20000)) << log.join('\n').toStdString();
    const QString mode = manager->selectedMode()->name;
    ASSERT_EQ(streamServer->answers().size(), 1);

    const auto& output = driver->devices()[0]->output();
    // Gives the newest output frame's bytes, or an empty array when nothing has been recorded yet
    // or the newest frame has no bytes.
    const auto newestOutputBytes = [&] {
        const std::vector<VirtualDeckLinkFrameRecord> frames = output.frameHistory();
        return frames.empty() || !frames.back().bytes
            ? QByteArray()
            : QByteArray(reinterpret_cast<const char*>(frames.back().bytes.get()), qsizetype(frames.back().byteCount));
    };
    // Moving pictures: the window's and the output's newest frames change while no slate is up.
    const auto picturesMove = [&] {
        // Both pictures are grabbed first, then each must change while no slate is up; the window
        // is checked before the output.
        const QImage window = w.videoView()->grab().toImage();
        const QByteArray outputFrame = newestOutputBytes();
        return waitFor([&] { return !manager->isSlateActive() && w.videoView()->grab().toImage() != window; }, 10000)
            && waitFor([&] { return !manager->isSlateActive() && newestOutputBytes() != outputFrame; }, 10000);
    };
    ASSERT_TRUE(picturesMove());

    // Back on the hub, the viewer who had joined goes straight into the room.
    const size_t joins = hub.eventsNamed(QStringLiteral("join-room")).size();
    // The join-room count taken before the drop lets the wait ask for exactly one more, which is
    // the rejoin.
    hub.dropConnections();
    ASSERT_TRUE(hub.waitForEvent(QStringLiteral("join-room"), joins + 1, 20000));
    hub.emitToClients(QStringLiteral("room-info"), {QJsonObject{{QStringLiteral("room"), QStringLiteral("room-7")}}});
    // A second answer shows that the driver asked for a new offer after room-info.
    ASSERT_TRUE(waitFor([&] { return streamServer->answers().size() == 2; }, 20000)) << log.join('\n').toStdString();

    EXPECT_TRUE(waitFor([&] { return w.hasStream() && manager->liveFrameReceived() && !manager->isSlateActive(); }, 15000))
        << "slate still up: " << manager->isSlateActive() << "\n" << log.join('\n').toStdString();
    EXPECT_TRUE(picturesMove()) << log.join('\n').toStdString();
    EXPECT_TRUE(manager->isRunning());
    EXPECT_TRUE(manager->isAutoDetect());
    // The rejoin keeps the output running in automatic mode, on the mode matched before.
    EXPECT_EQ(manager->selectedMode()->name, mode);
    EXPECT_FALSE(manager->isSlateActive()) << "no \"Livestream source disconnected\" slate is left";
}
