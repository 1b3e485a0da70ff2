// The stream window on the whole road on 127.0.0.1 with real parts: local backend, the npm
// Socket.IO hub, the local WebRTC stream server, and the home screen that opens the window.
#include "DarkReviewStyle.h"
#include "StreamWindowFixture.h"

#include "RtcTestSender.h"
#include "app/HomeNavigation.h"
#include "mediaroom/LocalMediaRoomServer.h"
#include "decklink/DeckLinkAudioDevice.h"
#include "platform/rtc/RTCVideoView.h"
#include "session/SocketIOManager.h"
#include "socketio/LocalSocketIOHub.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

namespace {

using namespace StreamWindowBackend;

// Collects every visible QMessageBox among the application's top-level widgets; the tests count
// alerts this way, and TearDown closes them so that one test's alert is not counted in the next.
QList<QMessageBox*> visibleAlerts()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes << box;
    return boxes;
}

class StreamControllerLiveTest : public StreamWindowFixture {
protected:
    // Runs once before the suite's fixtures, so every stream session in these tests reads the
    // loopback-only value of this variable.
    static void SetUpTestSuite() { qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1"); }

    void SetUp() override
    {
        StreamWindowFixture::SetUp();
        applyDarkFusionStyle();
        ASSERT_TRUE(hub.start()) << hub.problem().toStdString();
        SocketIOManager::Tuning tuning;
        tuning.watchdogTickSeconds = 0.03;
        manager = std::make_unique<SocketIOManager>(QUrl(hub.baseUrl()), tuning);
        sender = std::make_unique<RtcTestSender>(RtcSenderOptions{});
        ASSERT_TRUE(sender->listen()) << sender->errorString().toStdString();
        // Routes queued earlier are dropped so that the responses below are the ones served; the
        // stream-URL response needs the sender's URL, so it is queued only after listen succeeds.
        server.clearRoutes();
        server.enqueue("GET", QStringLiteral("/time/now"), {200, "Sun, 13 Dec 2026 03:10:00 GMT", 0, "text/plain"});
        server.enqueue("GET", QStringLiteral("/"), {200, R"({"ip":"203.0.113.7"})"});
        server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
        server.enqueue("POST", kConnectPath, {200, roomJson()});
        server.enqueue("GET", kStreamUrlPath,
                       {200, QJsonDocument(QJsonObject{{QStringLiteral("streamRunning"), true},
                                                       {QStringLiteral("streamUrl"), QString::fromUtf8(sender->url().toEncoded())}})
                                 .toJson(QJsonDocument::Compact)});
        server.enqueue("GET", QStringLiteral("/api/deviceTavrix/.+/valid"), {200, R"({"status":true})"});
        ASSERT_TRUE(mediaRoom.start()) << mediaRoom.problem().toStdString();
        // The deployment settings point the app at the local media room and hub; the room URL is
        // known only once the media room has started.
        DeploymentSettings settings = DeploymentSettings::current();
        settings.mediaRoom = mediaRoom.roomUrl();
        settings.hub = hub.baseUrl();
        DeploymentSettings::setCurrent(settings);
        // The local media room mints the token for the viewer and room-7, and the token route
        // serves it, so the media room accepts the join.
        const QString token = mediaRoom.mintToken(QStringLiteral("viewer-ada"), QStringLiteral("Ada Viewer"), QStringLiteral("room-7"));
        server.enqueue("POST", QStringLiteral("/api/utils/livekit-token"),
                       {200, QJsonDocument(QJsonObject{{QStringLiteral("token"), token}}).toJson(QJsonDocument::Compact)});
        markTipShown();
    }

    void TearDown() override
    {
        // Alerts are closed before the fixture's teardown; then every handler is removed from the
        // socket before the manager goes, so no late event calls into a finished test.
        for (QMessageBox* box : visibleAlerts())
            box->close();
        StreamWindowFixture::TearDown();
        navigation = nullptr;
        if (manager && manager->socket)
            manager->socket->removeAllHandlers();
        manager.reset();
    }

    StreamController::Options liveOptions()
    {
        StreamController::Options options = fastOptions();
        // A long hide delay keeps the overlay from hiding on its own during a test; the shorter
        // restart and alert delays keep reconnect and back handling inside the tests' waits.
        options.overlayHideDelay = 60;
        options.driver.hub = manager.get();
        options.driver.timing.admissionCountdownInterval = 0.3; // long enough for every count to be seen on a busy machine
        options.driver.timing.webSocketRestartDelay = 0.2;
        options.driver.timing.alertAfterBackDelay = 0.05;
        return options;
    }

    // Collects every text the status label shows until the condition holds.
    bool watchLabelUntil(StreamController& w, const std::function<bool()>& done, int timeoutMs = 20000)
    {
        // Polls through waitFor and records a text only when it is non-empty and differs from the
        // last one recorded: a label reading A, A, empty, B yields A, B. statusTexts is not
        // cleared between calls, so it holds the whole history of a test.
        return waitFor([&] {
            const QString text = w.labelView()->text();
            if (!text.isEmpty() && (statusTexts.isEmpty() || statusTexts.last() != text))
                statusTexts << text;
            return done();
        }, timeoutMs);
    }

    // Admits the viewer from the lobby and says the room is ready.
    void admit(StreamController& w)
    {
        // Each step waits for the client's event before the hub answers: the join request must be
        // seen before join-success is sent, and join-room must be seen before room-info.
        ASSERT_TRUE(watchLabelUntil(w, [&] { return !hub.eventsNamed(QStringLiteral("join-request")).empty(); }));
        hub.emitToClients(QStringLiteral("join-success"), {}, QStringLiteral("admit"));
        ASSERT_TRUE(watchLabelUntil(w, [&] { return !hub.eventsNamed(QStringLiteral("join-room")).empty(); }));
        // The host opens the room once the countdown has run, as a real host does.
        watchLabelUntil(w, [&] { return statusTexts.contains(QStringLiteral("Waiting for livestream source...")); }, 5000);
        // room-info follows whether or not the waiting text was caught, because the result of that
        // wait is not checked.
        hub.emitToClients(QStringLiteral("room-info"), {QJsonObject{{QStringLiteral("room"), QStringLiteral("room-7")}}});
    }

    bool waitForPicture(StreamController& w)
    {
        return watchLabelUntil(w, [&] {
            auto* view = qobject_cast<RTCVideoView*>(w.videoView());
            // A picture counts as shown only when the stream exists and the video view is an
            // RTCVideoView that is visible and reports a non-empty video size.
            return w.hasStream() && view && view->isVisible() && !view->videoSize().isEmpty();
        });
    }

    // The home screen in a 16:9 window; its stream page is the real stream window.
    void openHome()
    {
        host = std::make_unique<QWidget>();
        host->resize(1280, 720);
        HomeSetup::Options options;
        options.bundleVersion = std::nullopt;
        // The factory captures this and calls liveOptions when a page is made, so each page reads
        // the manager current at that moment; a test that replaces manager before playing gets the
        // new one.
        options.streamFactory = [this](const QString& name, const QString& code, std::function<void()> onBack) {
            return new StreamController(name, code, std::move(onBack), liveOptions());
        };
        navigation = new HomeNavigation(options, host.get());
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigation);
        host->show();
        spinEventLoop(30);
    }

    // Returns null when there is no navigation or when the top page is not a stream window, as
    // when the home screen is on top; tests wait on this to see a page open or close.
    StreamController* streamPage() const { return navigation ? qobject_cast<StreamController*>(navigation->topPage()) : nullptr; }

    LocalSocketIOHub hub;
    LocalMediaRoomServer mediaRoom;
    std::unique_ptr<SocketIOManager> manager;
    std::unique_ptr<RtcTestSender> sender;
    HomeNavigation* navigation = nullptr;
    QStringList statusTexts;
};

TEST_F(StreamControllerLiveTest, ShowsProgressThenTheLivePictureAndLeavesCleanly)
{
    StreamController& w = open({1280, 720}, liveOptions());
    admit(w);
    ASSERT_TRUE(waitForPicture(w)) << statusTexts.join(QStringLiteral(" | ")).toStdString();

    // Progress texts through the lobby and the countdown.
    const QString prefix = QStringLiteral("Host has admitted you, you are joining the room in ");
    // Both the 3 and the 1 of the countdown must have been caught, which the countdown interval in
    // liveOptions makes possible.
    EXPECT_TRUE(statusTexts.contains(prefix + QLatin1Char('3'))) << statusTexts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(statusTexts.contains(prefix + QLatin1Char('1')));
    EXPECT_TRUE(statusTexts.contains(QStringLiteral("Waiting for livestream source...")));
    EXPECT_TRUE(w.labelView()->isHidden());

    // Title with the format; watermark with the room line.
    ASSERT_TRUE(waitFor([&] { return w.navBarView()->title().startsWith(QStringLiteral("Grading Suite (8-bit")); }, 5000))
        << w.navBarView()->title().toStdString();
    spinEventLoop(50);
    EXPECT_TRUE(w.watermarkView()->isVisible());
    EXPECT_TRUE(w.watermarkView()->roomLine().startsWith(QStringLiteral("room-7 / ")));
    EXPECT_TRUE(w.watermarkView()->roomLine().endsWith(QStringLiteral(" / team-3")));
    EXPECT_NE(std::find(events.begin(), events.end(), QStringLiteral("Tavrix: Stream Subscribed")), events.end());

    // Statistics: live bit rate, resolution and codecs.
    QTest::mouseClick(w.navBarView()->statsButton(), Qt::LeftButton);
    StatsOverlayView* panel = w.statsOverlayView();
    // The video value must show a non-zero bit rate, so at least one stats sample with traffic has
    // been taken; index 0 holds the resolution and frame rate, and index 6 holds the audio line.
    ASSERT_TRUE(waitFor([&] { return panel->valueLabels()[2]->text().startsWith(QStringLiteral("Video  ")) && !panel->valueLabels()[2]->text().startsWith(QStringLiteral("Video  0 kbps")); }, 8000))
        << panel->valueLabels()[2]->text().toStdString();
    EXPECT_TRUE(panel->valueLabels()[0]->text().startsWith(QStringLiteral("320x240  @  "))) << panel->valueLabels()[0]->text().toStdString();
    EXPECT_FALSE(panel->valueLabels()[0]->text().endsWith(StatsSnapshot::none()));
    EXPECT_TRUE(panel->valueLabels()[6]->text().startsWith(QStringLiteral("Audio  "))) << panel->valueLabels()[6]->text().toStdString();
    EXPECT_FALSE(panel->valueLabels()[6]->text().startsWith(QStringLiteral("Audio  —")));

    // Volume and mute reach the audio device.
    w.volumeView()->sliderView()->setValue(VolumeView::kSliderSteps / 2);
    // Half the slider's steps gives a device volume of 0.5; mute sets it to 0, and unmute brings
    // back the 0.5 set before.
    EXPECT_FLOAT_EQ(DeckLinkAudioDevice::shared()->localVolume(), 0.5f);
    QTest::mouseClick(w.volumeView()->toggleMutedButtonView(), Qt::LeftButton);
    EXPECT_FLOAT_EQ(DeckLinkAudioDevice::shared()->localVolume(), 0.0f);
    QTest::mouseClick(w.volumeView()->toggleMutedButtonView(), Qt::LeftButton);
    EXPECT_FLOAT_EQ(DeckLinkAudioDevice::shared()->localVolume(), 0.5f);

    // Leaving: "exit" on the hub, the engine freed, nothing arrives afterwards.
    std::shared_ptr<WebRtcDriver> driver = w.driver();
    w.hide();
    ASSERT_TRUE(hub.waitForEvent(QStringLiteral("exit")));
    EXPECT_TRUE(mediaRoom.waitForReport(QStringLiteral("disconnect"))) << "left the media room";
    EXPECT_FALSE(driver->running());
    EXPECT_FALSE(driver->hasMediaStream());
    EXPECT_FALSE(driver->statsMonitor.isRunning());
    EXPECT_FALSE(driver->videoView());
    const QString labelBefore = w.labelView()->text();
    // Destroying the window that has already left, then spinning, must not send a second exit or
    // record the room exit event twice.
    window.reset();
    spinEventLoop(500);
    EXPECT_EQ(hub.eventsNamed(QStringLiteral("exit")).size(), 1u);
    EXPECT_EQ(std::count(events.begin(), events.end(), QStringLiteral("Tavrix: Room Exited")), 1);
}

TEST_F(StreamControllerLiveTest, DestroyingTheWindowWhileLiveLeavesTheSession)
{
    StreamController& w = open({1280, 720}, liveOptions());
    admit(w);
    ASSERT_TRUE(waitForPicture(w));
    // A weak pointer lets the test watch the driver go away without keeping it alive.
    const std::weak_ptr<WebRtcDriver> driver = w.driver();

    // As when the application quits with the picture playing: the host window goes, and the
    // stream window with it.
    window.release(); // the host deletes it
    host.reset();
    EXPECT_TRUE(hub.waitForEvent(QStringLiteral("exit")));
    EXPECT_TRUE(mediaRoom.waitForReport(QStringLiteral("disconnect"))) << "left the media room";
    EXPECT_TRUE(waitFor([&] { return driver.expired(); }, 5000)) << "the driver is freed once the room is left";
}

TEST_F(StreamControllerLiveTest, ReviewPicturesOfTheLiveWindow)
{
    for (const QSize size : {QSize(1280, 720), QSize(640, 360)}) {
        // Each size starts with cleared hub reports, so the join-request and join-room waits in
        // admit see only this pass's events.
        hub.clearReports();
        StreamController& w = open(size, liveOptions());
        // A mouse move at the window's centre shows the overlay before admission; the wait below
        // also needs the overlay fully opaque and the watermark's time filled in before the first
        // picture is saved.
        w.handleMouseMoved(QPoint(size.width() / 2, size.height() / 2));
        admit(w);
        ASSERT_TRUE(waitForPicture(w));
        ASSERT_TRUE(waitFor([&] { return !w.watermarkView()->timeText().isEmpty() && w.overlayOpacity() == 1.0; }, 5000));
        spinEventLoop(600); // the waiting state fades out
        const QString name = QStringLiteral("%1x%2.png").arg(size.width()).arg(size.height());
        EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-live-overlay-") + name));
        QTest::mouseClick(w.navBarView()->statsButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] {
            const QString video = w.statsOverlayView()->valueLabels()[2]->text();
            return video.startsWith(QStringLiteral("Video  ")) && !video.startsWith(QStringLiteral("Video  0 kbps"));
        }, 8000));
        spinEventLoop(50);
        EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-live-stats-") + name));
        QTest::mouseClick(w.navBarView()->statsButton(), Qt::LeftButton);
        w.setOverlayUiTransientVisible(false, false, false);
        spinEventLoop(50);
        EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-live-overlay-hidden-") + name));
        w.hide();
        window.reset();
        spinEventLoop(100);
    }
}

TEST_F(StreamControllerLiveTest, WindowClosedDuringHubReconnectionLeavesTheNextSessionItsGiveUp)
{
    // Ticks long enough for the next session to start while the first watchdog would still run.
    SocketIOManager::Tuning tuning;
    // Slower ticks with short reconnect waits mean the first session's watchdog would still be
    // running when the second session starts; the manager is replaced before the home screen
    // opens, so the factory picks up this one.
    tuning.watchdogTickSeconds = 0.1;
    tuning.reconnectWaitMs = 20;
    tuning.reconnectWaitMaxMs = 60;
    manager = std::make_unique<SocketIOManager>(QUrl(hub.baseUrl()), tuning);
    openHome();
    const auto play = [&] {
        navigation->home()->displayNameField()->setText(QStringLiteral("Ada Viewer"));
        navigation->home()->tavrixCodeField()->setText(QStringLiteral("483920"));
        navigation->home()->playStreamPressed();
    };
    play();
    ASSERT_TRUE(waitFor([&] { return streamPage() != nullptr; }));
    ASSERT_TRUE(hub.waitForEvent(QStringLiteral("join-request")));

    hub.stop();
    // With the hub stopped, at least two connection attempts show that the manager is reconnecting
    // when the back button is clicked.
    ASSERT_TRUE(waitFor([&] { return manager->connectionCount >= 2; }));
    streamPage()->navBarView()->backButtonView()->click();
    ASSERT_TRUE(waitFor([&] { return streamPage() == nullptr; }));
    // Closing the window must stop the manager's watchdog, which leaves the timer pointer empty.
    EXPECT_FALSE(manager->timer) << "the closed window's watchdog still runs";

    // The next session, with the hub still down.
    const size_t connectRequests = server.requestsTo(kConnectPath).size();
    // The connect-request count taken before this second play lets the wait below look for exactly
    // one new request from the new session.
    play();
    ASSERT_TRUE(waitFor([&] { return streamPage() != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return server.requestsTo(kConnectPath).size() == connectRequests + 1; }));
    // With the hub still down, the second session gives up by itself: its page closes and one
    // alert with the network texts appears.
    ASSERT_TRUE(waitFor([&] { return streamPage() == nullptr && visibleAlerts().size() == 1; }, 20000))
        << "the new session waits for a hub that stays away";
    EXPECT_EQ(visibleAlerts().front()->text(), QStringLiteral("You've left the room"));
    EXPECT_EQ(visibleAlerts().front()->informativeText(),
              QStringLiteral("You have been disconnected from the room due to poor network conditions"));
    EXPECT_TRUE(navigation->home()->isVisible());
    // After a further spin the count is still one, so the first session has added no second
    // give-up alert.
    spinEventLoop(300);
    EXPECT_EQ(visibleAlerts().size(), 1);
}

// One hub event that ends a session, paired with the alert title the window must raise for it.
struct EndCase {
    const char* event;
    const char* alertTitle;
    bool kicked;
};

TEST_F(StreamControllerLiveTest, KickAndSessionEndCloseTheWindowOnceWithTheirAlert)
{
    const EndCase cases[] = {
        {"kick", "You've left the room", true},
        {"exit-everyone", "The host has ended the session", true},
    };
    // Each case builds its own home screen and clears the hub reports and analytics events, so the
    // exit and room-exit counts below belong to this case alone.
    for (const EndCase& c : cases) {
        hub.clearReports();
        events.clear();
        openHome();
        navigation->home()->displayNameField()->setText(QStringLiteral("Ada Viewer"));
        navigation->home()->tavrixCodeField()->setText(QStringLiteral("483920"));
        navigation->home()->playStreamPressed();
        ASSERT_TRUE(waitFor([&] { return streamPage() != nullptr; })) << c.event;
        StreamController& w = *streamPage();
        admit(w);
        ASSERT_TRUE(waitForPicture(w)) << c.event;

        // The ending event goes to every client; the page must close with a single alert, which is
        // still single after a spin, and exit must reach the hub once.
        hub.emitToClients(QString::fromLatin1(c.event), {});
        ASSERT_TRUE(waitFor([&] { return streamPage() == nullptr && visibleAlerts().size() == 1; })) << c.event;
        EXPECT_EQ(visibleAlerts().front()->text(), QString::fromLatin1(c.alertTitle));
        spinEventLoop(300);
        EXPECT_EQ(visibleAlerts().size(), 1) << c.event;
        EXPECT_EQ(hub.eventsNamed(QStringLiteral("exit")).size(), 1u) << c.event;
        EXPECT_EQ(std::count(events.begin(), events.end(), QStringLiteral("Tavrix: Room Exited")), 1) << c.event;
        // The home screen is back with its fields filled.
        EXPECT_TRUE(navigation->home()->isVisible());
        EXPECT_EQ(navigation->home()->displayNameField()->text(), QStringLiteral("Ada Viewer"));
        EXPECT_EQ(navigation->home()->tavrixCodeField()->text(), QStringLiteral("483920"));
        // The alert is dismissed through its first button, and the host is destroyed before the
        // next case; the host owned the navigation, so that pointer is cleared too.
        for (QMessageBox* box : visibleAlerts())
            box->buttons().first()->click();
        host.reset();
        navigation = nullptr;
        spinEventLoop(100);
    }
}

} // namespace
