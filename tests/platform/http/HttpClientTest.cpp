/*
 * Tests the process-wide HttpClient against a local server that answers queued paths with a given
 * status, body, delay, content type or a dropped connection. Each test queues answers, sends
 * through HttpClient::shared() and spins the Qt event loop in 10 ms steps until the completion
 * sets a result or a deadline passes. The tests cover how answers, timeouts, drops and body limits
 * map to HttpResponse errors, and that method, path, query, headers and body arrive unchanged.
 * They also check that completions run on the main thread and are dropped for a destroyed context
 * or a cancelled request. The last test checks that quitting with a request in flight leaves no
 * network thread; it runs in a child process.
 */
#include "platform/http/HttpClient.h"

#include "http/LocalHttpServer.h"
#include "http/QuitCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include "support/EventLoopWait.h"

#include <atomic>
#include <optional>
#include <thread>

namespace {

// Whether the request the quit check holds has seen its completion.
std::atomic<bool> heldCompleted{false};

class HttpClientTest : public ::testing::Test {
protected:
    // Every test needs the server, so a failed start ends the test before anything is sent.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    QUrl url(const QString& path) const { return QUrl(server.baseUrl() + path); }

    // timeoutMs here limits only how long the test waits, not the request's own timeout. The
    // completion captures result by reference, and nullopt means no completion came within the
    // wait.
    std::optional<HttpResponse> sendAndWait(const HttpRequest& request, int timeoutMs = 5000)
    {
        std::optional<HttpResponse> result;
        HttpClient::shared().send(request, [&](const HttpResponse& response) { result = response; });
        QElapsedTimer timer;
        timer.start();
        while (!result && timer.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return result;
    }

    LocalHttpServer server;
};

TEST_F(HttpClientTest, OutcomesTable)
{
    server.enqueue("GET", "/ok", {200, R"({"status":true})"});
    server.enqueue("GET", "/missing", {404, "nope"});
    server.enqueue("GET", "/busy", {503, "busy", 0, "text/plain"});
    // The /slow answer comes 1500 ms late. Its case allows the request only 300 ms, so it must end
    // as Timeout with status 0 and no body. The /drop answer closes the connection, which must end
    // as Network.
    server.enqueue("GET", "/slow", {200, "late", 1500});
    server.enqueue("GET", "/drop", {200, {}, 0, "text/plain", true});

    struct Case {
        const char* path;
        int timeoutMs;
        HttpResponse::Error error;
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"/ok", 5000, HttpResponse::Error::None, 200, R"({"status":true})"},
        {"/missing", 5000, HttpResponse::Error::None, 404, "nope"},
        {"/busy", 5000, HttpResponse::Error::None, 503, "busy"},
        {"/slow", 300, HttpResponse::Error::Timeout, 0, {}},
        {"/drop", 5000, HttpResponse::Error::Network, 0, {}},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.url = url(QString::fromLatin1(c.path));
        request.timeoutMs = c.timeoutMs;
        const auto response = sendAndWait(request);
        // ASSERT stops the whole table at the first case that never completes.
        ASSERT_TRUE(response) << c.path;
        EXPECT_EQ(response->error, c.error) << c.path;
        EXPECT_EQ(response->status, c.status) << c.path;
        EXPECT_EQ(response->body, c.body) << c.path;
    }
}

TEST_F(HttpClientTest, AnswerBodiesBeyondTheLimitFailTheRequest)
{
    // Each limit is tested at exactly its size and one byte over: 1000 bytes pass with a limit of
    // 1000, and 1001 fail. An empty body passes even with a limit of 0.
    constexpr qint64 kDefault = HttpRequest::kDefaultMaxBodyBytes;
    struct Case {
        const char* name;
        qint64 limit;
        qsizetype bodySize;
        // Without a declared length the client can only count bytes as they arrive, so 200000
        // bytes against a limit of 1000 must still end as TooLarge.
        bool closeDelimited; // no declared length: only what arrives shows the size
        HttpResponse::Error error;
    };
    const Case cases[] = {
        {"at the limit", 1000, 1000, false, HttpResponse::Error::None},
        {"one byte over", 1000, 1001, false, HttpResponse::Error::TooLarge},
        {"at the limit, undeclared", 1000, 1000, true, HttpResponse::Error::None},
        {"over, undeclared", 1000, 200000, true, HttpResponse::Error::TooLarge},
        {"empty with no room", 0, 0, false, HttpResponse::Error::None},
        {"default limit", kDefault, kDefault, false, HttpResponse::Error::None},
        {"over the default limit", kDefault, kDefault + 1, false, HttpResponse::Error::TooLarge},
        {"over the default limit, undeclared", kDefault, 3 * kDefault, true, HttpResponse::Error::TooLarge},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Numbered paths (/answer1, /answer2, ...) keep the cases from sharing a queued answer.
        const QString path = QStringLiteral("/answer%1").arg(++n);
        LocalHttpServer::Answer answer{200, QByteArray(c.bodySize, 'x')};
        answer.closeDelimited = c.closeDelimited;
        server.enqueue("GET", path, answer);
        HttpRequest request;
        request.url = url(path);
        request.maxBodyBytes = c.limit;
        const auto response = sendAndWait(request);
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->error, c.error) << c.name;
        if (c.error == HttpResponse::Error::None) {
            EXPECT_EQ(response->status, 200) << c.name;
            EXPECT_EQ(response->body.size(), c.bodySize) << c.name;
        } else {
            EXPECT_FALSE(response->hasAnswer()) << c.name;
            EXPECT_TRUE(response->body.isEmpty()) << c.name;
            EXPECT_EQ(response->errorString, QStringLiteral("answer body larger than %1 bytes").arg(c.limit)) << c.name;
        }
    }
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAsGiven)
{
    server.enqueue("POST", "/api/deviceTavrix/1%2F2%3Fx/details", {200, "{}"});
    HttpRequest request;
    request.method = "POST";
    // StrictMode keeps %2F and %3F encoded. The server must see them inside one path segment
    // rather than as '/' and '?', and the query keeps its %20.
    request.url = QUrl(server.baseUrl() + QStringLiteral("/api/deviceTavrix/1%2F2%3Fx/details?serverName=a%20b"),
                       QUrl::StrictMode);
    request.headers = {{"Authorization", "Basic abc="}, {"Content-Type", "application/json"}};
    request.body = R"({"displayName":"Ann"})";
    const auto response = sendAndWait(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    const auto& got = server.requests().front();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, QStringLiteral("/api/deviceTavrix/1%2F2%3Fx/details"));
    EXPECT_EQ(got.query, QStringLiteral("serverName=a%20b"));
    // The header was sent as "Authorization" and is looked up as "authorization", so the match
    // must not depend on case.
    EXPECT_EQ(got.headers.value("authorization"), "Basic abc=");
    EXPECT_EQ(got.body, R"({"displayName":"Ann"})");
}

TEST_F(HttpClientTest, InvalidUrlFailsWithoutARequest)
{
    HttpRequest request;
    request.url = QUrl(QStringLiteral("not a url"));
    // The completion is still called for an unusable URL, and the server sees no request.
    const auto response = sendAndWait(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->error, HttpResponse::Error::InvalidUrl);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, SendFromWorkerCompletesOnTheMainThread)
{
    server.enqueue("GET", "/ok", {200, "x"});
    std::atomic<bool> done{false};
    bool onMain = false;
    std::thread worker([&] {
        HttpRequest request;
        request.url = url(QStringLiteral("/ok"));
        HttpClient::shared().send(request, [&](const HttpResponse&) {
            onMain = QThread::currentThread() == qApp->thread();
            done = true;
        });
    });
    // The worker has ended by the time the loop runs, so the completion can only reach the main
    // thread through its events.
    worker.join();
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(done);
    EXPECT_TRUE(onMain);
}

TEST_F(HttpClientTest, CompletionIsDroppedWhenItsContextIsGone)
{
    // The answer comes 200 ms late, and the context is destroyed right after send. Processing
    // events for 400 ms gives the answer time to arrive, so called must still be false.
    server.enqueue("GET", "/slow", {200, "x", 200});
    bool called = false;
    auto context = std::make_unique<QObject>();
    HttpRequest request;
    request.url = url(QStringLiteral("/slow"));
    HttpClient::shared().send(request, context.get(), [&](const HttpResponse&) { called = true; });
    context.reset();
    // Confirms the request reached the server, so the missing call cannot come from a request that
    // was never sent.
    ASSERT_TRUE(server.waitForRequests(1));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 400)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(called);
}

TEST_F(HttpClientTest, CancelAbortsTheRequestAndDropsItsCompletion)
{
    // A 60000 ms delay keeps this request open while it is cancelled; the check on openConnections
    // confirms it.
    server.enqueue("GET", "/held", {200, "late", 60000});
    server.enqueue("GET", "/ok", {200, "x"});
    bool called = false;
    HttpRequest held;
    held.url = url(QStringLiteral("/held"));
    const HttpClient::RequestId id = HttpClient::shared().send(held, [&](const HttpResponse&) { called = true; });
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_EQ(server.openConnections(), 1);

    HttpClient::shared().cancel(id);
    // cancel must not call the completion, not even with an error; the connection closes
    // afterwards.
    EXPECT_FALSE(called);
    EXPECT_TRUE(waitFor([&] { return server.openConnections() == 0; })) << "the connection is closed";
    // Cancelling again, or a request that has ended, changes nothing.
    HttpClient::shared().cancel(id);
    HttpRequest ok;
    ok.url = url(QStringLiteral("/ok"));
    std::optional<HttpResponse> answered;
    const HttpClient::RequestId done = HttpClient::shared().send(ok, [&](const HttpResponse& r) { answered = r; });
    // A new request gets a new id, so the cancelled id cannot reach it.
    EXPECT_NE(done, id);
    ASSERT_TRUE(waitFor([&] { return answered.has_value(); }));
    // Cancelling after the completion has run leaves its answer unchanged.
    HttpClient::shared().cancel(done);
    EXPECT_EQ(answered->status, 200);
    EXPECT_FALSE(called);
}

// The shared client still has a request in flight when the application object is destroyed: its
// network thread ends with the application, the completion is dropped, and a request sent afterwards
// fails at once without starting a thread.
TEST_F(HttpClientTest, QuittingWithARequestInFlightLeavesNoNetworkThread)
{
    // The parent only runs the same test in a child process and reports its output. The child does
    // the real work, because it must let its application object end.
    if (!QuitCheck::inChild()) {
        const QuitCheck::ChildRun run = QuitCheck::runChild();
        EXPECT_TRUE(run.passed) << run.output.toStdString();
        return;
    }
    QuitCheck::HeldRequests held;
    ASSERT_TRUE(held.isListening());
    const QUrl heldUrl = held.url(QStringLiteral("/held"));
    // This check runs at quit and returns an empty string on success. late is tested right after
    // send, with no event processing, so a send after the end must call its completion before
    // returning, with Network and no new network thread.
    QuitCheck::checkAtQuit([heldUrl]() -> QString {
        if (heldCompleted)
            return QStringLiteral("the completion of the request in flight ran");
        std::optional<HttpResponse> late;
        HttpRequest request;
        request.url = heldUrl;
        HttpClient::shared().send(request, [&](const HttpResponse& response) { late = response; });
        if (!late)
            return QStringLiteral("a request after the end did not fail at once");
        if (late->error != HttpResponse::Error::Network)
            return QStringLiteral("a request after the end failed with %1").arg(static_cast<int>(late->error));
        if (QuitCheck::networkThreads() != 0)
            return QStringLiteral("a request after the end started a network thread");
        return {};
    });
    HttpRequest request;
    request.url = heldUrl;
    // The quit check fails if this completion has run, so the request must still be open when the
    // application ends.
    HttpClient::shared().send(request, [](const HttpResponse&) { heldCompleted = true; });
    ASSERT_TRUE(held.waitFor(1));
    // Exactly one network thread exists while the request is in flight: the thread the quit check
    // expects to be gone.
    ASSERT_EQ(QuitCheck::networkThreads(), 1);
}

} // namespace
