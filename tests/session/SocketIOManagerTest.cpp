/*
 * Tests SocketIOManager against a local Socket.IO hub. It covers connection logging, repeated
 * connect handlers, and the reconnect watchdog, which reports a give-up through onReconnectAttempt
 * after kWatchdogTicks ticks. The fixture builds a manager with short reconnect waits and a chosen
 * tick length. connectAndInstallWatchdog registers the give-up handler, connects, and counts
 * connects and give-ups. Each test then drops, stops or pauses the hub and checks connectionCount
 * and timer. Both are expected to be zero and empty once the client is connected again or has
 * given up.
 */
#include "session/SocketIOManager.h"

#include "SessionBackend.h"
#include "SessionLogTail.h"
#include "socketio/LocalSocketIOHub.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using SessionBackend::spin;
using SessionBackend::waitUntil;

class SocketIOManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(hub.start()) << hub.problem().toStdString(); }

    // Reconnect waits of 20 to 60 ms let many attempts fit into one watchdog period.
    void makeManager(double tickSeconds)
    {
        SocketIOManager::Tuning tuning;
        tuning.watchdogTickSeconds = tickSeconds;
        tuning.reconnectWaitMs = 20;
        tuning.reconnectWaitMaxMs = 60;
        manager = std::make_unique<SocketIOManager>(QUrl(hub.baseUrl()), tuning);
    }

    // Records how many give-ups came and the last value passed, then waits for the first
    // connection.
    void connectAndInstallWatchdog()
    {
        manager->onReconnectAttempt([this](bool value) {
            ++giveUps;
            giveUpValue = value;
        });
        manager->connect([this](bool) { ++connects; });
        ASSERT_TRUE(waitUntil([&] { return connects == 1; }));
    }

    LocalSocketIOHub hub;
    std::unique_ptr<SocketIOManager> manager;
    int connects = 0;
    int giveUps = 0;
    bool giveUpValue = false;
};

TEST_F(SocketIOManagerTest, ConnectsOnThePathAndReportsEveryConnection)
{
    // A 1 s tick is long enough that the watchdog cannot give up during this test.
    makeManager(1.0);
    SessionLogTail log;
    connectAndInstallWatchdog();
    EXPECT_EQ(manager->socketPath, QStringLiteral("/clients/socketio/hubs/room_hub"));
    EXPECT_EQ(log.linesContaining(QStringLiteral("SocketIO: Connecting to http://127.")).size(), 1);
    EXPECT_EQ(log.linesContaining(QStringLiteral("SocketIO: Connected successfully")).size(), 1);

    // A second connect while connected completes at once and keeps its handler for later connections.
    int second = 0;
    manager->connect([&](bool) { ++second; });
    EXPECT_EQ(second, 1);
    EXPECT_EQ(log.linesContaining(QStringLiteral("SocketIO: Already connected")).size(), 1);

    // The client reconnects on its own. Both handlers fire a second time, which shows that connect
    // keeps each handler for later connections.
    hub.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return connects == 2 && second == 2; }));
    EXPECT_EQ(giveUps, 0);
    // A reconnect within the watchdog period leaves the count at zero and no timer.
    EXPECT_EQ(manager->connectionCount, 0);
    EXPECT_FALSE(manager->timer);
}

TEST_F(SocketIOManagerTest, HubUrlIsLoggedWithoutItsUserInfo)
{
    // Credentials in the hub URL must not appear in the "Connecting" line or anywhere else in the
    // log.
    QUrl url(hub.baseUrl());
    url.setUserInfo(QStringLiteral("hubuser:hubsecret"));
    manager = std::make_unique<SocketIOManager>(url);
    SessionLogTail log;
    // Passing a null handler is accepted.
    manager->connect(nullptr);
    EXPECT_EQ(log.linesContaining(QStringLiteral("SocketIO: Connecting to http://127.")).size(), 1) << log.text().toStdString();
    EXPECT_FALSE(log.text().contains(QStringLiteral("hubuser")));
    EXPECT_FALSE(log.text().contains(QStringLiteral("hubsecret")));
}

TEST_F(SocketIOManagerTest, WatchdogGivesUpOnceAfterTwentyTicks)
{
    constexpr double kTick = 0.03;
    makeManager(kTick);
    connectAndInstallWatchdog();
    SessionLogTail log;
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    // Stopped, not paused, so every reconnect attempt fails until the watchdog runs out.
    hub.stop();

    // With 0.03 s ticks, the give-up comes after 20 × 30 ms = 600 ms. The check below allows 5%
    // timer slack, so it requires at least 570 ms.
    ASSERT_TRUE(waitUntil([&] { return giveUps == 1; }));
    // Many reconnect attempts, one watchdog: the give-up needs the full twenty ticks.
    EXPECT_GE(sinceLoss.elapsed(), 0.95 * SocketIOManager::kWatchdogTicks * kTick * 1000);
    EXPECT_GT(log.linesContaining(QStringLiteral("SocketIO: Reconnect attempt")).size(), 1);
    EXPECT_TRUE(giveUpValue);
    EXPECT_EQ(manager->connectionCount, 0);
    EXPECT_FALSE(manager->timer);
    EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR: SocketIO: Reconnect failed after 20 attempts")).size(), 1);

    // The attempts go on, but without a watchdog until one is installed again.
    const qsizetype attempts = log.linesContaining(QStringLiteral("SocketIO: Reconnect attempt")).size();
    // Waits 1.5 × 20 × 30 ms = 900 ms, longer than a whole watchdog period, to show that no second
    // give-up comes.
    spin(static_cast<int>(1.5 * SocketIOManager::kWatchdogTicks * kTick * 1000));
    EXPECT_EQ(giveUps, 1);
    // No new attempt lines appear, because they are logged only while a watchdog runs.
    EXPECT_EQ(log.linesContaining(QStringLiteral("SocketIO: Reconnect attempt")).size(), attempts);
    // The client is still trying to reconnect: not idle, yet not connected.
    EXPECT_NE(manager->socket->state(), SocketIOClient::State::notConnected);
    EXPECT_FALSE(manager->socket->isConnected());
}

TEST_F(SocketIOManagerTest, EachSessionGivesUpWithItsOwnAction)
{
    struct Case {
        const char* name;
        bool windowRemovesHandlers; // the first session's window closes before the next one starts
    };
    const Case cases[] = {
        {"window closed during the reconnection", true},
        {"next session installs its watchdog while the old one runs", false},
    };
    constexpr double kTick = 0.05;
    // Each case starts with a running hub (restarted if the previous case stopped it), a fresh
    // manager and zeroed counters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(hub.isRunning() || hub.restart()) << hub.problem().toStdString();
        makeManager(kTick);
        connects = 0;
        giveUps = 0;
        connectAndInstallWatchdog();
        hub.stop();
        // Two or more counted attempts show that the first session's watchdog is running.
        ASSERT_TRUE(waitUntil([&] { return manager->connectionCount >= 2; }));

        if (c.windowRemovesHandlers) {
            // Removing all handlers also clears the watchdog: no timer and a count of zero.
            manager->removeAllHandlers();
            EXPECT_FALSE(manager->timer);
            EXPECT_EQ(manager->connectionCount, 0);
        }
        // The next session, as the driver starts it, with the hub still down.
        int nextGiveUps = 0;
        // This handler takes over give-ups. giveUps staying 0 shows that the first session's
        // action never runs.
        manager->onReconnectAttempt([&](bool) { ++nextGiveUps; });
        // Zeroed here as the next session's start does, whether or not the old watchdog was
        // cleared.
        manager->connectionCount = 0;
        manager->connect([](bool) {});
        // The 10 s limit leaves room for the reconnect waits on top of the 20 × 50 ms = 1 s
        // watchdog.
        ASSERT_TRUE(waitUntil([&] { return nextGiveUps == 1; }, 10000));
        // Waits 2 × 20 × 50 ms = 2000 ms to show that the new watchdog gives up only once.
        spin(static_cast<int>(2 * SocketIOManager::kWatchdogTicks * kTick * 1000));
        EXPECT_EQ(nextGiveUps, 1);
        EXPECT_EQ(giveUps, 0);
        EXPECT_FALSE(manager->timer);
        manager.reset();
    }
}

TEST_F(SocketIOManagerTest, HubBackBeforeTheLastTickResetsTheWatchdog)
{
    // Ticks long enough for the client to be back well before the twentieth.
    constexpr double kTick = 0.4;
    makeManager(kTick);
    connectAndInstallWatchdog();
    // Paused, not stopped: coming back must not wait for node to start again.
    hub.pause();
    // Twelve of twenty 0.4 s ticks is 4.8 s in, which leaves 3.2 s before a give-up for the hub to
    // come back.
    ASSERT_TRUE(waitUntil([&] { return manager->connectionCount >= 12; }, 10000));
    ASSERT_TRUE(hub.resume());
    // The second connection counts here, and it resets the watchdog.
    ASSERT_TRUE(waitUntil([&] { return connects == 2; }, 10000));
    EXPECT_EQ(giveUps, 0);
    EXPECT_EQ(manager->connectionCount, 0);
    EXPECT_FALSE(manager->timer);
    // Three more ticks, 1.2 s, with no late give-up left over from the earlier count.
    spin(static_cast<int>(3 * kTick * 1000));
    EXPECT_EQ(giveUps, 0);
    EXPECT_EQ(manager->connectionCount, 0);

    // A later loss starts a fresh watchdog.
    hub.pause();
    // A count of at most 2 shows the new count started from zero, not from the 12 or more reached
    // before.
    ASSERT_TRUE(waitUntil([&] { return manager->connectionCount >= 1; }));
    EXPECT_LE(manager->connectionCount, 2);
}

} // namespace
