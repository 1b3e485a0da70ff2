/*
 * Tests an analytics client that queues tracked events and posts them as JSON batches to a local
 * HTTP server. The tests cover send timing, batch splitting and order, a bounded queue while the
 * endpoint is down, a refused batch, disabled configurations, accepted property value kinds and
 * quitting with a batch in flight. Each test gets a fresh server whose /track route answers with a
 * success body, and a client whose warnings are collected under a mutex. The options helper builds
 * settings from that server's address, and tests adjust them before calling initialize.
 */
#include "platform/analytics/AnalyticsClient.h"

#include "http/LocalHttpServer.h"
#include "http/QuitCheck.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QTimeZone>
#include <QUrl>
#include <gtest/gtest.h>

#include "support/EventLoopWait.h"

#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A fixed token, checked both for appearing in each sent body and for never appearing in a
// warning.
const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef");

// A body that is not a JSON object parses to an empty object, so later lookups yield empty values
// instead of failing.
QJsonObject bodyOf(const LocalHttpServer::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Collects the "event" name of each entry in the body's "events" array, in order, which the tests
// use to check batching and ordering.
QStringList eventNames(const LocalHttpServer::Request& request)
{
    QStringList names;
    for (const QJsonValue& event : bodyOf(request).value(QStringLiteral("events")).toArray())
        names << event.toObject().value(QStringLiteral("event")).toString();
    return names;
}

class AnalyticsClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        // The refusal test clears this route and queues its own answers.
        server.enqueue("POST", "/track", {200, R"({"status":1})"});
        client.setLoggingEnabled(false);
        // The handler takes the mutex because warningsSoFar reads the same list from the test
        // thread.
        client.setWarningHandler([this](const QString& message) {
            std::lock_guard lock(warningsMutex);
            warnings << message;
        });
    }

    // The default 60 s interval keeps the timer out of the way, so only explicit flushes send.
    // Tests that need the timer pass a shorter interval.
    AnalyticsClient::Options options(std::chrono::milliseconds interval = 60s) const
    {
        AnalyticsClient::Options o;
        o.token = kToken;
        o.endpoint = QUrl(server.baseUrl() + QStringLiteral("/track"));
        o.flushInterval = interval;
        o.requestTimeoutMs = 3000;
        return o;
    }

    QStringList warningsSoFar()
    {
        std::lock_guard lock(warningsMutex);
        return warnings;
    }

    LocalHttpServer server;
    AnalyticsClient client;
    std::mutex warningsMutex;
    QStringList warnings;
};

// One event is tracked on the test thread and one on a worker thread. Both must be queued before
// anything is sent, then arrive as one batch after the 300 ms interval. The 250 ms lower bound
// leaves room for timer slack.
TEST_F(AnalyticsClientTest, BatchWithTokenAndEventsArrivesAtTheInterval)
{
    client.initialize(options(300ms));
    QElapsedTimer sinceStart;
    sinceStart.start();
    // This time is expected in the body as UTC text with millisecond precision, ending ".123Z".
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone::utc());
    client.track(QStringLiteral("Tavrix: App Launched"), {{"Device Type", "macOS"}});
    std::thread worker([&] {
        client.track(QStringLiteral("Tavrix: Blackmagic Output Disabled"),
                     {{"Frame Rate", 59.94}, {"Frames Dropped", QVariant::fromValue<quint64>(0)},
                      {"Frames Scheduled", QVariant::fromValue<quint64>(123456789012)}, {"Auto Detect", true},
                      {"Nothing", QVariant()}, {"At", when}, {"Link", QUrl(QStringLiteral("https://a.example/x y"))},
                      {"List", QVariantList{1, "two"}}, {"Map", QVariantMap{{"k", -3}}}});
    });
    worker.join();
    EXPECT_EQ(client.queuedCount(), 2u);

    ASSERT_TRUE(server.waitForRequests(1, 5000));
    EXPECT_GE(sinceStart.elapsed(), 250) << "sent by the interval timer, not at once";
    const LocalHttpServer::Request& request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    const QJsonObject body = bodyOf(request);
    EXPECT_EQ(body.value(QStringLiteral("token")).toString(), kToken);
    const QJsonArray events = body.value(QStringLiteral("events")).toArray();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(eventNames(request),
              QStringList({QStringLiteral("Tavrix: App Launched"), QStringLiteral("Tavrix: Blackmagic Output Disabled")}));
    EXPECT_EQ(events[0].toObject().value(QStringLiteral("properties")).toObject(),
              QJsonObject({{"Device Type", "macOS"}}));
    // The first event's time must lie within a minute of now, read as milliseconds since the
    // epoch.
    const qint64 time = events[0].toObject().value(QStringLiteral("time")).toInteger();
    EXPECT_LE(std::abs(time - QDateTime::currentMSecsSinceEpoch()), 60000);

    const QJsonObject properties = events[1].toObject().value(QStringLiteral("properties")).toObject();
    // Expected conversions: quint64 values become JSON numbers, a null QVariant becomes JSON null,
    // the URL's space is percent-encoded, and nested lists and maps become arrays and objects.
    const QJsonObject expected{
        {"Frame Rate", 59.94}, {"Frames Dropped", 0}, {"Frames Scheduled", qint64(123456789012)},
        {"Auto Detect", true}, {"Nothing", QJsonValue::Null}, {"At", "2023-11-14T22:13:20.123Z"},
        {"Link", "https://a.example/x%20y"}, {"List", QJsonArray{1, "two"}}, {"Map", QJsonObject{{"k", -3}}}};
    EXPECT_EQ(properties, expected) << QJsonDocument(properties).toJson().toStdString();
    // Waiting for the queue to empty makes sure the next tracked event starts a new batch.
    ASSERT_TRUE(waitFor([&] { return client.queuedCount() == 0; }));

    // The next interval sends what came since, without a flush from outside.
    client.track(QStringLiteral("Tavrix: Stats Overlay Toggled"), {{"Visible", false}});
    ASSERT_TRUE(server.waitForRequests(2, 5000));
    EXPECT_EQ(eventNames(server.requests()[1]), QStringList({QStringLiteral("Tavrix: Stats Overlay Toggled")}));
    EXPECT_TRUE(warningsSoFar().isEmpty());
}

// With a maximum batch of 2, five events go as 2, 2 and 1, in tracking order, and the queue ends
// empty.
TEST_F(AnalyticsClientTest, FlushSendsEverythingInOrderedBatches)
{
    AnalyticsClient::Options o = options();
    o.maxBatchSize = 2;
    client.initialize(o);
    for (int i = 0; i < 5; ++i)
        client.track(QStringLiteral("e%1").arg(i), {});
    client.flushAndWait(5000); // what quitting does
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(eventNames(server.requests()[0]), QStringList({"e0", "e1"}));
    EXPECT_EQ(eventNames(server.requests()[1]), QStringList({"e2", "e3"}));
    EXPECT_EQ(eventNames(server.requests()[2]), QStringList({"e4"}));
    EXPECT_EQ(client.queuedCount(), 0u);
}

TEST_F(AnalyticsClientTest, WhileTheServerIsDownTrackStaysBoundedAndKeepsTheNewest)
{
    // This server is started and then stopped, only to obtain a local address that refuses
    // connections.
    LocalHttpServer down;
    ASSERT_TRUE(down.start());
    const QString downUrl = down.baseUrl() + QStringLiteral("/track");
    down.stop();

    AnalyticsClient::Options o = options(50ms);
    o.endpoint = QUrl(downUrl);
    o.maxQueuedEvents = 100;
    client.initialize(o);
    client.flush();
    // Spinning 200 ms lets several 50 ms intervals fail before the flood of tracking begins.
    spinEventLoop(200); // a few failed intervals

    // The main thread does nothing while a worker tracks far more than the queue holds.
    std::thread worker([&] {
        for (int i = 0; i < 10000; ++i)
            client.track(QStringLiteral("e%1").arg(i), {{"i", i}});
    });
    worker.join();
    EXPECT_EQ(client.queuedCount(), 100u);
    // With room for 100, tracking 10000 keeps 100 and counts 10000 − 100 = 9900 dropped. Later
    // assertions show the kept ones are the newest, e9900 to e9999.
    EXPECT_EQ(client.droppedCount(), 9900u);

    spinEventLoop(300); // further failed sends drop nothing more and warn no more
    EXPECT_EQ(client.queuedCount(), 100u);
    const QStringList warned = warningsSoFar();
    // All the drops and failed sends together produce exactly one warning. It must mention
    // "dropped" and must not contain the token.
    ASSERT_EQ(warned.size(), 1) << warned.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(warned.first().contains(QStringLiteral("dropped"))) << warned.first().toStdString();
    EXPECT_FALSE(warned.first().contains(kToken));

    // Once the service is back, the newest hundred arrive in order.
    o.endpoint = QUrl(server.baseUrl() + QStringLiteral("/track"));
    o.flushInterval = 60s;
    // Initializing again with the working endpoint and a 60 s interval leaves flushAndWait as the
    // only sender. The names gathered across all requests must be exactly 100, from e9900 to
    // e9999.
    client.initialize(o);
    client.flushAndWait(5000);
    QStringList received;
    for (const auto& request : server.requests())
        received << eventNames(request);
    ASSERT_EQ(received.size(), 100);
    EXPECT_EQ(received.first(), QStringLiteral("e9900"));
    EXPECT_EQ(received.last(), QStringLiteral("e9999"));
}

TEST_F(AnalyticsClientTest, RefusedBatchIsDroppedAndTheRestStillGoes)
{
    server.clearRoutes();
    // The first POST is answered 400 and the second 200. With a batch size of 1, each event goes
    // in its own request.
    server.enqueue("POST", "/track", {400, R"({"error":"bad"})"});
    server.enqueue("POST", "/track", {200, "{}"});
    AnalyticsClient::Options o = options();
    o.maxBatchSize = 1;
    client.initialize(o);
    client.track(QStringLiteral("refused"), {});
    client.track(QStringLiteral("kept"), {});
    client.flushAndWait(5000); // the refusal stops this flush
    ASSERT_EQ(server.requests().size(), 1u);
    // The refused batch is counted as dropped rather than retried. Because the refusal stopped
    // that flush, "kept" goes only on the second flush, and a single warning is raised.
    EXPECT_EQ(client.droppedCount(), 1u);
    client.flushAndWait(5000);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(eventNames(server.requests()[1]), QStringList({"kept"}));
    EXPECT_EQ(warningsSoFar().size(), 1);
}

TEST_F(AnalyticsClientTest, WithoutTokenOrEndpointNothingIsQueuedOrSent)
{
    struct Case {
        const char* label;
        QString token;
        bool endpoint;
    };
    // Either a missing token or a missing endpoint must disable the client. Then track queues
    // nothing, and neither flushing nor the 20 ms timer sends anything to the server.
    const Case cases[] = {{"no token", QString(), true}, {"no endpoint", kToken, false}};
    for (const Case& c : cases) {
        AnalyticsClient off;
        AnalyticsClient::Options o = options(20ms);
        o.token = c.token;
        if (!c.endpoint)
            o.endpoint = QUrl();
        off.initialize(o);
        off.track(QStringLiteral("Tavrix: App Launched"), {{"Device Type", "macOS"}});
        EXPECT_FALSE(off.isEnabled()) << c.label;
        EXPECT_EQ(off.queuedCount(), 0u) << c.label;
        off.flushAndWait(500);
        spinEventLoop(150);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AnalyticsClientTest, AcceptedValueKinds)
{
    struct Case {
        QVariant value;
        bool accepted;
    };
    // Accepted kinds include text, bool, signed and unsigned integers, floating point, date-time,
    // URL, null, and lists or maps of these. QRect, QByteArray and containers holding a QRect at
    // any depth are refused.
    const Case cases[] = {
        {QStringLiteral("text"), true},
        {true, true},
        {-5, true},
        {5u, true},
        {qint64(-1), true},
        {QVariant::fromValue<quint64>(1), true},
        {2.5, true},
        {1.5f, true},
        {QDateTime::currentDateTimeUtc(), true},
        {QUrl(QStringLiteral("https://a.example")), true},
        {QVariant(), true},
        {QVariant::fromValue(nullptr), true},
        {QStringList{"a"}, true},
        {QVariantList{1, QVariantMap{{"k", "v"}}}, true},
        {QRect(0, 0, 1, 1), false},
        {QByteArray("raw"), false},
        {QVariantList{1, QRect()}, false},
        {QVariantMap{{"k", QRect()}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnalyticsClient::isAcceptedValue(c.value), c.accepted) << c.value.typeName();

    client.initialize(options());
    client.track(QStringLiteral("odd"), {{"rect", QRect()}});
    // An event with any refused property value is dropped whole, rather than sent without that
    // value.
    EXPECT_EQ(client.queuedCount(), 0u) << "an event with a value of another kind is dropped";
}

// The application's instance, owned by the application object, still has a batch in flight when the
// application object is destroyed: its network thread ends before the application does.
TEST_F(AnalyticsClientTest, QuittingWithABatchInFlightLeavesNoNetworkThread)
{
    // Outside the child, this run only reports QuitCheck::runChild's outcome and output. The rest
    // of the body runs only when QuitCheck::inChild is true.
    if (!QuitCheck::inChild()) {
        const QuitCheck::ChildRun run = QuitCheck::runChild();
        EXPECT_TRUE(run.passed) << run.output.toStdString();
        return;
    }
    QuitCheck::checkAtQuit();
    QuitCheck::HeldRequests held;
    ASSERT_TRUE(held.isListening());
    AnalyticsClient& app = AnalyticsClient::mainInstance();
    app.setLoggingEnabled(false);
    AnalyticsClient::Options o = options();
    o.endpoint = held.url(QStringLiteral("/track"));
    app.initialize(o);
    app.track(QStringLiteral("Quit"), {});
    app.flush();
    // Waits until the held server has received the one request, so the batch is still in flight
    // when the test returns. Exactly one network thread must exist at that moment.
    ASSERT_TRUE(held.waitFor(1));
    ASSERT_EQ(QuitCheck::networkThreads(), 1);
}

} // namespace
