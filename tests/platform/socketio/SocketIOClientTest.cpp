/*
 * Runs the Socket.IO client against a local hub in the same process, which records connections,
 * events, acks and disconnects as reports the tests wait on. The fixture starts the hub and builds
 * clients with short reconnect waits. connectedClient waits until both the client and the hub see
 * a connection and counts connect events in the fixture. Tests then make the hub send events, drop
 * or kick connections, stop and restart, or send malformed frames, and check what reached handlers
 * and the hub.
 */
#include "platform/socketio/SocketIOClient.h"

#include "socketio/LocalSocketIOHub.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

const QString kPath = QStringLiteral("/clients/socketio/hubs/room_hub");

QJsonArray jsonArray(const char* text)
{
    // Invalid text gives an empty array, so a malformed literal would compare equal to [].
    return QJsonDocument::fromJson(text).array();
}

class SocketIOClientTest : public ::testing::Test {
protected:
    void startHub(const LocalSocketIOHub::Options& options = {})
    {
        ASSERT_TRUE(hub.start(options)) << hub.problem().toStdString();
    }

    std::unique_ptr<SocketIOClient> makeClient(int reconnectWaitMs = 50)
    {
        SocketIOClientOptions options;
        options.path = kPath;
        options.reconnectWaitMs = reconnectWaitMs;
        // The wait cap is four times the first wait, 50 ms up to 200 ms by default, which keeps
        // reconnect tests short.
        options.reconnectWaitMaxMs = 4 * reconnectWaitMs;
        return std::make_unique<SocketIOClient>(QUrl(hub.baseUrl()), options);
    }

    // A client that has connected once, with its connect count.
    std::unique_ptr<SocketIOClient> connectedClient()
    {
        auto client = makeClient();
        // The handler is added before connect() so the first connection counts. connects then
        // counts reconnections too.
        client->on(SocketIOClient::ClientEvent::connect, [this] { ++connects; });
        client->connect();
        EXPECT_TRUE(LocalSocketIOHub::waitUntil([&] { return client->isConnected(); }));
        // Waiting for the hub's report as well as the client's state keeps tests from emitting
        // before the hub has the connection.
        EXPECT_TRUE(hub.waitForReport(QStringLiteral("connection")));
        return client;
    }

    LocalSocketIOHub hub;
    int connects = 0;
};

TEST_F(SocketIOClientTest, EmittedItemsArriveExactly)
{
    startHub();
    auto client = connectedClient();
    const char* payloads[] = {
        R"([{"display_name":"Ann","room_id":"r1","teamId":"t1","reconnect":false,"pubId":42}])",
        R"([{}])",
        R"([{"nested":{"list":[1,2.5,"x",null,true]}},"text",3,false,null])",
        R"(["ünïcödé / \"quoted\""])",
    };
    size_t count = 0;
    // Nested values, null, booleans, non-ASCII text and escaped quotes must all come back
    // unchanged, compared as JSON arrays.
    for (const char* payload : payloads) {
        client->emitEvent(QStringLiteral("join-room"), jsonArray(payload));
        const auto event = hub.waitForEvent(QStringLiteral("join-room"), ++count);
        ASSERT_TRUE(event) << payload;
        EXPECT_EQ(event->value(QStringLiteral("args")).toArray(), jsonArray(payload)) << payload;
        // A plain emit is expected not to ask for an ack.
        EXPECT_FALSE(event->value(QStringLiteral("wantsAck")).toBool()) << payload;
    }
}

TEST_F(SocketIOClientTest, ServerEventsReachTheirHandlersAndAcksGoBack)
{
    startHub();
    auto client = connectedClient();
    std::vector<std::pair<QString, QJsonArray>> received;
    std::vector<bool> ackExpected;
    for (const char* name : {"join-success", "kick"}) {
        client->on(QString::fromLatin1(name), [&, name](const QJsonArray& items, const SocketIOAck& ack) {
            received.emplace_back(QString::fromLatin1(name), items);
            ackExpected.push_back(ack.expected());
            // The second ack call must be ignored: the hub should record exactly one ack report,
            // carrying only the first answer.
            ack({QJsonObject{{QStringLiteral("status"), QStringLiteral("received")}}});
            ack({QStringLiteral("second answer is not sent")});
        });
    }

    // The third argument is the ack tag, which the hub reports back with the answer. kick is sent
    // without one and reaches its handler with ack.expected() false.
    hub.emitToClients(QStringLiteral("join-success"), jsonArray(R"([{"room":"r1"},7])"), QStringLiteral("a1"));
    const auto ack = hub.waitForReport(QStringLiteral("ack"));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->value(QStringLiteral("tag")).toString(), QStringLiteral("a1"));
    EXPECT_EQ(ack->value(QStringLiteral("args")).toArray(), jsonArray(R"([{"status":"received"}])"));

    hub.emitToClients(QStringLiteral("kick"));
    // An event with no handler is dropped without disturbing later ones.
    hub.emitToClients(QStringLiteral("not-handled"), {1});
    ASSERT_TRUE(LocalSocketIOHub::waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], std::make_pair(QStringLiteral("join-success"), jsonArray(R"([{"room":"r1"},7])")));
    EXPECT_EQ(received[1], std::make_pair(QStringLiteral("kick"), QJsonArray()));
    EXPECT_EQ(ackExpected, (std::vector<bool>{true, false}));
    EXPECT_EQ(hub.reportsOfType(QStringLiteral("ack")).size(), 1u);
}

TEST_F(SocketIOClientTest, ClientAsksForAnAcknowledgement)
{
    startHub();
    auto client = connectedClient();
    std::optional<QJsonArray> answer;
    // The callback runs once the hub answers. The hub addresses the answer using the client id it
    // recorded with the event.
    client->emitWithAck(QStringLiteral("question"), {QStringLiteral("q")}, [&](const QJsonArray& items) { answer = items; });
    const auto event = hub.waitForEvent(QStringLiteral("question"));
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->value(QStringLiteral("wantsAck")).toBool());
    hub.answer(event->value(QStringLiteral("client")).toString(), jsonArray(R"([{"ok":true},"yes"])"));
    ASSERT_TRUE(LocalSocketIOHub::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, jsonArray(R"([{"ok":true},"yes"])"));
}

TEST_F(SocketIOClientTest, ConnectionOutlivesManyPingIntervals)
{
    LocalSocketIOHub::Options options;
    options.pingIntervalMs = 100;
    options.pingTimeoutMs = 1000;
    startHub(options);
    auto client = connectedClient();
    // A predicate that is never true makes this a plain 1.2 s wait, twelve ping intervals. The
    // connection must stay up through it without reconnecting.
    LocalSocketIOHub::waitUntil([] { return false; }, 1200);
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(hub.reportsOfType(QStringLiteral("connection")).size(), 1u);
    EXPECT_TRUE(hub.reportsOfType(QStringLiteral("disconnect")).empty());
    client->emitEvent(QStringLiteral("still-here"), {1});
    EXPECT_TRUE(hub.waitForEvent(QStringLiteral("still-here")));
}

TEST_F(SocketIOClientTest, RemovingHandlers)
{
    startHub();
    auto client = connectedClient();
    int events = 0;
    int reconnectAttempts = 0;
    client->on(QStringLiteral("room-info"), [&](const QJsonArray&, const SocketIOAck&) { ++events; });
    client->on(SocketIOClient::ClientEvent::reconnectAttempt, [&] { ++reconnectAttempts; });

    // Removing one client event's handlers leaves the others.
    client->off(SocketIOClient::ClientEvent::reconnectAttempt);
    // Dropping the connection forces a reconnect. The removed reconnectAttempt handler must not
    // fire, and connects reaching 2 shows the connect handler survived.
    hub.dropConnections();
    ASSERT_TRUE(LocalSocketIOHub::waitUntil([&] { return connects == 2; }));
    EXPECT_EQ(reconnectAttempts, 0);
    hub.emitToClients(QStringLiteral("room-info"));
    ASSERT_TRUE(LocalSocketIOHub::waitUntil([&] { return events == 1; }));

    // Removing one server event's handlers leaves the others.
    int kicks = 0;
    client->on(QStringLiteral("kick"), [&](const QJsonArray&, const SocketIOAck&) { ++kicks; });
    // The kick emitted after room-info reaching its handler shows room-info arrived first and was
    // ignored.
    client->off(QStringLiteral("room-info"));
    hub.emitToClients(QStringLiteral("room-info"));
    hub.emitToClients(QStringLiteral("kick"));
    ASSERT_TRUE(LocalSocketIOHub::waitUntil([&] { return kicks == 1; }));
    EXPECT_EQ(events, 1);

    // removeAllHandlers also drops the fixture's connect handler, so connects stays at 2. The
    // hub's third connection report and a 200 ms pause show the client reconnected and ran no
    // handler.
    client->removeAllHandlers();
    hub.emitToClients(QStringLiteral("kick"));
    hub.dropConnections();
    ASSERT_TRUE(hub.waitForReport(QStringLiteral("connection"), 3));
    ASSERT_TRUE(LocalSocketIOHub::waitUntil([&] { return client->isConnected(); }));
    LocalSocketIOHub::waitUntil([] { return false; }, 200);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(kicks, 1);
    EXPECT_EQ(connects, 2);
}

TEST_F(SocketIOClientTest, ReconnectsAfterTheHubComesBack)
{
    startHub();
    auto client = connectedClient();
    int attempts = 0;
    client->on(SocketIOClient::ClientEvent::reconnectAttempt, [&] { ++attempts; });
    client->emitEvent(QStringLiteral("before"), {1});
    ASSERT_TRUE(hub.waitForEvent(QStringLiteral("before")));

    hub.stop();
    // Three or more attempts while the hub is down show the client keeps retrying.
    ASSERT_TRUE(LocalSocketIOHub::waitUntil([&] { return attempts >= 3; }));
    EXPECT_FALSE(client->isConnected());
    // What is said while away is not delivered later, on another connection.
    client->emitEvent(QStringLiteral("while-away"), {2});

    ASSERT_TRUE(hub.restart()) << hub.problem().toStdString();
    // connects reaching 2 shows the reconnect. The hub must then hold 'after' but no 'while-away'.
    ASSERT_TRUE(LocalSocketIOHub::waitUntil([&] { return connects == 2; }));
    EXPECT_TRUE(client->isConnected());
    client->emitEvent(QStringLiteral("after"), {3});
    const auto event = hub.waitForEvent(QStringLiteral("after"));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->value(QStringLiteral("args")).toArray(), QJsonArray{3});
    EXPECT_TRUE(hub.eventsNamed(QStringLiteral("while-away")).empty());
}

TEST_F(SocketIOClientTest, FirstConnectionToAMissingHubKeepsTrying)
{
    startHub();
    const QString url = hub.baseUrl();
    hub.stop();
    auto client = makeClient();
    int attempts = 0;
    client->on(SocketIOClient::ClientEvent::reconnectAttempt, [&] { ++attempts; });
    client->on(SocketIOClient::ClientEvent::connect, [this] { ++connects; });
    client->connect();
    // Attempts are counted even though no connection has ever succeeded, and the client connects
    // once the hub returns.
    ASSERT_TRUE(LocalSocketIOHub::waitUntil([&] { return attempts >= 2; }));
    ASSERT_TRUE(hub.restart()) << hub.problem().toStdString();
    EXPECT_TRUE(LocalSocketIOHub::waitUntil([&] { return connects == 1; }));
}

TEST_F(SocketIOClientTest, BadFramesAreDroppedAndTheConnectionStays)
{
    startHub();
    auto client = connectedClient();
    int events = 0;
    client->on(QStringLiteral("room-info"), [&](const QJsonArray&, const SocketIOAck&) { ++events; });
    // Each frame is empty, malformed, unsupported or for another namespace. The client is expected
    // to ignore them all, keep the same connection and still handle a good event afterwards.
    hub.sendRawFrames({QStringLiteral(""), QStringLiteral("9garbage"), QStringLiteral("0{\"sid\":\"again\"}"),
                       QStringLiteral("42[not json"), QStringLiteral("42[]"), QStringLiteral("42[5]"),
                       QStringLiteral("42{\"a\":1}"), QStringLiteral("43[]"), QStringLiteral("4399[\"unknown ack\"]"),
                       QStringLiteral("42/other,[\"room-info\"]"), QStringLiteral("47"), QStringLiteral("451-[\"room-info\",{\"_placeholder\":true,\"num\":0}]"),
                       QStringLiteral("4")});
    hub.sendRawFrames({QStringLiteral("binary")}, true);
    hub.emitToClients(QStringLiteral("room-info"));
    ASSERT_TRUE(LocalSocketIOHub::waitUntil([&] { return events == 1; }));
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(connects, 1);
}

TEST_F(SocketIOClientTest, KickedByTheHubStaysDisconnected)
{
    startHub();
    auto client = connectedClient();
    int attempts = 0;
    client->on(SocketIOClient::ClientEvent::reconnectAttempt, [&] { ++attempts; });
    // A kick from the hub should leave the client disconnected for good, with no reconnect attempt
    // during a 300 ms pause.
    hub.kickClients();
    ASSERT_TRUE(LocalSocketIOHub::waitUntil([&] { return client->state() == SocketIOClient::State::disconnected; }));
    LocalSocketIOHub::waitUntil([] { return false; }, 300);
    EXPECT_EQ(attempts, 0);
    EXPECT_EQ(connects, 1);

    // An explicit connect starts afresh.
    client->connect();
    EXPECT_TRUE(LocalSocketIOHub::waitUntil([&] { return connects == 2; }));
}

TEST_F(SocketIOClientTest, DisconnectLeavesTheNamespaceAfterWhatWasEmitted)
{
    startHub();
    // One pass keeps the client and one destroys it right after disconnect. Both must still
    // deliver the queued exit event before leaving the namespace.
    for (const bool destroyAtOnce : {false, true}) {
        hub.clearReports();
        auto client = connectedClient();
        int attempts = 0;
        client->on(SocketIOClient::ClientEvent::reconnectAttempt, [&] { ++attempts; });
        client->emitEvent(QStringLiteral("exit"), QJsonArray{QJsonObject()});
        client->disconnect();
        EXPECT_EQ(client->state(), SocketIOClient::State::disconnected);
        // The client may be gone before anything reached the wire.
        if (destroyAtOnce)
            client.reset();

        const auto disconnect = hub.waitForReport(QStringLiteral("disconnect"));
        ASSERT_TRUE(disconnect) << destroyAtOnce;
        // The hub must see a namespace disconnect sent by the client, and attempts staying at 0
        // shows disconnect() started no reconnect.
        EXPECT_EQ(disconnect->value(QStringLiteral("reason")).toString(), QStringLiteral("client namespace disconnect"))
            << destroyAtOnce;
        const auto exits = hub.eventsNamed(QStringLiteral("exit"));
        ASSERT_EQ(exits.size(), 1u) << destroyAtOnce;
        EXPECT_EQ(exits[0].value(QStringLiteral("args")).toArray(), QJsonArray{QJsonObject()});
        EXPECT_EQ(attempts, 0);
        if (client) {
            EXPECT_EQ(client->state(), SocketIOClient::State::disconnected);
        }
    }
}

TEST_F(SocketIOClientTest, HandlerMayDestroyTheClient)
{
    startHub();
    auto client = connectedClient();
    int later = 0;
    // The first kick handler destroys the client inside its own dispatch. The second handler,
    // added after it, must then not run.
    client->on(QStringLiteral("kick"), [&](const QJsonArray&, const SocketIOAck&) {
        client->removeAllHandlers();
        client.reset();
    });
    client->on(QStringLiteral("kick"), [&](const QJsonArray&, const SocketIOAck&) { ++later; });
    hub.emitToClients(QStringLiteral("kick"));
    ASSERT_TRUE(LocalSocketIOHub::waitUntil([&] { return !client; }));
    // The 100 ms pause leaves time for any further dispatch before later is checked.
    LocalSocketIOHub::waitUntil([] { return false; }, 100);
    EXPECT_EQ(later, 0);
}

} // namespace
