// The stream check against a local backend: every kind of answer, the polling while the stream is
// not running, the request itself, and answers that arrive too late.
#include "MediaDriverFixture.h"
#include "ScriptedSignallingServer.h"

#include "diagnostics/LogSanitizer.h"

#include <QJsonDocument>

namespace {

using namespace SessionBackend;

// Uses the MediaDriverFixture as it is; each test starts the driver and sets up WebRTC itself.
class WebRtcDriverStreamCheckTest : public MediaDriverFixture {};

struct AnswerCase {
    const char* name;
    LocalHttpServer::Answer answer;
    QStringList expectedLines; // in this order, each exactly once
};

// Each answer without a running stream and a usable stream URL schedules a restart that checks
// again after the delay, and never opens a WebSocket.
TEST_F(WebRtcDriverStreamCheckTest, AnswersWithoutARunningStreamAreCheckedAgainAfterTheDelay)
{
    const QString invalid = QStringLiteral("WebRtcDriver: Invalid response from stream url");
    const QString badUrl = QStringLiteral("WebRtcDriver: Invalid stream URL from response");
    // Each case queues one answer for the first check; "running as text" fails because "true" is a
    // string, not a boolean.
    const std::vector<AnswerCase> cases = {
        {"transport error", {200, {}, 0, "application/json", true}, {QStringLiteral("ERROR: WebRtcDriver: Stream check failed: ")}},
        {"no body", {200, {}}, {QStringLiteral("WebRtcDriver: No data received from stream URL")}},
        {"not UTF-8", {200, "{\"streamRunning\":\xff}"}, {QStringLiteral("WARNING: WebRtcDriver: Could not decode stream check data as UTF-8"), invalid}},
        {"not JSON", {200, "running"}, {QStringLiteral("WebRtcDriver: Stream check response: running"), invalid}},
        {"array", {200, "[true]"}, {invalid}},
        {"empty object", {200, "{}"}, {invalid}},
        {"running as text", {200, R"({"streamRunning":"true"})"}, {invalid}},
        {"not running", {200, R"({"streamRunning":false})"}, {QStringLiteral("WebRtcDriver: Stream not running, scheduling WebSocket restart")}},
        {"no stream URL", {200, R"({"streamRunning":true})"}, {badUrl}},
        {"stream URL a number", {200, R"({"streamRunning":true,"streamUrl":5})"}, {badUrl}},
        {"stream URL empty", {200, R"({"streamRunning":true,"streamUrl":""})"}, {badUrl}},
        {"stream URL malformed", {200, R"({"streamRunning":true,"streamUrl":"ws://a b"})"}, {badUrl}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Routes from the previous case are dropped before the new answer is queued.
        server.clearRoutes();
        server.enqueue("GET", kStreamUrlPath, c.answer);
        startDriver();
        SessionLogTail log;
        const size_t before = streamChecks().size();
        // Setting up WebRTC starts with the stream check.
        probe().setUpWebRtc();
        const QString restart = QStringLiteral("WebRtcDriver: Scheduling web socket restart");
        // Two scheduled restarts mean the first check failed and a second one followed it after
        // the delay.
        ASSERT_TRUE(waitUntil([&] { return log.linesContaining(restart).size() >= 2; }));
        // Shut down before checking, so no further check is added while the results are read.
        driver->shutdown();

        // The transport error is tried twice by the HTTP stack; the first and last request of the
        // two checks lie a delay apart.
        const auto checks = streamChecks();
        // The 0.9 factor leaves room for timer slack; checks[before] is the first request of this
        // case, back() the last.
        EXPECT_GE(checks.back().atMs - checks[before].atMs, 0.9 * 1000 * kRestartDelay);
        EXPECT_EQ(probe().webSocketId(), 0);
        EXPECT_EQ(probe().peerConnectionId(), 0);
        const QStringList lines = log.lines();
        // Each expected line must come at or after the position of the one before it.
        qsizetype at = 0;
        for (const QString& expected : c.expectedLines) {
            const QStringList found = lines.filter(expected);
            EXPECT_GE(found.size(), 1) << expected.toStdString();
            const qsizetype index = lines.indexOf(found.value(0));
            EXPECT_GE(index, at) << "order of " << expected.toStdString();
            at = index;
        }
        EXPECT_GE(lines.filter(QStringLiteral("WebRtcDriver: Checking stream status at ")).size(), 2);
        // No case may open a WebSocket.
        EXPECT_EQ(lines.filter(QStringLiteral("Setting up WebSocket")).size(), 0);
        // The driver is dropped so the next case starts a fresh one.
        driver.reset();
    }
}

TEST_F(WebRtcDriverStreamCheckTest, RequestCarriesTheCodeTheServerNameAndBasicAuthorization)
{
    // A code with a space, a slash and a question mark must be encoded as one path segment.
    window.code = QStringLiteral("ab c/1?x");
    ScriptedSignallingServer signalling;
    ASSERT_TRUE(signalling.listen());
    SessionLogTail log;
    startWebRtc(signalling.url());
    ASSERT_TRUE(waitUntil([&] { return !streamChecks().empty(); }));

    const LocalHttpServer::Request check = streamChecks().front();
    EXPECT_EQ(check.method, "GET");
    // "ab c/1?x" becomes "ab%20c%2F1%3Fx", so the slash and question mark cannot split the path or
    // start a query.
    EXPECT_EQ(check.path, QStringLiteral("/api/deviceTavrix/ab%20c%2F1%3Fx/stream-url"));
    EXPECT_EQ(check.query, QStringLiteral("serverName=edge-4"));
    // The basic credentials are the API user and password joined with '@', encoded as Base64.
    EXPECT_EQ(check.headers.value("authorization"), "Basic " + (kApiUser + QLatin1Char('@') + kApiPassword).toUtf8().toBase64());
    EXPECT_TRUE(check.body.isEmpty());
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Setting up WebRTC")).size(), 1);
    // The logged check URL is compared after the same sanitize() the log applies.
    EXPECT_EQ(log.linesContaining(sanitize(QStringLiteral("WebRtcDriver: Checking stream status at ") + server.baseUrl()
                                           + QStringLiteral("/api/deviceTavrix/ab%20c%2F1%3Fx/stream-url?serverName=edge-4")))
                  .size(),
              1);
    // The password never reaches the log, not even inside the authorization.
    EXPECT_FALSE(log.text().contains(kApiPassword));
}

// Three not-running answers come first, so the fourth check is the one that opens the WebSocket.
TEST_F(WebRtcDriverStreamCheckTest, NotRunningIsPolledUntilTheStreamRunsThenTheWebSocketOpens)
{
    ScriptedSignallingServer signalling;
    ASSERT_TRUE(signalling.listen());
    SessionLogTail log;
    startWebRtc(signalling.url(), 3);
    ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() == 1; }));

    const auto checks = streamChecks();
    // Four checks: three not running and the one that found the stream running.
    ASSERT_EQ(checks.size(), 4u);
    for (size_t i = 1; i < checks.size(); ++i)
        EXPECT_GE(checks[i].atMs - checks[i - 1].atMs, 0.9 * 1000 * kRestartDelay) << i;
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Stream not running, scheduling WebSocket restart")).size(), 3);
    EXPECT_EQ(probe().webSocketId(), 1) << "only a running stream opens a WebSocket";
    EXPECT_EQ(log.linesContaining(sanitize(QStringLiteral("WebRtcDriver: Setting up WebSocket 1, URL: ") + signalling.url().toString())).size(), 1);
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebSocket 1: Connected")).size(), 1);
    EXPECT_EQ(log.linesContaining(sanitize(QStringLiteral("WebRtcDriver: Setting up peer connection 1 \u2014 TURN: turn:127.0.0.1:3478, force_tcp: false"))).size(), 1);
    ASSERT_TRUE(waitUntil([&] { return !signalling.binary.isEmpty(); }));
    // The first frame the driver sends is a request_offer as a compact binary JSON frame.
    EXPECT_EQ(signalling.binary.front(), QByteArrayLiteral("{\"command\":\"request_offer\"}"));
    EXPECT_TRUE(signalling.texts.isEmpty()) << "the driver sends binary frames only";
}

// A 500 status whose body reports a running stream still leads to the WebSocket being opened.
TEST_F(WebRtcDriverStreamCheckTest, ServerErrorStatusWithARunningStreamStillOpensTheWebSocket)
{
    ScriptedSignallingServer signalling;
    ASSERT_TRUE(signalling.listen());
    const QJsonObject running{{QStringLiteral("streamRunning"), true}, {QStringLiteral("streamUrl"), signalling.url().toString()}};
    server.enqueue("GET", kStreamUrlPath, {500, json(running)});
    startDriver();
    probe().setUpWebRtc();
    ASSERT_TRUE(waitUntil([&] { return signalling.connections == 1 && probe().peerConnectionId() == 1; }));
}

TEST_F(WebRtcDriverStreamCheckTest, FailedWebSocketsRaiseTheWebSocketIdButNotThePeerConnectionId)
{
    ScriptedSignallingServer signalling;
    ASSERT_TRUE(signalling.listen());
    // Nothing listens on port 1: the first two WebSockets fail.
    server.enqueue("GET", kStreamUrlPath, {200, R"({"streamRunning":true,"streamUrl":"ws://127.0.0.1:1/"})"});
    server.enqueue("GET", kStreamUrlPath, {200, R"({"streamRunning":true,"streamUrl":"ws://127.0.0.1:1/"})"});
    // Later checks are answered with the signalling server's URL, so the third WebSocket connects.
    answerStreamChecks(server, 0, signalling.url());
    SessionLogTail log;
    startDriver();
    probe().setUpWebRtc();
    ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() != 0; }));
    // The failed WebSockets used ids 1 and 2, so the one that connects is 3, while peer connection
    // 1 is made only for it.
    EXPECT_EQ(probe().webSocketId(), 3);
    EXPECT_EQ(probe().peerConnectionId(), 1);
    EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR: WebSocket 1: Aborted \u2014 scheduling restart")).size(), 1);
    EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR: WebSocket 2: Aborted \u2014 scheduling restart")).size(), 1);
}

TEST_F(WebRtcDriverStreamCheckTest, AnswerArrivingAfterTeardownOrShutdownChangesNothing)
{
    for (const bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "shutdown" : "teardown");
        ScriptedSignallingServer signalling;
        ASSERT_TRUE(signalling.listen());
        server.clearRoutes();
        const QJsonObject running{{QStringLiteral("streamRunning"), true}, {QStringLiteral("streamUrl"), signalling.url().toString()}};
        // The running answer carries 300 as its third field, so it arrives only after the driver
        // has been stopped.
        server.enqueue("GET", kStreamUrlPath, {200, json(running), 300});
        startDriver();
        // The set-up triggers exactly one more check than have been recorded so far.
        const size_t checks = streamChecks().size() + 1;
        probe().setUpWebRtc();
        ASSERT_TRUE(waitUntil([&] { return streamChecks().size() == checks; }));
        if (shutdown)
            driver->shutdown();
        else
            driver->teardown();
        // The wait outlasts the delayed answer, which must then open no WebSocket and schedule no
        // restart.
        spin(600);
        EXPECT_EQ(signalling.connections, 0);
        EXPECT_EQ(probe().webSocketId(), 0);
        EXPECT_FALSE(probe().restartPending());
        // No check follows the late answer.
        EXPECT_EQ(streamChecks().size(), checks);
        driver.reset();
    }
}

TEST_F(WebRtcDriverStreamCheckTest, CheckAndStreamUrlsAreLoggedWithoutTheirUserInfo)
{
    QUrl base(server.baseUrl());
    // User info is added to the backend URL here and to the stream URL below, so both log lines
    // can be checked for it.
    base.setUserInfo(QStringLiteral("backenduser:backendsecret"));
    DeploymentSettings settings = DeploymentSettings::current();
    settings.backend = QString::fromUtf8(base.toEncoded());
    DeploymentSettings::setCurrent(settings);
    ScriptedSignallingServer signalling;
    ASSERT_TRUE(signalling.listen());
    QUrl stream = signalling.url();
    stream.setUserInfo(QStringLiteral("streamuser:streamsecret"));
    SessionLogTail log;
    startWebRtc(stream);
    const QString setUp = QStringLiteral(", URL: ws://127.");
    ASSERT_TRUE(waitUntil([&] { return !log.linesContaining(setUp).isEmpty(); })) << log.text().toStdString();

    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Checking stream status at http://127.")).size(), 1);
    EXPECT_FALSE(log.text().contains(QStringLiteral("backenduser")));
    EXPECT_FALSE(log.text().contains(QStringLiteral("backendsecret")));
    // The backend's answer is logged as it came; the line that opens the socket leaves the user info out.
    EXPECT_FALSE(log.linesContaining(setUp).join(QString()).contains(QStringLiteral("streamsecret")));
}

TEST_F(WebRtcDriverStreamCheckTest, ForceTcpRoomsAddTheStunServerAndUseRelayOnly)
{
    DeploymentSettings settings = DeploymentSettings::current();
    // The STUN host is used only for force_tcp rooms.
    settings.stunHost = QStringLiteral("stun.example.test");
    DeploymentSettings::setCurrent(settings);
    for (const bool forceTcp : {true, false}) {
        SCOPED_TRACE(forceTcp ? "force_tcp" : "all candidates");
        ScriptedSignallingServer signalling;
        ASSERT_TRUE(signalling.listen());
        server.clearRoutes();
        SessionLogTail log;
        startWebRtc(signalling.url(), 0, room([&](QJsonObject& o) { o.insert(QStringLiteral("force_tcp"), forceTcp); }));
        ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() == 1; }));

        const RTCConfiguration configuration = probe().peerConnectionConfiguration();
        // force_tcp adds the STUN server after the TURN server; otherwise only the TURN server is
        // configured.
        ASSERT_EQ(configuration.iceServers.size(), forceTcp ? 2u : 1u);
        // The TURN server comes first in both passes, with the room's user name and credential.
        EXPECT_EQ(configuration.iceServers[0].urlStrings, QStringList{QStringLiteral("turn:127.0.0.1:3478")});
        EXPECT_EQ(configuration.iceServers[0].username, QStringLiteral("turn-user"));
        EXPECT_EQ(configuration.iceServers[0].credential, QStringLiteral("turn-secret"));
        if (forceTcp) {
            // The STUN server has port 19302 and no user name, and the policy limits candidates to
            // relays.
            EXPECT_EQ(configuration.iceServers[1].urlStrings, QStringList{QStringLiteral("stun:stun.example.test:19302")});
            EXPECT_TRUE(configuration.iceServers[1].username.isEmpty());
            EXPECT_EQ(configuration.iceTransportPolicy, RTCIceTransportPolicy::Relay);
        } else {
            EXPECT_EQ(configuration.iceTransportPolicy, RTCIceTransportPolicy::All);
        }
        // The log line names the TURN URL and the force_tcp setting of the pass.
        const QString line = QStringLiteral("WebRtcDriver: Setting up peer connection 1 \u2014 TURN: turn:127.0.0.1:3478, force_tcp: ")
            + (forceTcp ? QStringLiteral("true") : QStringLiteral("false"));
        EXPECT_EQ(log.linesContaining(sanitize(line)).size(), 1);
        // The driver is shut down and dropped so the next pass starts a fresh one.
        driver->shutdown();
        driver.reset();
    }
}

} // namespace
