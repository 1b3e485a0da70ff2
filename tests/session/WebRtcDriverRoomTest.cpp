/*
 * Runs a WebRtcDriver against a local HTTP server, a shared media room server and a Socket.IO hub,
 * and checks the lobby and room protocol from both ends. startSession scripts the HTTP replies for
 * a room, creates and starts the driver, and waits for its first join event at the hub. Tests then
 * push events from the hub and inspect what the hub received, along with the fake window's status
 * texts, back requests and times. They also check the visible alerts and the tracked analytics
 * names. The media room server lives for the whole suite; the HTTP server, hub, manager and driver
 * are made again for each test.
 */
#include "session/WebRtcDriver.h"

#include "FakeStreamWindow.h"
#include "QtPrint.h"
#include "SessionBackend.h"
#include "VisibleAlerts.h"
#include "diagnostics/AppSettings.h"
#include "diagnostics/HardwareModel.h"
#include "session/SocketIOManager.h"
#include "socketio/LocalSocketIOHub.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using namespace SessionBackend;

// Countdown tick and alert delay in seconds, kept short so timing tests run fast. Spins turn them
// into milliseconds with 1000 *, so three ticks is spin(300).
constexpr double kCountdownTick = 0.1;
constexpr double kAlertDelay = 0.15;
// Ack arguments the driver returns for an event that asked for one: a single object whose status
// is received.
const QJsonArray kReceivedAck = {QJsonObject{{QStringLiteral("status"), QStringLiteral("received")}}};

// Seconds since the epoch as a double, the same unit as the joiningTime of the records.
double now()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The lobby and room protocol against the npm Socket.IO server as the hub.
class WebRtcDriverRoomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set before the shared media room server starts, so every session in the suite runs with
        // it.
        qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1");
        mediaRoom = new LocalMediaRoomServer;
        // A failed start is remembered here rather than asserted, so that SetUp can fail each test
        // with the reason.
        if (!mediaRoom->start())
            mediaRoomProblem = mediaRoom->problem();
    }
    static void TearDownTestSuite()
    {
        delete mediaRoom;
        mediaRoom = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(mediaRoomProblem.isEmpty()) << mediaRoomProblem.toStdString();
        ASSERT_TRUE(server.start());
        useServer(server);
        ASSERT_TRUE(hub.start()) << hub.problem().toStdString();
        SocketIOManager::Tuning tuning;
        // A short watchdog tick and short reconnect waits let hub drops and reconnects finish
        // within the tests' waits.
        tuning.watchdogTickSeconds = 0.03;
        tuning.reconnectWaitMs = 20;
        tuning.reconnectWaitMaxMs = 60;
        manager = std::make_unique<SocketIOManager>(QUrl(hub.baseUrl()), tuning);
        // Join time records persist in settings between tests, so each test starts with none.
        AppSettings::roomJoiningTimeList.removeValue();
    }

    void TearDown() override
    {
        // Stops the driver first, then removes the hub handlers, and only then releases the
        // driver.
        if (driver)
            driver->teardown();
        // What the stream window does as it closes.
        if (manager)
            manager->removeAllHandlers();
        driver.reset();
        VisibleAlerts::closeAll();
        // Alerts appear one alert delay after going back. Spinning two delays and closing again
        // catches any alert that showed after the first closeAll.
        spin(2 * 1000 * kAlertDelay);
        VisibleAlerts::closeAll();
        manager.reset();
    }

    // Starts a driver for the room and waits for its first join event at the hub.
    void startSession(const QJsonObject& roomJson, FakeStreamWindow* delegate = nullptr)
    {
        // Routes are cleared each time, so the replies of an earlier session in the same test do
        // not linger.
        server.clearRoutes();
        server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
        server.enqueue("POST", kConnectPath, {200, json(roomJson)});
        useMediaRoom(server, *mediaRoom);
        WebRtcDriver::Options options;
        options.timing.admissionCountdownInterval = kCountdownTick;
        options.timing.alertAfterBackDelay = kAlertDelay;
        options.hub = manager.get();
        // Records only the event names, in order, for the analytics checks.
        options.track = [this](const TrackEvents& event) { tracked.append(event.name()); };
        driver = WebRtcDriver::create(delegate ? *delegate : window, options);
        // Counting the join events before start lets a test with several sessions wait for its own
        // join and not an earlier one.
        const size_t joins = joinEvents();
        driver->start();
        ASSERT_TRUE(waitUntil([&] { return joinEvents() > joins; })) << "no join event";
    }

    size_t joinEvents() const
    {
        // Either event marks a join: join-request for a room with a lobby, join-room for one
        // without.
        return hub.eventsNamed(QStringLiteral("join-request")).size() + hub.eventsNamed(QStringLiteral("join-room")).size();
    }

    QJsonObject lastPayload(const QString& event) const
    {
        const auto events = hub.eventsNamed(event);
        // The payload is the first argument of the most recent event with that name. It is an
        // empty object when no such event arrived.
        return events.empty() ? QJsonObject() : events.back().value(QStringLiteral("args")).toArray().first().toObject();
    }

    // The join-room payload the driver must send. It has the lobby request's fields without
    // rejoinApprovalNeeded, plus the driver's pubId.
    QJsonObject expectedJoinRoom(const QJsonObject& roomJson) const
    {
        return {{QStringLiteral("display_name"), QStringLiteral("Ann")},
                {QStringLiteral("room_id"), roomJson.value(QStringLiteral("room_id"))},
                {QStringLiteral("teamId"), roomJson.value(QStringLiteral("team_id"))},
                {QStringLiteral("device"), hardwareModelName()},
                {QStringLiteral("reconnect"), false},
                {QStringLiteral("pubId"), driver->randomPubId()},
                {QStringLiteral("userId"), roomJson.value(QStringLiteral("user_id"))}};
    }

    // Inline statics shared by the whole suite, made in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static inline LocalMediaRoomServer* mediaRoom = nullptr;
    static inline QString mediaRoomProblem;
    LocalHttpServer server;
    LocalSocketIOHub hub;
    std::unique_ptr<SocketIOManager> manager;
    FakeStreamWindow window{QStringLiteral("Ann"), QStringLiteral("abc123")};
    std::shared_ptr<WebRtcDriver> driver;
    QStringList tracked;
};

TEST_F(WebRtcDriverRoomTest, LobbyRoomSendsTheJoinRequest)
{
    startSession(room());
    const auto events = hub.eventsNamed(QStringLiteral("join-request"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value(QStringLiteral("args")).toArray().size(), 1);
    // The lobby request carries one argument and asks for no acknowledgement.
    EXPECT_FALSE(events[0].value(QStringLiteral("wantsAck")).toBool());
    const QJsonObject expected{{QStringLiteral("display_name"), QStringLiteral("Ann")},
                               {QStringLiteral("room_id"), QStringLiteral("room-7")},
                               {QStringLiteral("teamId"), QStringLiteral("team-3")},
                               {QStringLiteral("device"), hardwareModelName()},
                               {QStringLiteral("reconnect"), false},
                               {QStringLiteral("rejoinApprovalNeeded"), true},
                               {QStringLiteral("userId"), QStringLiteral("user-9")}};
    EXPECT_EQ(lastPayload(QStringLiteral("join-request")), expected);
    EXPECT_TRUE(hub.eventsNamed(QStringLiteral("join-room")).empty());
    EXPECT_EQ(window.statusTexts.last(), QStringLiteral("You are in the lobby. Waiting for room host to admit you\u2026"));
    EXPECT_EQ(tracked, QStringList{QStringLiteral("Tavrix: Lobby Joined")});
    // The first hub connection counts as 1.
    EXPECT_EQ(driver->connectionCount, 1);
}

TEST_F(WebRtcDriverRoomTest, RoomWithoutLobbyIsJoinedAtOnce)
{
    const QJsonObject roomJson = room([](QJsonObject& o) { o.insert(QStringLiteral("lobby"), false); });
    startSession(roomJson);
    EXPECT_TRUE(hub.eventsNamed(QStringLiteral("join-request")).empty());
    EXPECT_EQ(lastPayload(QStringLiteral("join-room")), expectedJoinRoom(roomJson));
    EXPECT_EQ(window.statusTexts.last(), QStringLiteral("Waiting for livestream source..."));
    // Without a lobby no analytics event is tracked.
    EXPECT_TRUE(tracked.isEmpty());
}

TEST_F(WebRtcDriverRoomTest, AdmissionAcknowledgesJoinsAndCountsDown)
{
    const QJsonObject roomJson = room();
    startSession(roomJson);
    const qsizetype textsBefore = window.statusTexts.size();
    const qint64 admittedAtMs = window.clock.elapsed();
    // A non-empty last argument makes the hub ask for an ack, as the refusal cases show. The
    // driver ignores the payload's content.
    hub.emitToClients(QStringLiteral("join-success"), {QJsonObject{{QStringLiteral("ignored"), 1}}}, QStringLiteral("success"));

    const auto ack = hub.waitForReport(QStringLiteral("ack"));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->value(QStringLiteral("args")).toArray(), kReceivedAck);
    ASSERT_TRUE(hub.waitForEvent(QStringLiteral("join-room")));
    EXPECT_EQ(lastPayload(QStringLiteral("join-room")), expectedJoinRoom(roomJson));
    // The join does not wait for the countdown.
    EXPECT_EQ(window.statusTexts.size(), textsBefore);

    const QString waiting = QStringLiteral("Waiting for livestream source...");
    ASSERT_TRUE(waitUntil([&] { return window.statusTexts.last() == waiting; }));
    // Three more ticks cover the remaining steps of the countdown.
    spin(3 * 1000 * kCountdownTick);
    // The window replaces the text ending in 0 with the waiting text within the same tick.
    const QStringList texts = window.statusTexts.mid(textsBefore);
    const QString prefix = QStringLiteral("Host has admitted you, you are joining the room in ");
    EXPECT_EQ(texts, (QStringList{prefix + QLatin1Char('3'), prefix + QLatin1Char('2'), prefix + QLatin1Char('1'),
                                  prefix + QLatin1Char('0'), waiting}));
    // One text a tick: "3" after one tick, "2" after two, "1" after three.
    for (qsizetype k = 0; k < 3; ++k)
        EXPECT_GE(window.statusTimesMs[textsBefore + k] - admittedAtMs, 0.95 * (k + 1) * 1000 * kCountdownTick) << k;
    EXPECT_TRUE(tracked.contains(QStringLiteral("Tavrix: Lobby Accepted")));
}

TEST_F(WebRtcDriverRoomTest, RefusalsShowTheirAlertThenGoBack)
{
    struct Case {
        const char* event;
        bool acknowledged;
        const char* alert;
        const char* analytics;
        const char* statusText;
    };
    // Only join-reject asks for an ack and also sets a status text. lobby-full and room-full do
    // neither and only alert.
    const Case cases[] = {
        {"join-reject", true, "Permission Denied | Host has denied your request to join the room | [OK]",
         "Tavrix: Lobby Denied", "Host has denied your request to join the room"},
        {"lobby-full", false,
         "Lobby Full | The lobby is full. Please try joining again later or contact the host for assistance. | [OK]",
         "Tavrix: Lobby Full", nullptr},
        {"room-full", false,
         "Room Full | This room is full. Please try joining again later or contact the host for assistance. | [OK]",
         "Tavrix: Room Full", nullptr},
    };
    for (const Case& c : cases) {
        // A window per case keeps the back requests and status texts of each case apart.
        FakeStreamWindow caseWindow(QStringLiteral("Ann"), QStringLiteral("abc123"));
        tracked.clear();
        const size_t acks = hub.reportsOfType(QStringLiteral("ack")).size();
        startSession(room(), &caseWindow);
        // An empty last argument makes the hub emit without asking for an ack.
        hub.emitToClients(QString::fromLatin1(c.event), {}, c.acknowledged ? QStringLiteral("refusal") : QString());

        ASSERT_TRUE(waitUntil([] { return VisibleAlerts::all().size() == 1; })) << c.event;
        EXPECT_EQ(VisibleAlerts::descriptions(), QStringList{QString::fromUtf8(c.alert)}) << c.event;
        // The refusal alone does not go back; that waits for the alert's button.
        EXPECT_EQ(caseWindow.backRequests, 0) << c.event;
        EXPECT_TRUE(tracked.contains(QString::fromLatin1(c.analytics))) << c.event;
        if (c.statusText) {
            EXPECT_EQ(caseWindow.statusTexts.last(), QString::fromUtf8(c.statusText)) << c.event;
        }
        if (c.acknowledged) {
            ASSERT_TRUE(hub.waitForReport(QStringLiteral("ack"), acks + 1)) << c.event;
            EXPECT_EQ(hub.reportsOfType(QStringLiteral("ack")).back().value(QStringLiteral("args")).toArray(), kReceivedAck);
        }

        // Pressing OK triggers the single back, which counts as user-driven and not programmatic.
        VisibleAlerts::press(VisibleAlerts::all().front());
        EXPECT_EQ(caseWindow.backRequests, 1) << c.event;
        EXPECT_FALSE(driver->lastBackWasProgrammatic) << c.event;

        // Each case stops its driver and removes the hub handlers before the next session, so the
        // old driver's handlers cannot answer the next case's events.
        driver->teardown();
        manager->socket->removeAllHandlers();
        driver.reset();
        spin(20);
    }
}

TEST_F(WebRtcDriverRoomTest, KickShutsDownGoesBackThenAlerts)
{
    startSession(room());
    ASSERT_TRUE(driver->running());
    hub.emitToClients(QStringLiteral("kick"));
    ASSERT_TRUE(waitUntil([&] { return window.backRequests == 1; }));
    // Kick shuts the driver down before the programmatic back, and the alert waits for the alert
    // delay.
    EXPECT_FALSE(driver->running());
    EXPECT_TRUE(driver->lastBackWasProgrammatic);
    EXPECT_TRUE(VisibleAlerts::all().empty());

    ASSERT_TRUE(waitUntil([] { return !VisibleAlerts::all().empty(); }));
    // At least 0.9 of the alert delay, allowing 10% slack. With 0.15 s, the alert must come 135 ms
    // or more after the back.
    EXPECT_GE(window.clock.elapsed() - *window.backAtMs, 0.9 * 1000 * kAlertDelay);
    EXPECT_EQ(VisibleAlerts::descriptions(),
              QStringList{QStringLiteral("You've left the room | The host removed you from the room. | [OK]")});
    VisibleAlerts::closeAll();
    // Closing the alert must not cause another back.
    EXPECT_EQ(window.backRequests, 1);
}

TEST_F(WebRtcDriverRoomTest, ExitEveryoneGoesBackThenAlerts)
{
    startSession(room());
    // Unlike kick, exit-everyone goes back without stopping the driver.
    hub.emitToClients(QStringLiteral("exit-everyone"));
    ASSERT_TRUE(waitUntil([&] { return window.backRequests == 1; }));
    EXPECT_TRUE(driver->lastBackWasProgrammatic);
    // The window stops the driver as it closes.
    EXPECT_TRUE(driver->running());
    EXPECT_TRUE(VisibleAlerts::all().empty());
    ASSERT_TRUE(waitUntil([] { return !VisibleAlerts::all().empty(); }));
    EXPECT_EQ(VisibleAlerts::descriptions(),
              QStringList{QStringLiteral("The host has ended the session | Everyone has been removed from the room. | [OK]")});
}

TEST_F(WebRtcDriverRoomTest, EventsAfterGoingBackAreDropped)
{
    startSession(room());
    hub.emitToClients(QStringLiteral("exit-everyone"));
    ASSERT_TRUE(waitUntil([&] { return window.backRequests == 1; }));
    const qsizetype texts = window.statusTexts.size();
    const qsizetype events = tracked.size();
    const size_t acks = hub.reportsOfType(QStringLiteral("ack")).size();

    // Three events arrive after going back; only join-reject asks for an ack. Waiting for that ack
    // shows the events reached the client.
    hub.emitToClients(QStringLiteral("join-reject"), {}, QStringLiteral("late"));
    hub.emitToClients(QStringLiteral("kick"));
    hub.emitToClients(QStringLiteral("room-full"));
    ASSERT_TRUE(hub.waitForReport(QStringLiteral("ack"), acks + 1));
    // Three alert delays give any alert they should not produce time to appear.
    spin(3 * 1000 * kAlertDelay);
    EXPECT_EQ(window.backRequests, 1);
    EXPECT_EQ(window.statusTexts.size(), texts);
    EXPECT_EQ(tracked.size(), events);
    EXPECT_TRUE(driver->running());
    // Only the alert of "exit-everyone".
    EXPECT_EQ(VisibleAlerts::all().size(), 1u);
}

TEST_F(WebRtcDriverRoomTest, RoomInfoRecordsTheJoin)
{
    startSession(room());
    // Taken after the session starts, so the record's time must lie between before and now, with 1
    // s of slack on each side.
    const double before = now();
    hub.emitToClients(QStringLiteral("room-info"), {QJsonObject{{QStringLiteral("anything"), 1}}});
    ASSERT_TRUE(waitUntil([&] { return driver->userHasEverJoinedRoom; }));
    EXPECT_TRUE(tracked.contains(QStringLiteral("Tavrix: Room Joined")));
    const std::vector<RoomjointimeModel> records = AppSettings::roomJoiningTimeList.wrappedValue();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].roomId, QStringLiteral("room-7"));
    EXPECT_EQ(records[0].userId, QStringLiteral("user-9"));
    EXPECT_GE(records[0].joiningTime, before - 1);
    EXPECT_LE(records[0].joiningTime, now() + 1);
}

TEST_F(WebRtcDriverRoomTest, RoomInfoUpdatesOnlyTheFirstRecordOfTheRoom)
{
    // Two records of room-7. Only the first gets a fresh join time, and it keeps its user id; the
    // other room's record and the second room-7 record stay unchanged.
    const std::vector<RoomjointimeModel> stored = {{QStringLiteral("other"), QStringLiteral("u0"), 100},
                                                   {QStringLiteral("room-7"), QStringLiteral("first"), 200},
                                                   {QStringLiteral("room-7"), QStringLiteral("second"), 300}};
    AppSettings::roomJoiningTimeList.setWrappedValue(stored);
    startSession(room());
    hub.emitToClients(QStringLiteral("room-info"));
    ASSERT_TRUE(waitUntil([&] { return driver->userHasEverJoinedRoom; }));
    const std::vector<RoomjointimeModel> records = AppSettings::roomJoiningTimeList.wrappedValue();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], stored[0]);
    EXPECT_EQ(records[1].userId, QStringLiteral("first"));
    // A fresh time, not the stored 200.
    EXPECT_GT(records[1].joiningTime, now() - 60);
    EXPECT_EQ(records[2], stored[2]);
}

TEST_F(WebRtcDriverRoomTest, RejoinApprovalFollowsTheJoinTimeRecords)
{
    struct Case {
        const char* name;
        double persistence;
        std::vector<std::pair<const char*, double>> records; // room id, seconds ago
        bool approvalNeeded;
        const char* userId;
    };
    // The persistence is in minutes. With 5, a join 299 s ago falls inside the 300 s window, so no
    // approval is needed and the record's user id is reused, while 301 s falls outside it. A
    // persistence of -1 always needs approval, and a record in the future counts as inside the
    // window. A record of another room is ignored.
    const Case cases[] = {
        {"5 minutes, joined 299 s ago", 5, {{"room-7", 299}}, false, "record-user"},
        {"5 minutes, joined 301 s ago", 5, {{"room-7", 301}}, true, "record-user"},
        {"1 hour, joined 59 minutes ago", 60, {{"room-7", 3540}}, false, "record-user"},
        {"immediately, joined just now", -1, {{"room-7", 1}}, true, "user-9"},
        {"record of another room only", 480, {{"room-1", 10}}, true, "user-9"},
        {"no records", 5, {}, true, "user-9"},
        {"clock set back", 5, {{"room-7", -600}}, false, "record-user"},
    };
    for (const Case& c : cases) {
        std::vector<RoomjointimeModel> records;
        for (const auto& [roomId, ago] : c.records)
            records.push_back({QString::fromLatin1(roomId), QStringLiteral("record-user"), now() - ago});
        AppSettings::roomJoiningTimeList.setWrappedValue(records);
        const size_t requests = hub.eventsNamed(QStringLiteral("join-request")).size();

        startSession(room([&](QJsonObject& o) { o.insert(QStringLiteral("lobby_persistence"), c.persistence); }));
        ASSERT_EQ(hub.eventsNamed(QStringLiteral("join-request")).size(), requests + 1) << c.name;
        const QJsonObject payload = lastPayload(QStringLiteral("join-request"));
        EXPECT_EQ(payload.value(QStringLiteral("rejoinApprovalNeeded")), QJsonValue(c.approvalNeeded)) << c.name;
        EXPECT_EQ(payload.value(QStringLiteral("userId")).toString(), QString::fromLatin1(c.userId)) << c.name;

        // Clears driver and handlers before the next case, as in the refusal cases.
        driver->teardown();
        manager->socket->removeAllHandlers();
        driver.reset();
    }
}

TEST_F(WebRtcDriverRoomTest, HubReconnectAfterRoomInfoRejoinsTheRoomEveryTime)
{
    const QJsonObject roomJson = room();
    startSession(roomJson);
    hub.emitToClients(QStringLiteral("room-info"));
    ASSERT_TRUE(waitUntil([&] { return driver->userHasEverJoinedRoom; }));

    // The room was joined, so after each drop the manager reconnects and the driver sends
    // join-room again and counts the connection.
    for (size_t loss = 1; loss <= 2; ++loss) {
        hub.dropConnections();
        ASSERT_TRUE(hub.waitForEvent(QStringLiteral("join-room"), loss)) << loss;
        EXPECT_EQ(lastPayload(QStringLiteral("join-room")), expectedJoinRoom(roomJson)) << loss;
        EXPECT_EQ(driver->connectionCount, static_cast<int64_t>(loss + 1));
    }
    // Only the initial lobby request; reconnects after joining never ask again.
    EXPECT_EQ(hub.eventsNamed(QStringLiteral("join-request")).size(), 1u);

    // The room handlers are in place once.
    tracked.clear();
    // A single alert and a single analytics event prove the reconnects did not add the room
    // handlers twice.
    hub.emitToClients(QStringLiteral("lobby-full"));
    ASSERT_TRUE(waitUntil([] { return !VisibleAlerts::all().empty(); }));
    spin(100);
    EXPECT_EQ(VisibleAlerts::all().size(), 1u);
    EXPECT_EQ(tracked, QStringList{QStringLiteral("Tavrix: Lobby Full")});
}

TEST_F(WebRtcDriverRoomTest, HubReconnectInTheLobbyAsksAgainWithoutDoubleHandlers)
{
    startSession(room());
    hub.dropConnections();
    // Still in the lobby, a reconnect repeats the join-request and sends no join-room.
    ASSERT_TRUE(hub.waitForEvent(QStringLiteral("join-request"), 2));
    EXPECT_TRUE(hub.eventsNamed(QStringLiteral("join-room")).empty());
    EXPECT_EQ(driver->connectionCount, 2);

    tracked.clear();
    hub.emitToClients(QStringLiteral("room-full"));
    ASSERT_TRUE(waitUntil([] { return !VisibleAlerts::all().empty(); }));
    spin(100);
    EXPECT_EQ(VisibleAlerts::all().size(), 1u);
    EXPECT_EQ(tracked, QStringList{QStringLiteral("Tavrix: Room Full")});
}

TEST_F(WebRtcDriverRoomTest, LostHubEndsTheSessionOnceWithAnAlert)
{
    startSession(room());
    // A hub that stays down ends the session: the driver stops, goes back as non-programmatic,
    // then alerts after the delay.
    hub.stop();
    ASSERT_TRUE(waitUntil([&] { return window.backRequests == 1; }));
    EXPECT_FALSE(driver->running());
    EXPECT_FALSE(driver->lastBackWasProgrammatic);
    EXPECT_TRUE(VisibleAlerts::all().empty());
    ASSERT_TRUE(waitUntil([] { return !VisibleAlerts::all().empty(); }));
    EXPECT_EQ(VisibleAlerts::descriptions(),
              QStringList{QStringLiteral("You've left the room | You have been disconnected from the room due to poor "
                                         "network conditions | [OK]")});
    // Two more seconds: no second back or alert follows while the hub stays down.
    spin(2000);
    EXPECT_EQ(window.backRequests, 1);
    EXPECT_EQ(VisibleAlerts::all().size(), 1u);
}

TEST_F(WebRtcDriverRoomTest, NoHubActionReachesAWindowThatIsGone)
{
    auto shortLived = std::make_unique<FakeStreamWindow>(QStringLiteral("Ann"), QStringLiteral("abc123"));
    startSession(room(), shortLived.get());
    // The window is destroyed while the driver keeps running.
    shortLived.reset();
    const size_t acks = hub.reportsOfType(QStringLiteral("ack")).size();
    hub.emitToClients(QStringLiteral("join-success"), {}, QStringLiteral("after"));
    hub.emitToClients(QStringLiteral("kick"));
    // join-success still gets its ack, but no join-room follows and no alert appears for the kick.
    ASSERT_TRUE(hub.waitForReport(QStringLiteral("ack"), acks + 1));
    spin(3 * 1000 * kAlertDelay);
    EXPECT_TRUE(VisibleAlerts::all().empty());
    EXPECT_TRUE(driver->running());
    EXPECT_TRUE(hub.eventsNamed(QStringLiteral("join-room")).empty());
}

} // namespace
