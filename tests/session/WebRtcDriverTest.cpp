/*
 * Tests the driver's HTTP connect chain: a GET to the stream edge for a server name, then a POST
 * to the backend that returns the room description, both served by a LocalHttpServer with answers
 * queued per path. SetUp starts that server and points the backend settings at it; startDriver
 * builds a driver with short retry delays and a hub on port 1, which cannot be reached. Each test
 * queues its answers before starting the driver, then waits on the driver's connect response, the
 * recorded requests or the log tail. The tests cover retries, authorization, redaction in the log,
 * escaping in the URL, cancellation, teardown and shutdown.
 */
#include "session/WebRtcDriver.h"

#include "FakeStreamWindow.h"
#include "QtPrint.h"
#include "SessionBackend.h"
#include "SessionLogTail.h"
#include "diagnostics/HardwareModel.h"
#include "session/SocketIOManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using namespace SessionBackend;

// Used for both retry delays, so retries come at least 0.9 × 150 = 135 ms apart; the 10% slack
// allows for timer jitter.
constexpr double kRetryDelay = 0.15;

// The connect chain against a local backend and stream edge. The hub is never reached here.
class WebRtcDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        useServer(server);
    }

    void TearDown() override
    {
        // Teardown first cancels any pending request or retry; spinning 20 ms then lets queued
        // events finish before the fixture goes away.
        if (driver)
            driver->teardown();
        driver.reset();
        spin(20);
    }

    // Each call replaces driver; the looping tests tear down the previous driver before starting
    // the next.
    std::shared_ptr<WebRtcDriver> startDriver()
    {
        WebRtcDriver::Options options;
        options.timing.serverNameRequestRestartDelay = kRetryDelay;
        options.timing.connectRequestRestartDelay = kRetryDelay;
        options.hub = &unreachableHub;
        // Event names are recorded, so the shutdown test can check that no tracking event was
        // sent.
        options.track = [this](const TrackEvents& event) { tracked.push_back(event.name()); };
        driver = WebRtcDriver::create(window, options);
        driver->start();
        return driver;
    }

    std::vector<LocalHttpServer::Request> nameRequests() const { return server.requestsTo(kServerNamePath); }
    std::vector<LocalHttpServer::Request> connectRequests() const { return server.requestsTo(kConnectPath); }

    LocalHttpServer server;
    // Nothing listens on port 1, so any attempt to reach the hub fails; the tests here are meant
    // never to get that far.
    SocketIOManager unreachableHub{QUrl(QStringLiteral("http://127.0.0.1:1"))};
    // The name and join code end up in the connect body and path that the tests check.
    FakeStreamWindow window{QStringLiteral("Ann"), QStringLiteral("abc123")};
    std::shared_ptr<WebRtcDriver> driver;
    QStringList tracked;
};

TEST_F(WebRtcDriverTest, StreamEdgeFailuresAreRetriedUntilTheConnectRequestGoesOut)
{
    // Two 503 answers come before the good one, so the server-name request must be sent three
    // times.
    server.enqueue("GET", kServerNamePath, {503, "busy", 0, "text/plain"});
    server.enqueue("GET", kServerNamePath, {503, "busy", 0, "text/plain"});
    server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
    server.enqueue("POST", kConnectPath, {200, json(room())});
    SessionLogTail log;

    startDriver();
    ASSERT_TRUE(waitUntil([&] { return driver->connectResponse().has_value(); }));
    // Three more retry delays are spun after the response, so any extra request would be recorded.
    spin(3 * 1000 * kRetryDelay);

    const auto names = nameRequests();
    ASSERT_EQ(names.size(), 3u);
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_GE(names[i].atMs - names[i - 1].atMs, 0.9 * 1000 * kRetryDelay) << i;
    for (const auto& request : names) {
        EXPECT_EQ(request.method, "GET");
        // The server-name request carries no authorization header.
        EXPECT_FALSE(request.headers.contains("authorization"));
    }
    const auto connects = connectRequests();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_GE(connects[0].atMs, names[2].atMs); // both may fall in the same millisecond
    EXPECT_EQ(connects[0].method, "POST");
    // The join code sits in the path, and the server name from the third answer goes into the
    // query.
    EXPECT_EQ(connects[0].path, QStringLiteral("/api/deviceTavrix/abc123/details"));
    EXPECT_EQ(connects[0].query, QStringLiteral("serverName=edge-4"));

    EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR: WebRtcDriver: Server name request 1: Failed: ")).size(), 1);
    EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR: WebRtcDriver: Server name request 2: Failed: ")).size(), 1);
    // Two scheduled retries match the two failures; the third attempt succeeds.
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Scheduling another server name request")).size(), 2);
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Server name request 3: Got response")).size(), 1);
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Connect request 1: Got response")).size(), 1);
    EXPECT_EQ(driver->connectResponse()->room_id, QStringLiteral("room-7"));
}

TEST_F(WebRtcDriverTest, ConnectRequestCarriesTheBodyAndBasicAuthorization)
{
    server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
    server.enqueue("POST", kConnectPath, {200, json(room())});
    SessionLogTail log;
    startDriver();
    ASSERT_TRUE(waitUntil([&] { return !connectRequests().empty(); }));

    const LocalHttpServer::Request request = connectRequests().front();
    // Built the same way the driver is expected to build it: the user and password joined by '@',
    // UTF-8 encoded, then Base64 encoded.
    const QByteArray expected = "Basic " + (kApiUser + QLatin1Char('@') + kApiPassword).toUtf8().toBase64();
    EXPECT_EQ(request.headers.value("authorization"), expected);

    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // The body has exactly these six keys, so no extra field is sent.
    EXPECT_EQ(body.size(), 6);
    EXPECT_EQ(body.value(QStringLiteral("displayName")), QStringLiteral("Ann"));
    EXPECT_EQ(body.value(QStringLiteral("tavrixCode")), QStringLiteral("abc123"));
    EXPECT_EQ(body.value(QStringLiteral("modelName")), hardwareModelName());
    EXPECT_EQ(body.value(QStringLiteral("deviceType")), QStringLiteral("Mac"));
    EXPECT_TRUE(body.value(QStringLiteral("deviceOperatingSystem")).isString());
    EXPECT_TRUE(body.value(QStringLiteral("appVersion")).toString().startsWith(QLatin1Char('v')));

    // Neither the password, the header value nor the join code reaches the log.
    ASSERT_TRUE(waitUntil([&] { return driver->connectResponse().has_value(); }));
    const QString logged = log.text();
    EXPECT_TRUE(logged.contains(QStringLiteral("WebRtcDriver: Sending connect request 1 to ")));
    EXPECT_FALSE(logged.contains(QStringLiteral("abc123"))) << logged.toStdString();
    EXPECT_FALSE(logged.contains(kApiPassword));
    // mid(6) skips "Basic ", leaving the encoded credentials alone.
    EXPECT_FALSE(logged.contains(QString::fromLatin1(expected.mid(6))));
}

TEST_F(WebRtcDriverTest, BaseUrlsAreLoggedWithoutTheirUserInfo)
{
    QUrl base(server.baseUrl());
    // The same user info is put into both the backend and the stream-edge URLs.
    base.setUserInfo(QStringLiteral("edgeuser:edgesecret"));
    DeploymentSettings settings = DeploymentSettings::current();
    settings.backend = QString::fromUtf8(base.toEncoded());
    settings.streamEdge = settings.backend;
    DeploymentSettings::setCurrent(settings);
    server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
    server.enqueue("POST", kConnectPath, {200, json(room())});
    SessionLogTail log;
    startDriver();
    ASSERT_TRUE(waitUntil([&] { return driver->connectResponse().has_value(); }));

    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Sending server name request 1 to http://127.")).size(), 1)
        << log.text().toStdString();
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Sending connect request 1 to http://127.")).size(), 1);
    EXPECT_FALSE(log.text().contains(QStringLiteral("edgeuser")));
    EXPECT_FALSE(log.text().contains(QStringLiteral("edgesecret")));
}

TEST_F(WebRtcDriverTest, MissingPasswordSendsNoAuthorization)
{
    // An empty password: the connect request is still sent, but without an authorization header,
    // and an error is logged.
    useServer(server, QString());
    server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
    server.enqueue("POST", kConnectPath, {200, json(room())});
    SessionLogTail log;
    startDriver();
    ASSERT_TRUE(waitUntil([&] { return !connectRequests().empty(); }));
    EXPECT_FALSE(connectRequests().front().headers.contains("authorization"));
    EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR: WebRtcDriver: Connect request 1: API key not set")).size(), 1);
}

TEST_F(WebRtcDriverTest, UndecodableRoomDescriptionIsRetriedWithTheSameServerName)
{
    server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
    // The first connect answer lacks lobby_persistence, so decoding it fails and the connect
    // request is retried.
    server.enqueue("POST", kConnectPath, {200, json(room([](QJsonObject& o) { o.remove(QStringLiteral("lobby_persistence")); }))});
    server.enqueue("POST", kConnectPath, {200, json(room())});
    SessionLogTail log;

    startDriver();
    ASSERT_TRUE(waitUntil([&] { return driver->connectResponse().has_value(); }));

    // The server name is asked for once; both connect requests reuse "edge-4".
    EXPECT_EQ(nameRequests().size(), 1u);
    const auto connects = connectRequests();
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_GE(connects[1].atMs - connects[0].atMs, 0.9 * 1000 * kRetryDelay);
    for (const auto& request : connects)
        EXPECT_EQ(request.query, QStringLiteral("serverName=edge-4"));
    const QStringList failures = log.linesContaining(QStringLiteral("ERROR: WebRtcDriver: Connect request 1: Failed: "));
    ASSERT_EQ(failures.size(), 1);
    // The failure line names the missing field.
    EXPECT_TRUE(failures[0].contains(QStringLiteral("lobby_persistence")));
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Connect request 2: Got response")).size(), 1);
}

// Connect failures of every kind are retried; the stream edge is asked only once.
TEST_F(WebRtcDriverTest, ConnectFailureKindsAreRetried)
{
    // Each answer fails in a different way: server error, HTML body, force_tcp with the wrong
    // type, and a dropped connection.
    const std::pair<const char*, LocalHttpServer::Answer> failures[] = {
        {"status 500", {500, R"({"error":"x"})"}},
        {"not JSON", {200, "<html>oops</html>", 0, "text/html"}},
        {"force_tcp as number", {200, json(room([](QJsonObject& o) { o.insert(QStringLiteral("force_tcp"), 1); }))}},
        {"connection dropped", {200, {}, 0, "text/plain", true}},
    };
    server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
    for (const auto& [name, answer] : failures)
        server.enqueue("POST", kConnectPath, answer);
    server.enqueue("POST", kConnectPath, {200, json(room())});

    startDriver();
    ASSERT_TRUE(waitUntil([&] { return driver->connectResponse().has_value(); }, 10000));
    EXPECT_EQ(nameRequests().size(), 1u);
    // At least the four failures plus the success are counted; more connect requests are allowed
    // by this check.
    EXPECT_GE(connectRequests().size(), std::size(failures) + 1);
}

TEST_F(WebRtcDriverTest, TeardownDuringARetryWaitSendsNothingMore)
{
    struct Case { const char* name; bool failAtConnect; };
    for (const Case c : {Case{"server name", false}, Case{"connect", true}}) {
        // Routes are cleared between cases, but recorded requests are kept, so counts are taken
        // relative to before.
        server.clearRoutes();
        const size_t before = server.requests().size();
        if (c.failAtConnect) {
            server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
            server.enqueue("POST", kConnectPath, {503, "busy", 0, "text/plain"});
        } else {
            server.enqueue("GET", kServerNamePath, {503, "busy", 0, "text/plain"});
        }
        SessionLogTail log;
        startDriver();
        const QString scheduled = c.failAtConnect ? QStringLiteral("Scheduling another connect request")
                                                  : QStringLiteral("Scheduling another server name request");
        // Teardown happens only once a retry is scheduled, so it is the pending retry that must be
        // cancelled.
        ASSERT_TRUE(waitUntil([&] { return !log.linesContaining(scheduled).isEmpty(); })) << c.name;
        const size_t sent = server.requests().size();
        driver->teardown();
        // Four retry delays pass with no new request.
        spin(4 * 1000 * kRetryDelay);
        EXPECT_EQ(server.requests().size(), sent) << c.name;
        // The connect case has sent the GET and the failed POST; the server-name case has sent
        // only the failed GET.
        EXPECT_EQ(sent - before, c.failAtConnect ? 2u : 1u) << c.name;
        // After teardown running() is still true, unlike after shutdown.
        EXPECT_TRUE(driver->running()) << c.name;
    }
}

TEST_F(WebRtcDriverTest, LateAnswersOfCancelledRequestsAreDropped)
{
    struct Case { const char* name; bool lateConnect; };
    for (const Case c : {Case{"server name", false}, Case{"connect", true}}) {
        server.clearRoutes();
        if (c.lateConnect) {
            server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
            // The answer is held back 300 ms, so teardown comes while the request is still open.
            server.enqueue("POST", kConnectPath, {200, json(room()), 300});
        } else {
            server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})", 300});
        }
        const size_t before = server.requests().size();
        SessionLogTail log;
        startDriver();
        ASSERT_TRUE(server.waitForRequests(before + (c.lateConnect ? 2 : 1))) << c.name;
        driver->teardown();
        // 600 ms is twice the delay, so the late answer has had time to arrive and must be
        // ignored.
        spin(600);
        EXPECT_EQ(server.requests().size(), before + (c.lateConnect ? 2 : 1)) << c.name;
        EXPECT_FALSE(driver->connectResponse().has_value()) << c.name;
        const QString cancelled = c.lateConnect ? QStringLiteral("WebRtcDriver: Cancelling connect request 1")
                                                : QStringLiteral("WebRtcDriver: Cancelling server name request 1");
        EXPECT_EQ(log.linesContaining(cancelled).size(), 1) << c.name;
        // Only the connect case has a "Got response" line, the one for the server-name request
        // that finished before teardown.
        EXPECT_TRUE(log.linesContaining(QStringLiteral("Got response")).size() == (c.lateConnect ? 1 : 0)) << c.name;
        // Even a dropped connect answer must not lead the driver to reach for the hub.
        EXPECT_EQ(unreachableHub.socket->state(), SocketIOClient::State::notConnected) << c.name;
    }
}

TEST_F(WebRtcDriverTest, CancellingTheServerNameRequestAbortsIt)
{
    // A 60 s delay keeps the connection open, so closing it can only come from the driver aborting
    // the request.
    server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})", 60000});
    SessionLogTail log;
    startDriver();
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_EQ(server.openConnections(), 1);
    driver->teardown();
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; })) << "the request still runs";
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Cancelling server name request 1")).size(), 1);
    EXPECT_TRUE(log.linesContaining(QStringLiteral("Server name request 1: Failed")).isEmpty());
    // An aborted request is neither logged as failed nor retried.
    EXPECT_TRUE(log.linesContaining(QStringLiteral("Scheduling another")).isEmpty());
}

TEST_F(WebRtcDriverTest, JoinCodeAndServerNameCannotChangeTheRequestedPath)
{
    struct Case { const char* code; const char* serverName; const char* path; const char* query; };
    // Each code and server name must be percent-encoded into a single path segment or query value.
    // For example, "1/2?x" becomes "1%2F2%3Fx", so its slash and question mark cannot start a new
    // segment or a query.
    const Case cases[] = {
        {"abc123", "edge-4", "/api/deviceTavrix/abc123/details", "serverName=edge-4"},
        {"1/2?x", "edge-4", "/api/deviceTavrix/1%2F2%3Fx/details", "serverName=edge-4"},
        {"a#b%c", "edge/4 &admin=1", "/api/deviceTavrix/a%23b%25c/details", "serverName=edge%2F4%20%26admin%3D1"},
    };
    for (const Case& c : cases) {
        server.clearRoutes();
        server.enqueue("GET", kServerNamePath,
                       {200, json(QJsonObject{{QStringLiteral("serverName"), QString::fromUtf8(c.serverName)}})});
        server.enqueue("POST", kConnectPath, {200, json(room())});
        // The window's code is changed before each start, so the driver reads the new one.
        window.code = QString::fromUtf8(c.code);
        const size_t before = connectRequests().size();
        startDriver();
        ASSERT_TRUE(waitUntil([&] { return connectRequests().size() > before; })) << c.code;
        // The latest request belongs to this case, because requests from earlier cases are kept.
        const LocalHttpServer::Request request = connectRequests().back();
        EXPECT_EQ(request.path, QString::fromUtf8(c.path)) << c.code;
        EXPECT_EQ(request.query, QString::fromUtf8(c.query)) << c.code;
        // The body keeps the code unescaped.
        EXPECT_EQ(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("tavrixCode")).toString(),
                  QString::fromUtf8(c.code));
        driver->teardown();
    }
}

TEST_F(WebRtcDriverTest, ShutdownStopsTheChainWithoutAnUnsubscribeEvent)
{
    server.enqueue("GET", kServerNamePath, {503, "busy", 0, "text/plain"});
    SessionLogTail log;
    startDriver();
    // The pub id is drawn when the driver starts; it must be in 0..9999 and stay the same after
    // shutdown.
    const int pubId = driver->randomPubId();
    EXPECT_GE(pubId, 0);
    EXPECT_LE(pubId, 9999);
    ASSERT_TRUE(waitUntil([&] { return !log.linesContaining(QStringLiteral("Scheduling another")).isEmpty(); }));
    const size_t sent = server.requests().size();
    driver->shutdown();
    // Unlike teardown, shutdown makes running() false at once.
    EXPECT_FALSE(driver->running());
    spin(3 * 1000 * kRetryDelay);
    EXPECT_EQ(server.requests().size(), sent);
    // Shutdown sends no tracking event, so no unsubscribe event is sent either.
    EXPECT_TRUE(tracked.isEmpty());
    EXPECT_EQ(driver->randomPubId(), pubId);
    const QStringList lines = log.lines();
    // endsWith ignores whatever prefix a log line carries. A missing line gives -1, which also
    // makes the ordering checks below fail.
    const auto indexOf = [&](const QString& text) {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].endsWith(text))
                return i;
        return qsizetype(-1);
    };
    EXPECT_GE(indexOf(QStringLiteral("WebRtcDriver starting up")), 0);
    EXPECT_LT(indexOf(QStringLiteral("WebRtcDriver starting up")), indexOf(QStringLiteral("WebRtcDriver: Shutting down")));
    EXPECT_LT(indexOf(QStringLiteral("WebRtcDriver: Shutting down")), indexOf(QStringLiteral("WebRtcDriver shut down")));
}

} // namespace
