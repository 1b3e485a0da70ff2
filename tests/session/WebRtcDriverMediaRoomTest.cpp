// The viewer's presence in the media room against the local backend, the npm Socket.IO hub and the
// local media-room server (a real room-service signalling peer with a real subscriber transport).
#include "session/WebRtcDriver.h"

#include "FakeStreamWindow.h"
#include "QtPrint.h"
#include "SessionBackend.h"
#include "SessionLogTail.h"
#include "VisibleAlerts.h"
#include "WebRtcDriverProbe.h"
#include "diagnostics/HardwareModel.h"
#include "platform/mediaroom/MediaRoom.h"
#include "session/RoomSocketEvent.h"
#include "session/SocketIOManager.h"
#include "socketio/LocalSocketIOHub.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using namespace SessionBackend;

// The alert in the form describe() gives: text, informative text and a single OK button.
const QString kSomethingWentWrong = QStringLiteral("Something Went Wrong | Please try again later. | [OK]");
// The log line that marks the hand-over from the media room to WebRTC; tests count it to tell
// whether set-up ran.
const QString kSetUpWebRtc = QStringLiteral("WebRtcDriver: In the media room; setting up WebRTC");
// In seconds; the late token answer in the token test must fall past it.
constexpr double kTokenTimeout = 1.0;
// Logged only when the driver returns to the media room and asks for a new offer; tests expect it
// to be absent.
const QString kRequestOffer = QStringLiteral("WebRtcDriver: Back in the media room; requesting a new offer");
const QString kRoomInfoIgnored = QStringLiteral("WebRtcDriver: Already in the room on this hub connection; room-info ignored");

class WebRtcDriverMediaRoomTest : public ::testing::Test {
protected:
    // One media-room server serves the whole suite. A failed start is kept and reported by each
    // test's SetUp rather than stopping here.
    static void SetUpTestSuite()
    {
        qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1");
        mediaRoom = new LocalMediaRoomServer;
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
        // Resets the server to a normal join, transport and name confirmation, because several
        // cases change it.
        mediaRoom->setBehaviour({{QStringLiteral("join"), QStringLiteral("answer")},
                                 {QStringLiteral("transport"), QStringLiteral("normal")},
                                 {QStringLiteral("names"), QStringLiteral("confirm")}});
        ASSERT_TRUE(server.start());
        useServer(server);
        ASSERT_TRUE(hub.start()) << hub.problem().toStdString();
        // Short ticks and reconnect waits keep hub reconnects quick in these tests.
        SocketIOManager::Tuning tuning;
        tuning.watchdogTickSeconds = 0.03;
        tuning.reconnectWaitMs = 20;
        tuning.reconnectWaitMaxMs = 60;
        manager = std::make_unique<SocketIOManager>(QUrl(hub.baseUrl()), tuning);
    }

    void TearDown() override { endSession(); }

    // What the stream window does as it closes.
    void endSession()
    {
        // Runs from TearDown and between loop cases, so it must work with or without a driver.
        if (driver) {
            // The countdown outlives the driver until the window stops it; this window never closes.
            delete WebRtcDriverProbe{*driver}.admissionCountdown();
            // A session still in the room leaves it, so that no room socket is left closing.
            if (driver->running() && driver->room()
                && driver->room()->connectionState() == MediaRoomConnectionState::connected) {
                // Counts leave requests first, so the wait below is for this session's leave and
                // not an earlier one.
                const size_t leaves = mediaRoom->requestsOfKind(QStringLiteral("leave")).size();
                driver->shutdown();
                mediaRoom->waitForRequest(QStringLiteral("leave"), leaves + 1);
            }
            driver->teardown();
        }
        // Removes the ended session's handlers from the shared manager, so the next session's
        // handlers are the only ones.
        if (manager)
            manager->removeAllHandlers();
        driver.reset();
        // Dismisses any alert still showing, so it cannot be counted in the next case.
        VisibleAlerts::closeAll();
        spin(20);
    }

    // A running driver in the room (no lobby), before "room-info". The token route answers with
    // tokenAnswer, or with a token the media-room server accepts.
    void startSession(std::optional<LocalHttpServer::Answer> tokenAnswer = std::nullopt, bool lobby = false,
                      double connectTimeout = 10.0)
    {
        // Clears routes left by an earlier case. Answers are queued before useMediaRoom adds its
        // token answer.
        server.clearRoutes();
        server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
        server.enqueue("POST", kConnectPath, {200, json(room([&](QJsonObject& o) { o.insert(QStringLiteral("lobby"), lobby); }))});
        token = useMediaRoom(server, *mediaRoom);
        // With a given answer, the routes are rebuilt so only tokenAnswer answers the token
        // request. token still holds the accepted token minted above.
        if (tokenAnswer) {
            server.clearRoutes();
            server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
            server.enqueue("POST", kConnectPath, {200, json(room([&](QJsonObject& o) { o.insert(QStringLiteral("lobby"), lobby); }))});
            server.enqueue("POST", kMediaRoomTokenPath, *tokenAnswer);
        }
        WebRtcDriver::Options options;
        options.hub = manager.get();
        options.track = [](const TrackEvents&) {};
        options.timing.mediaRoomConnectTimeout = connectTimeout;
        options.timing.mediaRoomTokenRequestTimeout = kTokenTimeout;
        options.timing.alertAfterBackDelay = 0.05;
        driver = WebRtcDriver::create(window, options);
        driver->start();
        // With a lobby the driver asks to join; without one it joins the room directly.
        const QString joinEvent = lobby ? QStringLiteral("join-request") : QStringLiteral("join-room");
        // Waits for one more join event than already seen, since the hub keeps events from earlier
        // sessions.
        ASSERT_TRUE(hub.waitForEvent(joinEvent, hub.eventsNamed(joinEvent).size() + 1)) << "no join event";
    }

    // "Something Went Wrong" once, the window going back when it is dismissed, and one failure line
    // of the step that failed, without the token; WebRTC is not set up.
    void expectOneFailureReport(const SessionLogTail& log, const QString& failedStep, const char* logged)
    {
        // The 10 s limit covers the 1 s time-outs the cases use plus the steps before them.
        ASSERT_TRUE(waitUntil([] { return !VisibleAlerts::all().empty(); }, 10000)) << log.text().toStdString();
        EXPECT_EQ(VisibleAlerts::descriptions(), QStringList{kSomethingWentWrong});
        EXPECT_EQ(window.backRequests, 0);
        VisibleAlerts::press(VisibleAlerts::all().front());
        // The window goes back only when the alert is dismissed, not when it appears.
        EXPECT_EQ(window.backRequests, 1);
        // 1.5 s is long enough for a second alert to show, which would break the once-only rule.
        spin(1500);
        EXPECT_TRUE(VisibleAlerts::all().empty());
        const QStringList failures = log.linesContaining(failedStep);
        ASSERT_EQ(failures.size(), 1) << log.text().toStdString();
        EXPECT_TRUE(failures[0].contains(QLatin1String(logged))) << failures[0].toStdString();
        EXPECT_FALSE(failures[0].contains(QStringLiteral("eyJ"))) << failures[0].toStdString();
        EXPECT_TRUE(log.linesContaining(kSetUpWebRtc).isEmpty());
    }

    std::vector<LocalHttpServer::Request> tokenRequests() const { return server.requestsTo(kMediaRoomTokenPath); }

    static inline LocalMediaRoomServer* mediaRoom = nullptr;
    static inline QString mediaRoomProblem;
    LocalHttpServer server;
    LocalSocketIOHub hub;
    std::unique_ptr<SocketIOManager> manager;
    FakeStreamWindow window{QStringLiteral("Ann"), QStringLiteral("abc123")};
    std::shared_ptr<WebRtcDriver> driver;
    QString token;
};

TEST_F(WebRtcDriverMediaRoomTest, FirstRoomInfoJoinsUnderTheDisplayNameThenSetsUpWebRtc)
{
    SessionLogTail log;
    startSession();
    // The number of connection reports so far, so the check further on sees exactly one new
    // connection.
    const size_t connections = mediaRoom->reportsOfType(QStringLiteral("connection")).size();
    const std::shared_ptr<MediaRoom> room = driver->room();
    // The room object exists before "room-info" and is the same one afterwards.
    EXPECT_EQ(driver->room(), room);

    hub.emitToClients(QStringLiteral("room-info"));
    ASSERT_TRUE(waitUntil([&] { return log.lines().filter(kSetUpWebRtc).size() == 1; }, 15000)) << log.text().toStdString();
    EXPECT_EQ(driver->room(), room);
    EXPECT_EQ(room->connectionState(), MediaRoomConnectionState::connected);
    EXPECT_EQ(room->localParticipant().name(), QStringLiteral("Ann"));

    // The token request, exactly as the backend expects it.
    const auto tokens = tokenRequests();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].method, "POST");
    EXPECT_EQ(tokens[0].headers.value("content-type"), "application/json");
    EXPECT_FALSE(tokens[0].headers.contains("authorization"));
    const QJsonObject body = QJsonDocument::fromJson(tokens[0].body).object();
    // The body carries the driver's randomPubId, the room name, the display name and the hardware
    // model name, and nothing else.
    EXPECT_EQ(body, (QJsonObject{{QStringLiteral("uuid"), driver->randomPubId()},
                                 {QStringLiteral("roomName"), QStringLiteral("room-7")},
                                 {QStringLiteral("name"), QStringLiteral("Ann")},
                                 {QStringLiteral("device"), hardwareModelName()}}));
    // An integer, not a text or a fraction.
    EXPECT_TRUE(QString::fromUtf8(tokens[0].body).contains(QRegularExpression(QStringLiteral(R"("uuid":\d+[,}])"))))
        << tokens[0].body.toStdString();

    // The room server saw the viewer join with our options and rename itself before the hand-over.
    ASSERT_EQ(mediaRoom->reportsOfType(QStringLiteral("connection")).size(), connections + 1);
    const QJsonObject connection = mediaRoom->reportsOfType(QStringLiteral("connection")).back();
    const QString client = connection.value(QStringLiteral("client")).toString();
    // The join's query has auto_subscribe 0 and protocol 12, both as text.
    EXPECT_EQ(connection.value(QStringLiteral("query")).toObject(),
              (QJsonObject{{QStringLiteral("auto_subscribe"), QStringLiteral("0")}, {QStringLiteral("protocol"), QStringLiteral("12")}}));
    ASSERT_TRUE(mediaRoom->waitForReportWith(QStringLiteral("request"), QStringLiteral("kind"), QStringLiteral("updateMetadata")));
    const auto names = mediaRoom->requestsOfKind(QStringLiteral("updateMetadata"));
    EXPECT_EQ(names.back().value(QStringLiteral("client")).toString(), client);
    EXPECT_EQ(names.back().value(QStringLiteral("message")).toObject().value(QStringLiteral("updateMetadata")).toObject().value(QStringLiteral("name")),
              QStringLiteral("Ann"));
    // The subscriber transport reaching connected shows the join completed, beyond the signalling.
    EXPECT_TRUE(mediaRoom->waitForReportWith(QStringLiteral("subscriber"), QStringLiteral("state"), QStringLiteral("connected")));
    EXPECT_TRUE(VisibleAlerts::all().empty());
    EXPECT_TRUE(log.linesContaining(kRequestOffer).isEmpty());

    // The stream window's disconnect leaves the room.
    const size_t leaves = mediaRoom->requestsOfKind(QStringLiteral("leave")).size();
    // Disconnects through the room, as the stream window does, rather than through the driver's
    // shutdown.
    room->disconnect();
    const auto leave = mediaRoom->waitForRequest(QStringLiteral("leave"), leaves + 1);
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->value(QStringLiteral("client")).toString(), client);
    EXPECT_EQ(leave->value(QStringLiteral("message")).toObject().value(QStringLiteral("leave")).toObject().value(QStringLiteral("reason")),
              QStringLiteral("CLIENT_INITIATED"));
    EXPECT_TRUE(mediaRoom->waitForReportWith(QStringLiteral("disconnect"), QStringLiteral("client"), client));

    // The token never reaches the log.
    ASSERT_FALSE(token.isEmpty());
    EXPECT_FALSE(log.text().contains(token));
}

TEST_F(WebRtcDriverMediaRoomTest, ShutdownLeavesTheRoom)
{
    SessionLogTail log;
    startSession();
    hub.emitToClients(QStringLiteral("room-info"));
    ASSERT_TRUE(waitUntil([&] { return !log.linesContaining(kSetUpWebRtc).isEmpty(); }, 15000));
    const size_t leaves = mediaRoom->requestsOfKind(QStringLiteral("leave")).size();
    driver->shutdown();
    ASSERT_TRUE(mediaRoom->waitForRequest(QStringLiteral("leave"), leaves + 1));
    // After shutdown the room reports itself disconnected, not just the server's leave.
    EXPECT_EQ(driver->room()->connectionState(), MediaRoomConnectionState::disconnected);
}

TEST_F(WebRtcDriverMediaRoomTest, TokenFailuresEndInSomethingWentWrongOnce)
{
    struct Case {
        const char* name;
        LocalHttpServer::Answer answer;
        const char* logged; // in the one failure line
    };
    // Used for the time-out case; that case's logged text is empty, which every failure line
    // contains.
    LocalHttpServer::Answer late{200, R"({"token":"late"})", 4000};
    const Case cases[] = {
        {"token of the wrong type", {200, R"({"token": 12})"}, "the answer has no token text"},
        {"server error", {500, R"({"token":"would-be"})"}, "HTTP status 500"},
        {"no token", {200, R"({"access":"x"})"}, "the answer has no token text"},
        {"not an object", {200, R"(["x"])"}, "the answer is not a JSON object"},
        {"not JSON", {200, "token=x", 0, "text/plain"}, "the answer is not a JSON object"},
        {"no answer within the time-out", late, ""},
    };
    // Each case runs and ends a whole session, so every count is taken relative to its value
    // before the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.backRequests = 0;
        SessionLogTail log;
        const size_t connections = mediaRoom->reportsOfType(QStringLiteral("connection")).size();
        const size_t tokensBefore = tokenRequests().size();
        // The room has no lobby, so the driver joins directly; the "room-info" below then starts
        // the token request.
        startSession(c.answer);
        hub.emitToClients(QStringLiteral("room-info"));

        ASSERT_TRUE(waitUntil([] { return !VisibleAlerts::all().empty(); }));
        EXPECT_EQ(VisibleAlerts::descriptions(), QStringList{kSomethingWentWrong});
        EXPECT_EQ(window.backRequests, 0);
        VisibleAlerts::press(VisibleAlerts::all().front());
        EXPECT_EQ(window.backRequests, 1);

        spin(300);
        // Exactly one more token request, so a failed request is not retried.
        EXPECT_EQ(tokenRequests().size(), tokensBefore + 1);
        EXPECT_TRUE(VisibleAlerts::all().empty());
        // No connection to the media room is made after a token failure.
        EXPECT_EQ(mediaRoom->reportsOfType(QStringLiteral("connection")).size(), connections);
        const QStringList failures = log.linesContaining(QStringLiteral("Media room token request failed"));
        ASSERT_EQ(failures.size(), 1) << log.text().toStdString();
        EXPECT_TRUE(failures[0].contains(QLatin1String(c.logged))) << failures[0].toStdString();
        // The body of the 500 answer never reaches the log.
        EXPECT_FALSE(failures[0].contains(QStringLiteral("would-be")));
        EXPECT_TRUE(log.linesContaining(kSetUpWebRtc).isEmpty());
        endSession();
    }
}

TEST_F(WebRtcDriverMediaRoomTest, ConnectionFailuresAreReportedOnceWithinTheirTimeOut)
{
    struct Case {
        const char* name;
        QJsonObject behaviour;
        bool refusedToken;
        const char* logged;
    };
    const Case cases[] = {
        {"server never answers the join", {{QStringLiteral("join"), QStringLiteral("silent")}}, false, "did not answer the join within 1 s"},
        {"server closes after the join", {{QStringLiteral("join"), QStringLiteral("close")}}, false, "closed the signalling connection"},
        {"subscriber transport never connects", {{QStringLiteral("transport"), QStringLiteral("never-connects")}}, false,
         "subscriber transport did not connect within 1 s"},
        {"token the server refuses", {}, true, "signalling connection to the room server failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores a normal join and transport, then applies the case's changes. The refused-token
        // case passes none and keeps both normal.
        mediaRoom->setBehaviour({{QStringLiteral("join"), QStringLiteral("answer")}, {QStringLiteral("transport"), QStringLiteral("normal")}});
        mediaRoom->setBehaviour(c.behaviour);
        window.backRequests = 0;
        SessionLogTail log;
        const size_t tokensBefore = tokenRequests().size();
        std::optional<LocalHttpServer::Answer> tokenAnswer;
        if (c.refusedToken) {
            // Signed with a different secret, so the room server refuses the token.
            const QString forged = mediaRoom->mintToken(QStringLiteral("viewer-Ann"), QStringLiteral("Ann"), QStringLiteral("room-7"),
                                                        QStringLiteral("not-the-secret"));
            tokenAnswer = LocalHttpServer::Answer{200, json(QJsonObject{{QStringLiteral("token"), forged}})};
        }
        // A 1 s connect time-out, matching the "within 1 s" the failure lines report.
        startSession(tokenAnswer, false, 1.0);
        hub.emitToClients(QStringLiteral("room-info"));

        ASSERT_NO_FATAL_FAILURE(expectOneFailureReport(log, QStringLiteral("Media room connection failed"), c.logged));
        EXPECT_EQ(tokenRequests().size(), tokensBefore + 1);
        // A failed connection leaves the room disconnected.
        EXPECT_EQ(driver->room()->connectionState(), MediaRoomConnectionState::disconnected);
        endSession();
    }
}

TEST_F(WebRtcDriverMediaRoomTest, NameFollowsTheServersAnswer)
{
    struct Case {
        const char* names; // how the server answers the display name
        const char* failure; // in the one failure line; none: WebRTC is set up
    };
    const Case cases[] = {
        {"refuse", "refused the name (reason 2)"},
        {"confirm", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        mediaRoom->setBehaviour({{QStringLiteral("names"), QLatin1String(c.names)}});
        window.backRequests = 0;
        SessionLogTail log;
        // The token carries another name, so the display name is news to the server.
        const QString other = mediaRoom->mintToken(QStringLiteral("viewer-Ann"), QStringLiteral("viewer"), QStringLiteral("room-7"));
        startSession(LocalHttpServer::Answer{200, json(QJsonObject{{QStringLiteral("token"), other}})});
        // Counts name updates first, so the wait is for the one this session sends.
        const size_t names = mediaRoom->requestsOfKind(QStringLiteral("updateMetadata")).size();
        hub.emitToClients(QStringLiteral("room-info"));
        ASSERT_TRUE(mediaRoom->waitForRequest(QStringLiteral("updateMetadata"), names + 1));

        if (c.failure) {
            ASSERT_NO_FATAL_FAILURE(expectOneFailureReport(log, QStringLiteral("Media room name failed"), c.failure));
            // A refused name leaves the participant under the name from the token.
            EXPECT_EQ(driver->room()->localParticipant().name(), QStringLiteral("viewer"));
        } else {
            ASSERT_TRUE(waitUntil([&] { return !log.linesContaining(kSetUpWebRtc).isEmpty(); }, 15000)) << log.text().toStdString();
            EXPECT_EQ(driver->room()->localParticipant().name(), QStringLiteral("Ann"));
            // Waits 1.5 s to show that no alert, no back request and no media-room failure line
            // follows a confirmed name.
            spin(1500);
            EXPECT_TRUE(VisibleAlerts::all().empty());
            EXPECT_EQ(window.backRequests, 0);
            EXPECT_TRUE(log.linesContaining(QStringLiteral("WebRtcDriver: Media room")).isEmpty()) << log.text().toStdString();
        }
        endSession();
    }
}

TEST_F(WebRtcDriverMediaRoomTest, DriverReleasedBeforeTheTokenTaskRunsDoesNothing)
{
    startSession();
    // Runs right after the driver's own "room-info" handler, before the token task: the window goes.
    manager->socket->on(RoomSocketEvent::roomInfo, [this](const QJsonArray&, const SocketIOAck&) {
        manager->socket->removeAllHandlers();
        driver.reset();
    });
    hub.emitToClients(QStringLiteral("room-info"));
    ASSERT_TRUE(waitUntil([&] { return !driver; }));
    spin(500);
    // No token request was sent, so the queued task found no driver and did nothing.
    EXPECT_TRUE(tokenRequests().empty());
    EXPECT_TRUE(VisibleAlerts::all().empty());
    EXPECT_EQ(window.backRequests, 0);
}

TEST_F(WebRtcDriverMediaRoomTest, DriverReleasedWhileJoiningLeavesTheRoom)
{
    // The join is answered but the transport never connects, so the attempt is still running.
    mediaRoom->setBehaviour({{QStringLiteral("transport"), QStringLiteral("never-connects")}});
    startSession();
    const size_t leaves = mediaRoom->requestsOfKind(QStringLiteral("leave")).size();
    hub.emitToClients(QStringLiteral("room-info"));
    // Counts answers first; a new answer shows the join is in progress while the transport hangs.
    const size_t answers = mediaRoom->requestsOfKind(QStringLiteral("answer")).size();
    ASSERT_TRUE(mediaRoom->waitForRequest(QStringLiteral("answer"), answers + 1));
    // A weak_ptr shows when the driver is freed without keeping it alive.
    std::weak_ptr<WebRtcDriver> released = driver;
    endSession();
    // Work already queued on other threads may hold it a moment longer, never for good.
    EXPECT_TRUE(waitUntil([&] { return released.expired(); }));
    // Releasing the driver mid-join still sends one leave to the room server.
    EXPECT_TRUE(mediaRoom->waitForRequest(QStringLiteral("leave"), leaves + 1));
    spin(300);
    EXPECT_TRUE(VisibleAlerts::all().empty());
}

TEST_F(WebRtcDriverMediaRoomTest, HubReconnectInTheLobbyThenRoomInfoSetsUpWebRtc)
{
    SessionLogTail log;
    startSession(std::nullopt, true);
    hub.dropConnections();
    // A second join-request shows that the driver asked to join again on the new hub connection.
    ASSERT_TRUE(hub.waitForEvent(QStringLiteral("join-request"), 2));
    // The driver counts hub connections, and this is the second.
    ASSERT_EQ(driver->connectionCount, 2);
    hub.emitToClients(QStringLiteral("room-info"));
    ASSERT_TRUE(waitUntil([&] { return !log.linesContaining(kSetUpWebRtc).isEmpty(); }, 15000)) << log.text().toStdString();
    EXPECT_TRUE(VisibleAlerts::all().empty());
    EXPECT_EQ(window.backRequests, 0);
    std::weak_ptr<WebRtcDriver> released = driver;
    std::weak_ptr<MediaRoom> room = driver->room();
    endSession();
    // Both the driver and its room are freed once the session ends.
    EXPECT_TRUE(waitUntil([&] { return released.expired() && room.expired(); }));
}

TEST_F(WebRtcDriverMediaRoomTest, RepeatedRoomInfoOnOneHubConnectionEntersTheRoomOnce)
{
    // A room without a lobby whose hub still answers the direct join with "join-success": the
    // driver joins again, and the hub answers each join with "room-info".
    SessionLogTail log;
    startSession();
    // The driver reacts by joining again on the same connection, which the wait for a second
    // join-room checks.
    hub.emitToClients(QStringLiteral("join-success"), {}, QStringLiteral("admit"));
    ASSERT_TRUE(hub.waitForEvent(QStringLiteral("join-room"), 2));
    hub.emitToClients(QStringLiteral("room-info"));
    // Two "room-info" events on one connection: one sets up WebRTC and the other is ignored.
    hub.emitToClients(QStringLiteral("room-info"));
    ASSERT_TRUE(waitUntil([&] { return log.lines().filter(kSetUpWebRtc).size() == 1; }, 15000)) << log.text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return log.lines().filter(kRoomInfoIgnored).size() == 1; })) << log.text().toStdString();
    const size_t connections = mediaRoom->reportsOfType(QStringLiteral("connection")).size();

    // Once more, with WebRTC set up.
    hub.emitToClients(QStringLiteral("room-info"));
    ASSERT_TRUE(waitUntil([&] { return log.lines().filter(kRoomInfoIgnored).size() == 2; })) << log.text().toStdString();
    spin(300);
    // One token request and no new room connection for all three "room-info" events.
    EXPECT_EQ(tokenRequests().size(), 1u);
    EXPECT_EQ(mediaRoom->reportsOfType(QStringLiteral("connection")).size(), connections);
    EXPECT_EQ(log.lines().filter(QStringLiteral("WebRtcDriver: Setting up WebRTC")).size(), 1);
    EXPECT_TRUE(log.linesContaining(kRequestOffer).isEmpty());
    EXPECT_TRUE(VisibleAlerts::all().empty());
    EXPECT_EQ(window.backRequests, 0);
    EXPECT_TRUE(driver->running());
}

// mediaRoomHandOver is called directly with the hub connection count, whether the driver joined
// before, and whether a WebSocket and a factory exist.
TEST(WebRtcDriverMediaRoomHandOverTest, FollowsTheHubHistoryAndTheMediaPath)
{
    using HandOver = WebRtcDriver::MediaRoomHandOver;
    struct Case {
        int64_t connectionCount;
        bool joinedBefore;
        bool webSocket;
        bool factory;
        HandOver expected;
    };
    const Case cases[] = {
        {1, true, false, false, HandOver::setUpWebRtc},      // the first "room-info"
        {1, true, true, true, HandOver::alreadySetUp},       // again on the same connection
        {1, true, false, true, HandOver::alreadySetUp},      // again while the stream is checked
        {2, false, true, true, HandOver::alreadySetUp},
        {2, true, true, true, HandOver::sendRequestOffer},   // rejoin with the signalling up
        {3, true, true, false, HandOver::sendRequestOffer},
        {2, true, false, false, HandOver::setUpWebRtc},      // hub reconnect in the lobby: nothing set up yet
        {2, true, false, true, HandOver::failure},           // WebRTC set up, but no WebSocket to ask on
    };
    for (const Case& c : cases) {
        // On a mismatch, the message prints the four inputs of the case.
        EXPECT_EQ(WebRtcDriver::mediaRoomHandOver(c.connectionCount, c.joinedBefore, c.webSocket, c.factory), c.expected)
            << c.connectionCount << c.joinedBefore << c.webSocket << c.factory;
    }
}

} // namespace
