/*
 * Drives the stream window against a local Socket.IO hub through a manager that SetUp connects
 * before any test runs, so each window starts on a live socket. The tests check four things: that
 * leaving a joined room sends exit once and clears the socket's handlers, that leaving before
 * joining sends none, that driver calls from other threads reach the window only on the main
 * thread and only while it exists, and the full-screen chrome. openWithHub hands the shared
 * manager to the driver options.
 */
#include "StreamWindowFixture.h"

#include "session/SocketIOManager.h"
#include "socketio/LocalSocketIOHub.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>

#include <thread>

namespace {

class StreamControllerSessionTest : public StreamWindowFixture {
protected:
    void SetUp() override
    {
        StreamWindowFixture::SetUp();
        ASSERT_TRUE(hub.start()) << hub.problem().toStdString();
        manager = std::make_unique<SocketIOManager>(QUrl(hub.baseUrl()));
        manager->setUpSocket();
        bool connected = false;
        // The connect result is ignored; the test only waits for the callback to run.
        manager->connect([&](bool) { connected = true; });
        ASSERT_TRUE(waitFor([&] { return connected; }));
        markTipShown();
    }

    void TearDown() override
    {
        StreamWindowFixture::TearDown();
        manager.reset();
    }

    StreamController& openWithHub()
    {
        StreamController::Options options = fastOptions();
        options.driver.hub = manager.get();
        return open({1280, 720}, options);
    }

    LocalSocketIOHub hub;
    std::unique_ptr<SocketIOManager> manager;
};

TEST_F(StreamControllerSessionTest, LeavingAJoinedRoomSendsExitOnce)
{
    StreamController& w = openWithHub();
    bool handlerRan = false;
    manager->socket->on(QStringLiteral("room-info"), [&](const QJsonArray&, const SocketIOAck&) { handlerRan = true; });
    ASSERT_TRUE(w.driver());
    // Both flags are set by hand to mark a joined room and a back requested by the code itself;
    // leaving must reset both.
    w.driver()->userHasEverJoinedRoom = true;
    w.driver()->lastBackWasProgrammatic = true;
    std::shared_ptr<WebRtcDriver> driver = w.driver();

    // The host removed the viewer: the home screen closes the window, then the window is destroyed.
    w.webRtcDriverRequestBack();
    w.hide();
    window.reset();

    ASSERT_TRUE(hub.waitForEvent(QStringLiteral("exit")));
    spinEventLoop(100);
    const auto exits = hub.eventsNamed(QStringLiteral("exit"));
    ASSERT_EQ(exits.size(), 1u);
    // The exit carries a single empty object as its arguments, and the back callback runs once.
    EXPECT_EQ(exits[0].value(QStringLiteral("args")).toArray(), QJsonArray{QJsonObject()});
    EXPECT_EQ(std::count(events.begin(), events.end(), QStringLiteral("Tavrix: Room Exited")), 1);
    EXPECT_FALSE(driver->userHasEverJoinedRoom);
    EXPECT_FALSE(driver->lastBackWasProgrammatic);
    EXPECT_EQ(backs, 1);

    // Every handler is gone from the shared socket.
    hub.emitToClients(QStringLiteral("room-info"), QJsonArray{QJsonObject()});
    spinEventLoop(200);
    // The test itself added this handler, so leaving removed every handler on the shared socket,
    // not only the window's own.
    EXPECT_FALSE(handlerRan);
}

TEST_F(StreamControllerSessionTest, LeavingBeforeJoiningSendsNoExit)
{
    openWithHub();
    window->hide();
    window.reset();
    spinEventLoop(300);
    EXPECT_TRUE(hub.eventsNamed(QStringLiteral("exit")).empty());
    EXPECT_EQ(std::count(events.begin(), events.end(), QStringLiteral("Tavrix: Room Exited")), 0);
}

TEST_F(StreamControllerSessionTest, CallsFromOtherThreadsArriveOnTheMainThreadWhileTheWindowLives)
{
    StreamController& w = openWithHub();
    std::thread worker([&] {
        w.webRtcDriverSetStatusText(QStringLiteral("From afar"));
        w.webRtcDriverTitleChanged(QStringLiteral("Grading Suite"), QStringLiteral("1080p"));
    });
    worker.join();
    // Calls made from a worker are queued, so nothing changes before the main loop runs; the title
    // then combines the name and the format as name (format).
    EXPECT_NE(w.labelView()->text(), QStringLiteral("From afar")) << "not before the main loop runs";
    ASSERT_TRUE(waitFor([&] { return w.labelView()->text() == QStringLiteral("From afar"); }));
    EXPECT_EQ(w.navBarView()->title(), QStringLiteral("Grading Suite (1080p)"));

    // Posted, then the window goes: nothing arrives.
    StreamController* raw = window.get();
    // The back request is queued from another thread and the window is destroyed before the loop
    // runs, so the queued call is dropped and backs stays 0.
    std::thread late([raw] { raw->webRtcDriverRequestBack(); });
    late.join();
    window.reset();
    spinEventLoop(50);
    EXPECT_EQ(backs, 0);
}

TEST_F(StreamControllerSessionTest, FullScreenHidesTheOverlayAndTheBackButtonMoves)
{
    StreamController& w = openWithHub();
    ASSERT_TRUE(waitFor([&] { return w.isOverlayUiTransientVisible(); }));
    host->showFullScreen();
    ASSERT_TRUE(waitFor([&] { return host->isFullScreen(); }));
    // Going full screen hides the overlay and blanks the cursor; a mouse move brings the cursor
    // back, and the back button's x follows the mode both ways.
    EXPECT_TRUE(waitFor([&] { return !w.isOverlayUiTransientVisible(); }));
    EXPECT_TRUE(waitFor([&] { return w.rootView()->cursor().shape() == Qt::BlankCursor; }));
    EXPECT_TRUE(waitFor([&] { return w.navBarView()->backButtonView()->x() == NavBarView::kBackButtonOriginX_FullScreen; }));
    w.handleMouseMoved(QPoint(500, 500));
    EXPECT_NE(w.rootView()->cursor().shape(), Qt::BlankCursor);
    host->showNormal();
    ASSERT_TRUE(waitFor([&] { return !host->isFullScreen(); }));
    EXPECT_TRUE(waitFor([&] { return w.navBarView()->backButtonView()->x() == NavBarView::kBackButtonOriginX_Regular; }));
}

} // namespace
