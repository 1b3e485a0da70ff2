// The media-room client against the local media-room server: signalling over a real WebSocket,
// a real subscriber transport over 127.0.0.1, pings, names, leaving and every way a connection fails.
#include "platform/mediaroom/MediaRoom.h"

#include "mediaroom/LocalMediaRoomServer.h"
#include "support/EventLoopWait.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

using Kind = MediaRoomError::Kind;

// Counts how often a completion fires and keeps the error it was given. The tests check that calls
// equals 1, which shows that a completion fires exactly once.
struct Outcome {
    int calls = 0;
    std::optional<MediaRoomError> error;

    // The lambda captures this, so the Outcome must stay alive until the completion fires. Each
    // test keeps its Outcome on the stack until waitFor sees done().
    MediaRoomCompletion recorder()
    {
        return [this](const std::optional<MediaRoomError>& e) {
            ++calls;
            // Each call overwrites error, so only the last result remains; a duplicate call shows
            // up only in the calls count.
            error = e;
        };
    }
    bool done() const { return calls > 0; }
};

// Records every state change and every disconnect notice in order. Tests can then compare whole
// sequences, such as connecting followed by connected, and confirm that failed connects never
// arrive as disconnects.
class RecordingDelegate : public MediaRoomDelegate {
public:
    void roomDidChangeConnectionState(MediaRoom&, MediaRoomConnectionState state) override { states.push_back(state); }
    void roomDidDisconnect(MediaRoom&, const std::optional<MediaRoomError>& error) override { disconnects.push_back(error); }

    std::vector<MediaRoomConnectionState> states;
    std::vector<std::optional<MediaRoomError>> disconnects;
};

// Reads request.message.<kind> as an object. If either key is missing the result is an empty
// object, so a check fails instead of crashing.
QJsonObject messageOf(const QJsonObject& request, const char* kind)
{
    return request.value(QStringLiteral("message")).toObject().value(QLatin1String(kind)).toObject();
}

class MediaRoomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1"); }

    void SetUp() override
    {
        LocalMediaRoomServer::Options serverOptions;
        // With a 1 s ping interval, the ping tests see several pings within seconds. The 15 s ping
        // time-out keeps other tests alive on a slow machine.
        serverOptions.pingIntervalSeconds = 1;
        serverOptions.pingTimeoutSeconds = 15;
        ASSERT_TRUE(server.start(serverOptions)) << server.problem().toStdString();
        // The room sends auto_subscribe=0 in its connection query, which the first test checks.
        options.autoSubscribe = false;
        options.socketConnectTimeout = 10;
        options.primaryTransportConnectTimeout = 10;
        // Each test gets a new room bound to the shared delegate. Tests that recreate the room
        // keep the same delegate, so its vectors accumulate across loop cases.
        room = MediaRoom::create(delegate);
    }

    // mintToken is not const, which is why it is called through const_cast here. A non-default
    // secret, as in the "forged" case, yields a token the server answers with 401.
    QString token(const QString& secret = {}) const
    {
        return const_cast<LocalMediaRoomServer&>(server).mintToken(QStringLiteral("viewer-7"), QStringLiteral("from token"),
                                                                   QStringLiteral("room-7"), secret);
    }

    // Connects the room and waits for the outcome.
    Outcome connectRoom(const QString& accessToken, int timeoutMs = 15000)
    {
        Outcome outcome;
        room->connect(QUrl(server.roomUrl()), accessToken, options, outcome.recorder());
        // This uses EXPECT rather than ASSERT so the Outcome is still returned and the caller can
        // report the error itself.
        EXPECT_TRUE(waitFor([&] { return outcome.done(); }, timeoutMs));
        return outcome;
    }

    LocalMediaRoomServer server;
    MediaRoomConnectOptions options;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<MediaRoom> room;
};

TEST_F(MediaRoomTest, ConnectsAnswersTheSubscriberRenamesAndLeaves)
{
    // This covers the full normal path: connect, the answer and candidates to the server, a
    // rename, and a client leave.
    const Outcome connected = connectRoom(token());
    ASSERT_FALSE(connected.error) << connected.error->message.toStdString();
    EXPECT_EQ(room->connectionState(), MediaRoomConnectionState::connected);
    EXPECT_EQ(delegate->states, (std::vector{MediaRoomConnectionState::connecting, MediaRoomConnectionState::connected}));
    EXPECT_EQ(room->localParticipant().identity(), QStringLiteral("viewer-7"));
    EXPECT_FALSE(room->localParticipant().sid().isEmpty());

    const auto connection = server.waitForReport(QStringLiteral("connection"));
    ASSERT_TRUE(connection);
    // The comparison is exact equality on the object, so the reported query must hold exactly
    // these two keys and no others.
    EXPECT_EQ(connection->value(QStringLiteral("query")).toObject(),
              (QJsonObject{{QStringLiteral("auto_subscribe"), QStringLiteral("0")}, {QStringLiteral("protocol"), QStringLiteral("12")}}));
    // Our answer holds the data section: both of the server's channels open over it.
    EXPECT_TRUE(server.waitForReport(QStringLiteral("datachannel"), 2));
    const auto answer = server.waitForRequest(QStringLiteral("answer"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(messageOf(*answer, "answer").value(QStringLiteral("type")), QStringLiteral("answer"));
    EXPECT_EQ(messageOf(*answer, "answer").value(QStringLiteral("id")), 1);
    EXPECT_TRUE(messageOf(*answer, "answer").value(QStringLiteral("sdp")).toString().contains(QStringLiteral("m=application")));
    // Our candidates go to the subscriber transport, with their media section.
    const auto trickles = server.requestsOfKind(QStringLiteral("trickle"));
    ASSERT_FALSE(trickles.empty());
    // Every trickle must target SUBSCRIBER. candidateInit is JSON carried inside a string, so the
    // sdpMid key is matched as text.
    for (const QJsonObject& trickle : trickles) {
        EXPECT_EQ(messageOf(trickle, "trickle").value(QStringLiteral("target")), QStringLiteral("SUBSCRIBER"));
        EXPECT_TRUE(messageOf(trickle, "trickle").value(QStringLiteral("candidateInit")).toString().contains(QStringLiteral("\"sdpMid\"")));
    }

    Outcome named;
    // The non-ASCII character checks that the name travels to the server and back unchanged.
    room->localParticipant().setName(QStringLiteral("Ann \u00C5berg"), named.recorder());
    EXPECT_EQ(named.calls, 0); // asynchronous
    ASSERT_TRUE(waitFor([&] { return named.done(); }));
    EXPECT_FALSE(named.error);
    const auto rename = server.waitForRequest(QStringLiteral("updateMetadata"));
    ASSERT_TRUE(rename);
    EXPECT_EQ(messageOf(*rename, "updateMetadata").value(QStringLiteral("name")), QStringLiteral("Ann \u00C5berg"));
    // The local name takes the new value once the server confirms; a refusal keeps the name from
    // the token, as the next test shows.
    EXPECT_EQ(room->localParticipant().name(), QStringLiteral("Ann \u00C5berg"));

    Outcome left;
    // connectionState becomes disconnected immediately, while the leave request and the completion
    // arrive later through the event loop.
    room->disconnect(left.recorder());
    EXPECT_EQ(room->connectionState(), MediaRoomConnectionState::disconnected);
    const auto leave = server.waitForRequest(QStringLiteral("leave"));
    ASSERT_TRUE(leave);
    EXPECT_EQ(messageOf(*leave, "leave"), (QJsonObject{{QStringLiteral("reason"), QStringLiteral("CLIENT_INITIATED")}}));
    ASSERT_TRUE(waitFor([&] { return left.done(); }));
    EXPECT_FALSE(left.error);
    EXPECT_TRUE(server.waitForReport(QStringLiteral("disconnect")));
    // A leave started by the client produces exactly one disconnect notice, and it carries no
    // error.
    ASSERT_EQ(delegate->disconnects.size(), 1u);
    EXPECT_FALSE(delegate->disconnects[0]);
    // Disconnecting does not fire the connect completion a second time.
    EXPECT_EQ(connected.calls, 1);
}

TEST_F(MediaRoomTest, NameRequestEndsOnTheServersAnswer)
{
    struct Case {
        const char* name;
        const char* names; // how the server answers a new name
        double timeout;    // the room's connect time-out, which the name waits for at most
        QString requested;
        bool serverLeavesMeanwhile;
        std::optional<Kind> failure;
        const char* message;
        QString nameAfter;
    };
    const QString fromToken = QStringLiteral("from token");
    const QString ann = QStringLiteral("Ann \u00C5berg");
    // The refused and unanswered cases use a 3 s time-out so they finish quickly. In the last case
    // the name equals the one in the token: the request is still sent, and it ends without error
    // even though the server stays silent.
    const Case cases[] = {
        {"confirmed", "confirm", 10, ann, false, std::nullopt, "", ann},
        {"refused", "refuse", 3, ann, false, Kind::refused, "refused the name (reason 2): does not have permission", fromToken},
        {"unanswered", "silent", 3, ann, false, Kind::timeout, "did not answer the name within 3 s", fromToken},
        {"room left before the answer", "silent", 10, ann, true, Kind::left, "ended the session", fromToken},
        {"the name it carries already", "silent", 10, fromToken, false, std::nullopt, "", fromToken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name request waits at most for socketConnectTimeout. With 3 s, the unanswered case
        // fails with "within 3 s".
        options.socketConnectTimeout = c.timeout;
        server.setBehaviour({{QStringLiteral("names"), QLatin1String(c.names)}});
        // Each case builds a new room, because the previous case ended with a disconnect.
        room = MediaRoom::create(delegate);
        ASSERT_FALSE(connectRoom(token()).error);
        // The server keeps its requests across cases. Waiting for count + 1 picks out this case's
        // request and not an earlier one.
        const size_t requests = server.requestsOfKind(QStringLiteral("updateMetadata")).size();

        Outcome named;
        room->localParticipant().setName(c.requested, named.recorder());
        const auto sent = server.waitForRequest(QStringLiteral("updateMetadata"), requests + 1);
        ASSERT_TRUE(sent);
        EXPECT_EQ(messageOf(*sent, "updateMetadata").value(QStringLiteral("name")), c.requested);
        // The leave is sent only after confirming the name is still pending. This way the failure
        // comes from the leave and not from the time-out.
        if (c.serverLeavesMeanwhile) {
            EXPECT_EQ(named.calls, 0);
            server.sendLeave();
        }
        ASSERT_TRUE(waitFor([&] { return named.done(); }, 15000));
        if (c.failure) {
            ASSERT_TRUE(named.error);
            EXPECT_EQ(named.error->kind, *c.failure);
            EXPECT_TRUE(named.error->message.contains(QLatin1String(c.message))) << named.error->message.toStdString();
        } else {
            EXPECT_FALSE(named.error) << named.error->message.toStdString();
        }
        EXPECT_EQ(room->localParticipant().name(), c.nameAfter);
        // Once, also when a short time-out has passed after the answer.
        spinEventLoop(c.timeout < 10 ? static_cast<int>(c.timeout * 1000) + 300 : 300);
        EXPECT_EQ(named.calls, 1);
        room->disconnect();
    }
}

TEST_F(MediaRoomTest, PingsAtTheIntervalOfTheJoinResponse)
{
    // Answered pings keep a connection alive well past the ping time-out.
    server.setBehaviour({{QStringLiteral("pingTimeout"), 2}});
    // Here the server tells the room to use a 2 s ping time-out.
    ASSERT_FALSE(connectRoom(token()).error);
    // One legacy ping and one ping request a tick, every second as the server announced.
    ASSERT_TRUE(server.waitForRequest(QStringLiteral("pingReq"), 3, 8000));
    const auto pings = server.requestsOfKind(QStringLiteral("ping"));
    const auto requests = server.requestsOfKind(QStringLiteral("pingReq"));
    // At least two legacy pings must arrive alongside the ping requests.
    ASSERT_GE(pings.size(), 2u);
    // Paced by the announced interval, not sent in a burst (arrival times jitter on a busy machine).
    const double span = requests.back().value(QStringLiteral("at")).toDouble() - requests.front().value(QStringLiteral("at")).toDouble();
    EXPECT_GE(span / double(requests.size() - 1), 500) << requests.size() << " pings in " << span << " ms";
    EXPECT_FALSE(messageOf(requests.back(), "pingReq").value(QStringLiteral("timestamp")).toString().isEmpty());
    // A fourth request arrives well after the 2 s time-out would have ended an unanswered
    // connection, and the room is still connected.
    ASSERT_TRUE(server.waitForRequest(QStringLiteral("pingReq"), 4, 4000));
    EXPECT_EQ(room->connectionState(), MediaRoomConnectionState::connected);
    EXPECT_TRUE(delegate->disconnects.empty());
}

TEST_F(MediaRoomTest, UnansweredPingsEndTheConnection)
{
    // Pings are answered while the room connects, however long that takes on a busy machine.
    server.setBehaviour({{QStringLiteral("pingTimeout"), 2}});
    ASSERT_FALSE(connectRoom(token()).error);
    // From here on pings go unanswered. With the 2 s time-out, the room should give up within the
    // 8 s wait.
    server.answerPings(false);
    ASSERT_TRUE(waitFor([&] { return !delegate->disconnects.empty(); }, 8000));
    ASSERT_TRUE(delegate->disconnects[0]);
    // The connect has already completed, so the failure arrives only through the delegate, as
    // signalConnection with "pings" in the message.
    EXPECT_EQ(delegate->disconnects[0]->kind, Kind::signalConnection);
    EXPECT_TRUE(delegate->disconnects[0]->message.contains(QStringLiteral("pings"))) << delegate->disconnects[0]->message.toStdString();
    EXPECT_TRUE(server.waitForRequest(QStringLiteral("pingReq")));
    // The room still sends a leave when it gives up.
    EXPECT_TRUE(server.waitForRequest(QStringLiteral("leave")));
}

TEST_F(MediaRoomTest, FailedConnectionsEndOnceWithTheirReason)
{
    struct Case {
        const char* name;
        QJsonObject behaviour;
        bool forgedToken;
        Kind kind;
        const char* message;
    };
    // The 1 s time-outs below produce "within 1 s" in the messages. The refused case relies on the
    // forged secret, and its message contains the 401 status.
    const Case cases[] = {
        {"join never answered", {{QStringLiteral("join"), QStringLiteral("silent")}}, false, Kind::timeout, "did not answer the join within 1 s"},
        {"closed after the join", {{QStringLiteral("join"), QStringLiteral("close")}}, false, Kind::signalConnection, "closed the signalling"},
        {"transport never connects", {{QStringLiteral("transport"), QStringLiteral("never-connects")}}, false, Kind::timeout,
         "subscriber transport did not connect within 1 s"},
        {"token refused", {}, true, Kind::signalConnection, "401"},
    };
    // The same room is reused for every case, so each failed attempt must leave it disconnected
    // and able to connect again.
    options.socketConnectTimeout = 1;
    options.primaryTransportConnectTimeout = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Join and transport go back to answer and normal, which a previous case may have changed,
        // before this case's keys are applied.
        server.setBehaviour({{QStringLiteral("join"), QStringLiteral("answer")}, {QStringLiteral("transport"), QStringLiteral("normal")}});
        server.setBehaviour(c.behaviour);
        // The states are cleared so that back() shows this case's final state.
        delegate->states.clear();
        const QString accessToken = token(c.forgedToken ? QStringLiteral("forged") : QString());
        const Outcome outcome = connectRoom(accessToken, 8000);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind, c.kind);
        EXPECT_TRUE(outcome.error->message.contains(QLatin1String(c.message))) << outcome.error->message.toStdString();
        // The error message must never contain the access token, whichever way the attempt failed.
        EXPECT_FALSE(outcome.error->message.contains(accessToken));
        EXPECT_EQ(room->connectionState(), MediaRoomConnectionState::disconnected);
        EXPECT_EQ(delegate->states.back(), MediaRoomConnectionState::disconnected);
        // The loop spins 1.2 s, past the 1 s time-outs, so a second completion from a leftover
        // timer would be counted.
        spinEventLoop(1200);
        EXPECT_EQ(outcome.calls, 1);
        // A failed connect attempt ends only through its completion; the delegate receives no
        // disconnect notice.
        EXPECT_TRUE(delegate->disconnects.empty());
    }
    // A server that joined us hears that we leave.
    EXPECT_FALSE(server.requestsOfKind(QStringLiteral("leave")).empty());
}

TEST_F(MediaRoomTest, MessagesThatDoNotDecodeEndTheConnection)
{
    // Before the join: the attempt fails.
    server.setBehaviour({{QStringLiteral("join"), QStringLiteral("silent")}});
    Outcome outcome;
    room->connect(QUrl(server.roomUrl()), token(), options, outcome.recorder());
    ASSERT_TRUE(server.waitForReport(QStringLiteral("connection")));
    // These bytes are sent while the join is still unanswered, and the attempt fails with
    // badMessage.
    server.sendRaw(QByteArray::fromHex("0a7f0a01"));
    ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind, Kind::badMessage);

    // Once connected: the room disconnects and tells its delegate.
    server.setBehaviour({{QStringLiteral("join"), QStringLiteral("answer")}});
    ASSERT_FALSE(connectRoom(token()).error);
    // Once the room is connected, undecodable bytes end the connection through the delegate
    // instead of a completion.
    server.sendRaw(QByteArray::fromHex("ffff"));
    ASSERT_TRUE(waitFor([&] { return !delegate->disconnects.empty(); }));
    ASSERT_TRUE(delegate->disconnects[0]);
    EXPECT_EQ(delegate->disconnects[0]->kind, Kind::badMessage);
    EXPECT_EQ(room->connectionState(), MediaRoomConnectionState::disconnected);
}

TEST_F(MediaRoomTest, CandidateThatDoesNotDecodeEndsTheConnectionUnlessItIsTheLast)
{
    ASSERT_FALSE(connectRoom(token()).error);
    // An empty candidate marked final is accepted, and the room stays connected.
    server.sendRaw(server.encodeResponse(QJsonDocument::fromJson(R"({"trickle":{"candidateInit":"","target":"SUBSCRIBER","final":true}})").object()));
    spinEventLoop(300);
    EXPECT_EQ(room->connectionState(), MediaRoomConnectionState::connected);
    EXPECT_TRUE(delegate->disconnects.empty());

    // A candidate that has an sdpMid but no final flag and does not decode ends the connection
    // with badMessage.
    server.sendRaw(server.encodeResponse(QJsonDocument::fromJson(R"({"trickle":{"candidateInit":"{\"sdpMid\":\"0\"}","target":"SUBSCRIBER"}})").object()));
    ASSERT_TRUE(waitFor([&] { return !delegate->disconnects.empty(); }));
    ASSERT_TRUE(delegate->disconnects[0]);
    EXPECT_EQ(delegate->disconnects[0]->kind, Kind::badMessage);
}

TEST_F(MediaRoomTest, ServerLeaveDisconnectsTheRoom)
{
    ASSERT_FALSE(connectRoom(token()).error);
    server.sendLeave();
    ASSERT_TRUE(waitFor([&] { return !delegate->disconnects.empty(); }));
    ASSERT_TRUE(delegate->disconnects[0]);
    EXPECT_EQ(delegate->disconnects[0]->kind, Kind::left);
    EXPECT_EQ(room->connectionState(), MediaRoomConnectionState::disconnected);
    // Nothing reconnects on its own.
    spinEventLoop(1500);
    // After 1.5 s there is still only one connection report, which shows the room did not
    // reconnect.
    EXPECT_EQ(server.reportsOfType(QStringLiteral("connection")).size(), 1u);
}

TEST_F(MediaRoomTest, ConnectWhileConnectingOrConnectedJoinsOnce)
{
    Outcome first;
    Outcome second;
    room->connect(QUrl(server.roomUrl()), token(), options, first.recorder());
    // The second connect is issued while the first is still running. Both complete without error,
    // and the server sees only one connection (checked below).
    room->connect(QUrl(server.roomUrl()), token(), options, second.recorder());
    ASSERT_TRUE(waitFor([&] { return first.done() && second.done(); }, 15000));
    EXPECT_FALSE(first.error);
    EXPECT_FALSE(second.error);

    Outcome third;
    room->connect(QUrl(server.roomUrl()), token(), options, third.recorder());
    // Even on a room that is already connected, the completion is deferred and never runs inside
    // connect().
    EXPECT_EQ(third.calls, 0);
    ASSERT_TRUE(waitFor([&] { return third.done(); }));
    EXPECT_FALSE(third.error);
    spinEventLoop(200);
    EXPECT_EQ(server.reportsOfType(QStringLiteral("connection")).size(), 1u);
    // The three completions add up to 3, so each one fired exactly once.
    EXPECT_EQ(first.calls + second.calls + third.calls, 3);
}

TEST_F(MediaRoomTest, DisconnectDuringTheAttemptCancelsIt)
{
    server.setBehaviour({{QStringLiteral("join"), QStringLiteral("silent")}});
    Outcome outcome;
    room->connect(QUrl(server.roomUrl()), token(), options, outcome.recorder());
    ASSERT_TRUE(server.waitForReport(QStringLiteral("connection")));
    Outcome left;
    room->disconnect(left.recorder());
    // The pending connect completes as cancelled, and the disconnect completes without error.
    ASSERT_TRUE(waitFor([&] { return outcome.done() && left.done(); }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind, Kind::cancelled);
    EXPECT_FALSE(left.error);
    EXPECT_TRUE(server.waitForReport(QStringLiteral("disconnect")));
    // Not joined yet: there is nobody to leave.
    EXPECT_TRUE(server.requestsOfKind(QStringLiteral("leave")).empty());
}

TEST_F(MediaRoomTest, UnusableCallsFailWithoutReachingTheServer)
{
    struct Case {
        const char* name;
        QString url;
        QString token;
    };
    // Every case is rejected before any socket opens: plain ws to a non-loopback host, an https
    // address, an empty address, and an empty token. Each is reported as invalidUrl.
    const Case cases[] = {
        {"plain ws to a remote host", QStringLiteral("ws://rooms.example.com"), QStringLiteral("t")},
        {"not a WebSocket address", QStringLiteral("https://127.0.0.1:1"), QStringLiteral("t")},
        {"no address", QString(), QStringLiteral("t")},
        {"no token", QStringLiteral("ws://127.0.0.1:1"), QString()},
    };
    for (const Case& c : cases) {
        Outcome outcome;
        room->connect(QUrl(c.url), c.token, options, outcome.recorder());
        // The refusal is still delivered asynchronously.
        EXPECT_EQ(outcome.calls, 0) << c.name;
        ASSERT_TRUE(waitFor([&] { return outcome.done(); })) << c.name;
        ASSERT_TRUE(outcome.error) << c.name;
        EXPECT_EQ(outcome.error->kind, Kind::invalidUrl) << c.name;
        EXPECT_EQ(room->connectionState(), MediaRoomConnectionState::disconnected) << c.name;
    }
    Outcome named;
    room->localParticipant().setName(QStringLiteral("Ann"), named.recorder());
    ASSERT_TRUE(waitFor([&] { return named.done(); }));
    ASSERT_TRUE(named.error);
    // Renaming on a room that never connected fails with notConnected.
    EXPECT_EQ(named.error->kind, Kind::notConnected);
    spinEventLoop(100);
    // No case above reached the server.
    EXPECT_TRUE(server.reportsOfType(QStringLiteral("connection")).empty());
}

TEST_F(MediaRoomTest, ReleasingAConnectedRoomStillLeaves)
{
    ASSERT_FALSE(connectRoom(token()).error);
    // Releasing the test's reference to a connected room still sends a leave and closes the
    // socket.
    room.reset();
    EXPECT_TRUE(server.waitForRequest(QStringLiteral("leave")));
    EXPECT_TRUE(server.waitForReport(QStringLiteral("disconnect")));
}

} // namespace
