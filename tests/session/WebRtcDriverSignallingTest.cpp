// The signalling over a real local WebSocket: what the driver does with each received text and
// event, the answer to an offer with its candidates, own candidates, restarts and late results.
#include "MediaDriverFixture.h"
#include "ScriptedSignallingServer.h"
#include "platform/rtc/RtcTestOffers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <deque>

namespace {

using namespace SessionBackend;
using Event = SignallingSocketEvent;

// Returns an empty object when the data is not JSON or not a JSON object, so such frames never
// match a command in sent().
QJsonObject parse(const QByteArray& data)
{
    return QJsonDocument::fromJson(data).object();
}

// Builds one compact offer text with a fixed peer_id of 3 and code 0, and the SDP from
// staticTestOffer(); the type parameter lets a case send an SDP of another type, such as
// "pranswer", to reach the offer parse error.
QString offerText(int id, const QJsonArray& candidates, const QString& type = QStringLiteral("offer"))
{
    const QJsonObject offer{{QStringLiteral("command"), QStringLiteral("offer")},
                            {QStringLiteral("id"), id},
                            {QStringLiteral("peer_id"), 3},
                            {QStringLiteral("code"), 0},
                            {QStringLiteral("sdp"), QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("sdp"), staticTestOffer()}}},
                            {QStringLiteral("candidates"), candidates}};
    return QString::fromUtf8(QJsonDocument(offer).toJson(QJsonDocument::Compact));
}

// The sdpMid is the index as text: index 1 gives sdpMid "1", with sdpMLineIndex 1.
QJsonObject candidate(const QString& line, int index)
{
    return {{QStringLiteral("candidate"), line}, {QStringLiteral("sdpMLineIndex"), index}, {QStringLiteral("sdpMid"), QString::number(index)}};
}

class WebRtcDriverSignallingTest : public MediaDriverFixture {
protected:
    // A driver whose WebSocket 1 has connected and asked for an offer.
    void connect(const QJsonObject& roomJson = room())
    {
        // The same server stays listening across calls, because the force-TCP test calls connect()
        // once per pass with one ScriptedSignallingServer.
        if (!signalling.isListening()) {
            ASSERT_TRUE(signalling.listen());
        }
        // The second argument is 0 here; the stream-check tests pass 3 to get three not-running
        // answers before the stream runs.
        startWebRtc(signalling.url(), 0, roomJson);
        // The first binary frame the driver sends is its request_offer, so any received frame
        // means WebSocket 1 has connected and asked for an offer.
        ASSERT_TRUE(waitUntil([&] { return !signalling.binary.isEmpty(); }));
        ASSERT_EQ(probe().webSocketId(), 1);
        ASSERT_EQ(probe().peerConnectionId(), 1);
    }

    // Scans every binary frame the driver has sent so far, in arrival order, and keeps the ones
    // whose "command" member equals the given command.
    std::vector<QJsonObject> sent(const QString& command) const
    {
        std::vector<QJsonObject> out;
        for (const QByteArray& data : signalling.binary) {
            const QJsonObject object = parse(data);
            if (object.value(QStringLiteral("command")).toString() == command)
                out.push_back(object);
        }
        return out;
    }

    // binary collects the driver's binary frames; texts, connections and client() describe what
    // the server has seen.
    ScriptedSignallingServer signalling;
};

// lines are log fragments expected exactly once; a "%1" in them is filled with the WebSocket id
// current when the case runs.
struct TextCase {
    const char* name;
    QString text;
    QStringList lines;
    // Whether the text must make the driver replace its WebSocket.
    bool restarts;
};

TEST_F(WebRtcDriverSignallingTest, ReceivedTextsAreLoggedIgnoredOrRestartTheWebSocket)
{
    connect();
    // The "%1" is filled per case because each restarting case raises the WebSocket id for the
    // cases after it.
    const QString prefix = QStringLiteral("WebRtcDriver: Web socket %1: ");
    // The five cases that keep WebSocket 1 come first; the three that restart follow, each running
    // on the WebSocket the previous restart opened.
    const std::vector<TextCase> cases = {
        {"answer", R"({"command":"answer"})", {QStringLiteral("Got command \"answer\"")}, false},
        {"notification", R"({"command":"notification","text":"hi"})", {QStringLiteral("Got command \"notification\"")}, false},
        {"candidate", R"({"command":"candidate"})", {QStringLiteral("Got command \"candidate\"")}, false},
        {"offer without members", R"({"command":"offer"})", {QStringLiteral("Got command \"offer\""), QStringLiteral("ERROR: ") + prefix + QStringLiteral("Could not parse offer")}, false},
        {"offer of another type", offerText(4, {}, QStringLiteral("pranswer")), {QStringLiteral("ERROR: ") + prefix + QStringLiteral("Could not parse offer")}, false},
        {"unknown command", R"({"command":"bye"})", {QStringLiteral("ERROR: ") + prefix + QStringLiteral("Could not parse command")}, true},
        {"no command", R"({"id":3})", {QStringLiteral("ERROR: ") + prefix + QStringLiteral("Could not parse command")}, true},
        {"not JSON", QStringLiteral("hello"), {QStringLiteral("ERROR: ") + prefix + QStringLiteral("Could not parse command")}, true},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Read again on every pass, since a restart in the previous case gives a new id, e.g. 1
        // becomes 2.
        const int64_t webSocketId = probe().webSocketId();
        ASSERT_NE(webSocketId, 0);
        SessionLogTail log;
        signalling.sendText(c.text);
        // Waiting for the "Received text" line, then spinning 50 ms, gives the lines that follow
        // it time to be logged before they are counted.
        ASSERT_TRUE(waitUntil([&] { return !log.linesContaining(QStringLiteral("Received text")).isEmpty(); }));
        spin(50);
        EXPECT_EQ(log.linesContaining(prefix.arg(webSocketId) + QStringLiteral("Received text")).size(), 1);
        // The received text must never appear in the log, only the fact that text arrived.
        EXPECT_FALSE(log.text().contains(c.text)) << "the text itself is not logged";
        for (const QString& line : c.lines)
            EXPECT_EQ(log.linesContaining(line.contains(QStringLiteral("%1")) ? line.arg(webSocketId) : line).size(), 1) << line.toStdString();
        // None of these texts is an accepted offer, so no remote offer id is ever recorded.
        EXPECT_EQ(probe().remoteOfferId(), std::nullopt);
        if (c.restarts) {
            EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Scheduling web socket restart")).size(), 1);
            // A restart is complete once a peer connection exists again and the WebSocket id is
            // exactly one higher.
            ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() != 0 && probe().webSocketId() == webSocketId + 1; }));
            // Every WebSocket in this test connects to the same server, so its connection count
            // matches the id: after the first restart, WebSocket 2 and two connections.
            ASSERT_TRUE(waitUntil([&] { return signalling.client() && signalling.connections == webSocketId + 1; }));
        } else {
            EXPECT_TRUE(log.linesContaining(QStringLiteral("Scheduling web socket restart")).isEmpty());
            // Ignored or logged texts keep the same WebSocket.
            EXPECT_EQ(probe().webSocketId(), webSocketId);
        }
    }
}

// Binary frames from the server are only counted by size, never parsed, even when they look like
// JSON.
TEST_F(WebRtcDriverSignallingTest, BinaryFramesAreCountedNotDecoded)
{
    connect();
    SessionLogTail log;
    signalling.sendBinary(QByteArray(1, 'x'));
    // Seven bytes of text, so the second log line reads "7 bytes" while a single byte reads "1
    // byte".
    signalling.sendBinary(R"({"cmd"})");
    ASSERT_TRUE(waitUntil([&] { return log.linesContaining(QStringLiteral("Received data")).size() == 2; }));
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Web socket 1: Received data (1 byte)")).size(), 1);
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Web socket 1: Received data (7 bytes)")).size(), 1);
    // Neither frame causes a restart.
    EXPECT_EQ(probe().webSocketId(), 1);
}

struct EventCase {
    const char* name;
    Event event;
    // An empty line means the event must log nothing at all, which is checked below for pong and
    // ping.
    QString line;
    // Whether the event aborts the WebSocket and schedules a restart.
    bool aborts;
};

// Events are fed straight into the driver's socket handler through the probe rather than produced
// over the network.
TEST_F(WebRtcDriverSignallingTest, ClientEventsAreLoggedAndFailuresRestart)
{
    connect();
    const std::vector<EventCase> cases = {
        {"pong", Event::of(Event::Kind::pong), {}, false},
        {"ping", Event::of(Event::Kind::ping), {}, false},
        {"viable", Event::changed(Event::Kind::viabilityChanged, true), QStringLiteral("[INFO] WebRtcDriver: Web socket %1: Viability changed to \"true\""), false},
        {"reconnect", Event::changed(Event::Kind::reconnectSuggested, false), QStringLiteral("WebRtcDriver: Web socket %1: Reconnect-suggested changed to \"false\""), false},
        {"disconnected", Event::disconnected(QStringLiteral("going away"), 1001), QStringLiteral("WARNING: WebSocket %1: Disconnected (code 1001): going away"), false},
        {"error", Event::failure(QStringLiteral("boom")), QStringLiteral("WebRtcDriver: Web socket %1: Error: boom"), true},
        {"unknown error", Event::failure(std::nullopt), QStringLiteral("WebRtcDriver: Web socket %1: Unknown error"), true},
        {"cancelled", Event::of(Event::Kind::cancelled), QStringLiteral("WebRtcDriver: Web socket %1: Cancelled"), true},
        {"peer closed", Event::of(Event::Kind::peerClosed), QStringLiteral("WebRtcDriver: Web socket %1: Peer closed"), true},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An aborting case leaves both ids at 0 until its restart finishes, so each case first
        // waits for a peer connection to exist again.
        ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() != 0; }));
        const int64_t webSocketId = probe().webSocketId();
        const int64_t peerConnectionId = probe().peerConnectionId();
        SessionLogTail log;
        probe().socketEvent(c.event);
        if (!c.line.isEmpty()) {
            EXPECT_EQ(log.linesContaining(c.line.arg(webSocketId)).size(), 1);
        }
        // On abort, both ids drop to 0 at once with a restart pending; the restart then brings
        // both ids back, each one higher than before.
        if (c.aborts) {
            EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR: WebSocket %1: Aborted \u2014 scheduling restart").arg(webSocketId)).size(), 1);
            EXPECT_EQ(probe().webSocketId(), 0);
            EXPECT_EQ(probe().peerConnectionId(), 0);
            EXPECT_TRUE(probe().restartPending());
            ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() == peerConnectionId + 1; }));
            EXPECT_EQ(probe().webSocketId(), webSocketId + 1);
        } else {
            EXPECT_EQ(probe().webSocketId(), webSocketId);
            EXPECT_EQ(probe().peerConnectionId(), peerConnectionId);
            EXPECT_FALSE(probe().restartPending());
            if (c.line.isEmpty()) {
                EXPECT_TRUE(log.lines().isEmpty()) << log.text().toStdString();
            }
        }
    }
}

// Events whose source is a QWebSocket other than the driver's current one are ignored, even a
// failure that would otherwise abort.
TEST_F(WebRtcDriverSignallingTest, EventsOfAnotherClientAreDropped)
{
    connect();
    QWebSocket other;
    SessionLogTail log;
    probe().foreignSocketEvent(Event::failure(QStringLiteral("boom")), &other);
    probe().foreignSocketEvent(Event::textMessage(QStringLiteral("hello")), &other);
    // Neither the failure nor the text leaves any log line.
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(probe().webSocketId(), 1);
}

// A close frame from the server only logs a warning, while a connection dropped without a close
// frame aborts and restarts.
TEST_F(WebRtcDriverSignallingTest, ServerCloseOnlyWarnsWhileALostConnectionRestarts)
{
    connect();
    SessionLogTail log;
    signalling.closeWith(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("maintenance"));
    ASSERT_TRUE(waitUntil([&] { return !log.linesContaining(QStringLiteral("Disconnected")).isEmpty(); }));
    // Three restart delays, converted to milliseconds, are long enough for any restart to have
    // happened.
    spin(3 * 1000 * kRestartDelay);
    EXPECT_EQ(log.linesContaining(QStringLiteral("WARNING: WebSocket 1: Disconnected (code 1001): maintenance")).size(), 1);
    EXPECT_EQ(probe().webSocketId(), 1);
    EXPECT_EQ(probe().peerConnectionId(), 1);

    // The close left the driver on a dead WebSocket; after a restart, a connection lost without a
    // close frame is the peer closing it.
    probe().scheduleWebSocketRestart();
    // The forced restart is complete once peer connection 2 exists and the server has seen a
    // second connection.
    ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() == 2 && signalling.connections == 2; }));
    SessionLogTail lost;
    // Drops the TCP connection without a close frame, which the driver treats as the peer closing
    // and answers with a restart.
    signalling.abortClient();
    ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() == 3; }));
    // The abort names WebSocket 2, and the restart opens WebSocket 3 with peer connection 3.
    EXPECT_EQ(lost.linesContaining(QStringLiteral("ERROR: WebSocket 2: Aborted \u2014 scheduling restart")).size(), 1);
    EXPECT_EQ(probe().webSocketId(), 3);
}

TEST_F(WebRtcDriverSignallingTest, OfferIsAnsweredAfterItsCandidatesAndOwnCandidatesCarryItsId)
{
    connect();
    SessionLogTail log;
    // The third entry has no candidate text, so the driver must skip it; only the first two are
    // added.
    const QJsonArray offered{candidate(QStringLiteral("candidate:1 1 UDP 2122252543 127.0.0.1 40001 typ host"), 0),
                             candidate(QStringLiteral("candidate:2 1 UDP 2122252543 127.0.0.1 40002 typ host"), 1),
                             QJsonObject{{QStringLiteral("sdpMLineIndex"), 0}}};
    signalling.sendText(offerText(7, offered));
    // Both the answer and at least one of the driver's own candidates must reach the server before
    // the checks start.
    ASSERT_TRUE(waitUntil([&] { return !sent(QStringLiteral("answer")).empty(); }));
    ASSERT_TRUE(waitUntil([&] { return !sent(QStringLiteral("candidate")).empty(); }));

    const QJsonObject answer = sent(QStringLiteral("answer")).front();
    EXPECT_EQ(answer.value(QStringLiteral("id")).toInt(), 7);
    // Only "command", "id" and "sdp": the answer carries no other members.
    EXPECT_EQ(answer.size(), 3);
    const QJsonObject sdp = answer.value(QStringLiteral("sdp")).toObject();
    EXPECT_EQ(sdp.value(QStringLiteral("type")).toString(), QStringLiteral("answer"));
    const QString text = sdp.value(QStringLiteral("sdp")).toString();
    // The answer SDP has the stereo Opus format line, and the plain line ending in CRLF is gone,
    // so it was rewritten rather than extended.
    EXPECT_TRUE(text.contains(WebRtcDriver::kOpusStereoFormatLine)) << text.toStdString();
    EXPECT_FALSE(text.contains(WebRtcDriver::kOpusFormatLine + QStringLiteral("\r\n")));
    // The description set locally on the peer connection is the rewritten one, not the one first
    // generated.
    ASSERT_TRUE(probe().peerConnection()->localDescription());
    EXPECT_TRUE(probe().peerConnection()->localDescription()->sdp.contains(WebRtcDriver::kOpusStereoFormatLine))
        << "the rewritten answer is the one set";

    const QStringList lines = log.lines();
    // Gives the position of the first log line containing the fragment.
    const auto indexOf = [&](const QString& part) { return lines.indexOf(lines.filter(part).value(0)); };
    // Each step must be logged before the next: the remote description is set, the answer is made
    // and set, offered candidates are added, and only then is the answer sent.
    const QStringList chain = {
        QStringLiteral("WebRtcDriver: Web socket 1: Got command \"offer\""),
        QStringLiteral("WebRtcDriver: Web socket 1: Got offer"),
        QStringLiteral("WebRtcDriver: Peer connection 1: Setting remote session description"),
        QStringLiteral("WebRtcDriver: Peer connection 1: Making answer"),
        QStringLiteral("WebRtcDriver: Peer connection 1: Setting local session description"),
        QStringLiteral("WebRtcDriver: Peer connection 1: Local session description set successfully"),
        QStringLiteral("WebRtcDriver: Peer connection 1: Handling answer local session description"),
        QStringLiteral("WebRtcDriver: Peer connection 1: Skipping an offered ICE candidate without candidate text"),
        QStringLiteral("WebRtcDriver: Peer connection 1: Adding ICE candidate"),
        QStringLiteral("WebRtcDriver: Web socket 1: Sending answer"),
    };
    for (qsizetype i = 1; i < chain.size(); ++i)
        EXPECT_LT(indexOf(chain[i - 1]), indexOf(chain[i])) << chain[i].toStdString();
    EXPECT_EQ(log.linesContaining(QStringLiteral("Adding ICE candidate")).size(), 2);
    // The chain only checks the first "Adding ICE candidate" line; the last one must also come
    // before the answer is sent.
    EXPECT_LT(lines.lastIndexOf(lines.filter(QStringLiteral("Adding ICE candidate")).last()), indexOf(QStringLiteral("Sending answer")));
    // Adding a candidate completes asynchronously, so both successes are awaited separately.
    ASSERT_TRUE(waitUntil([&] { return log.linesContaining(QStringLiteral("Successfully added ICE candidate")).size() == 2; }));
    // The offer's id 7 is kept as the remote offer id.
    EXPECT_EQ(probe().remoteOfferId(), 7);

    // Each of the driver's own candidates goes out in its own message with the offer's id and a
    // single entry that has text, a string sdpMid and a numeric sdpMLineIndex.
    for (const QJsonObject& message : sent(QStringLiteral("candidate"))) {
        EXPECT_EQ(message.value(QStringLiteral("id")).toInt(), 7);
        const QJsonArray list = message.value(QStringLiteral("candidates")).toArray();
        ASSERT_EQ(list.size(), 1);
        const QJsonObject entry = list.first().toObject();
        EXPECT_TRUE(entry.value(QStringLiteral("candidate")).toString().startsWith(QStringLiteral("candidate:")));
        EXPECT_TRUE(entry.value(QStringLiteral("sdpMid")).isString());
        EXPECT_TRUE(entry.value(QStringLiteral("sdpMLineIndex")).isDouble());
    }
    // Every candidate the peer connection generated was also sent, one send line for each
    // generated line.
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Peer connection 1: Generated ICE candidate")).size(),
              log.linesContaining(QStringLiteral("WebRtcDriver: Web socket 1: Sending ICE candidate")).size());
}

struct CandidateCase {
    const char* name;
    QString line;
    // Whether the line must still be sent when force_tcp is on.
    bool sentWithForceTcp;
};

// Relay candidates are recognised by a "typ relay" pair of fields, even with doubled spaces; the
// short line has "relay" without "typ" and is not counted as one.
TEST_F(WebRtcDriverSignallingTest, ForceTcpSendsOnlyRelayedCandidates)
{
    const std::vector<CandidateCase> cases = {
        {"host", QStringLiteral("candidate:1 1 UDP 2122252543 127.0.0.1 40001 typ host"), false},
        {"server reflexive", QStringLiteral("candidate:2 1 UDP 1686052607 203.0.113.5 40002 typ srflx raddr 127.0.0.1 rport 40001"), false},
        {"relay", QStringLiteral("candidate:3 1 UDP 41885439 127.0.0.1 50000 typ relay raddr 0.0.0.0 rport 0"), true},
        {"relay, double spaces", QStringLiteral("candidate:4  1 TCP 41885439 127.0.0.1  50001 typ  relay"), true},
        {"too short", QStringLiteral("candidate:5 1 UDP 41885439 127.0.0.1 relay"), false},
    };
    // Runs the same candidates once with force_tcp on and once off, with a new driver each time.
    for (const bool forceTcp : {true, false}) {
        SCOPED_TRACE(forceTcp ? "force_tcp" : "all candidates");
        // Drops routes left from the previous pass before the driver starts again.
        server.clearRoutes();
        connect(room([&](QJsonObject& o) { o.insert(QStringLiteral("force_tcp"), forceTcp); }));
        // The offer has no candidates, so every candidate message afterwards comes from the
        // driver's own side.
        signalling.sendText(offerText(9, {}));
        ASSERT_TRUE(waitUntil([&] { return !sent(QStringLiteral("answer")).empty(); }));
        // Lets the candidates the peer connection generates on its own go out before each case
        // takes its baseline count.
        spin(200);
        const std::shared_ptr<RTCPeerConnection> pc = probe().peerConnection();
        for (const CandidateCase& c : cases) {
            SCOPED_TRACE(c.name);
            const size_t before = sent(QStringLiteral("candidate")).size();
            SessionLogTail log;
            // Calls the delegate directly, as if the peer connection had generated this line.
            probe().peerDelegate().peerConnectionDidGenerateIceCandidate(pc, RTCIceCandidate(c.line, 1, QStringLiteral("1")));
            ASSERT_TRUE(waitUntil([&] { return !log.linesContaining(QStringLiteral("Generated ICE candidate")).isEmpty(); }));
            // Without force_tcp every line is sent; with it, only relay lines.
            const bool expectSent = !forceTcp || c.sentWithForceTcp;
            if (expectSent)
                ASSERT_TRUE(waitUntil([&] { return sent(QStringLiteral("candidate")).size() > before; }));
            else
                spin(100);
            const auto messages = sent(QStringLiteral("candidate"));
            // A case counts as sent only if a candidate message carries exactly its line.
            const bool found = std::any_of(messages.begin(), messages.end(), [&](const QJsonObject& m) {
                return m.value(QStringLiteral("candidates")).toArray().first().toObject().value(QStringLiteral("candidate")).toString() == c.line;
            });
            EXPECT_EQ(found, expectSent);
        }
        // The driver is shut down and dropped and the recorded frames cleared, so the next pass's
        // sent() sees only its own frames.
        driver->shutdown();
        driver.reset();
        signalling.binary.clear();
    }
}

TEST_F(WebRtcDriverSignallingTest, LateResultsOfAReplacedPeerConnectionChangeNothing)
{
    // Steps of the answer chain that the gate holds back, kept in the order they arrived.
    std::deque<std::function<void()>> held;
    bool holding = true;
    // While holding, each step is queued instead of run; once holding is false, steps run at once.
    options.answerStepGate = [&](std::function<void()> step) {
        if (holding)
            held.push_back(std::move(step));
        else
            step();
    };
    connect();
    SessionLogTail log;
    signalling.sendText(offerText(5, {candidate(QStringLiteral("candidate:1 1 UDP 2122252543 127.0.0.1 40001 typ host"), 0)}));
    // The first step held back is the result of setting the remote description for offer 5.
    ASSERT_TRUE(waitUntil([&] { return !held.empty(); })) << "the remote description's result";

    // A restart replaces WebSocket 1 and peer connection 1 before the result is handled.
    probe().scheduleWebSocketRestart();
    // Stops holding, so the new peer connection's own steps are not held back.
    holding = false;
    // Two request_offer frames, one from each WebSocket, show that the replacement has connected
    // and asked for an offer.
    ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() == 2 && sent(QStringLiteral("request_offer")).size() == 2; }));
    // Frames sent from here on could only come from the late steps.
    const qsizetype binaryBefore = signalling.binary.size();
    // Runs the held steps of peer connection 1 in their original order, after it has been
    // replaced.
    while (!held.empty()) {
        held.front()();
        held.pop_front();
    }
    spin(200);
    // The late result must not go on to making an answer, nor log a failure.
    EXPECT_TRUE(log.linesContaining(QStringLiteral("Peer connection 1: Making answer")).isEmpty());
    EXPECT_TRUE(log.linesContaining(QStringLiteral("Could not set remote session description")).isEmpty());
    EXPECT_TRUE(sent(QStringLiteral("answer")).empty());
    EXPECT_EQ(signalling.binary.size(), binaryBefore) << "nothing is sent on the new WebSocket";
    // The late steps did not set anything on peer connection 2.
    EXPECT_FALSE(probe().peerConnection()->remoteDescription()) << "the new peer connection is untouched";
    EXPECT_EQ(probe().peerConnectionId(), 2);
}

TEST_F(WebRtcDriverSignallingTest, OpeningThatNeverCompletesTimesOutAndRestarts)
{
    // A server that accepts the connection but never answers the handshake.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // A short opening timeout lets the test see the timeout quickly.
    options.timing.webSocketRequestTimeout = 0.2;
    SessionLogTail log;
    startWebRtc(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(silent.serverPort())));
    // WebSocket 2 exists only after the first one timed out and a restart opened another.
    ASSERT_TRUE(waitUntil([&] { return probe().webSocketId() == 2; }));
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Web socket 1: Error: The WebSocket opening request timed out")).size(), 1);
    EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR: WebSocket 1: Aborted \u2014 scheduling restart")).size(), 1);
    // No WebSocket ever connected, so no peer connection was made.
    EXPECT_EQ(probe().peerConnectionId(), 0);
}

TEST_F(WebRtcDriverSignallingTest, TearDownCancelsAPendingRestartAndDropsTheOldClient)
{
    connect();
    // Kept so an event from the old client can be sent after teardown.
    QWebSocket* old = probe().webSocket();
    probe().scheduleWebSocketRestart();
    ASSERT_TRUE(probe().restartPending());
    // A restart would start a new stream check, so the count shows whether one ran.
    const size_t checks = streamChecks().size();
    // Tearing down must cancel the restart scheduled above.
    driver->teardown();
    // As the closing window does: the unreachable hub's reconnection attempts would log on their own.
    unreachableHub.removeAllHandlers();
    EXPECT_FALSE(probe().restartPending());
    SessionLogTail log;
    // A failure arriving late from the old client must be ignored.
    probe().foreignSocketEvent(Event::failure(QStringLiteral("late")), old);
    spin(3 * 1000 * kRestartDelay);
    // After three restart delays, no new stream check has started, so the cancelled restart never
    // ran.
    EXPECT_EQ(streamChecks().size(), checks);
    EXPECT_TRUE(log.lines().isEmpty()) << log.text().toStdString();
}

} // namespace
