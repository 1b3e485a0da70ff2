/*
 * Runs the update checker against a local HTTP server that answers queued routes. Each check is
 * built around a current release and its finished signal is captured. The tests cover a newer
 * release, equal or older ones, HTTP and feed failures, an unreachable server, the URL allow-list,
 * and fetching release-note text.
 */
#include "platform/updater/UpdateChecker.h"

#include "EventLoopWait.h"
#include "FeedFixtures.h"
#include "http/LocalHttpServer.h"

#include <gtest/gtest.h>

namespace {

class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    std::optional<UpdateCheckResult> runCheck(const QUrl& feed)
    {
        // The current release is short version 1.2.0 with build 120.
        UpdateChecker checker({feed, {QStringLiteral("1.2.0"), QStringLiteral("120")}, 5000});
        std::optional<UpdateCheckResult> outcome;
        QObject::connect(&checker, &UpdateChecker::finished, [&](const UpdateCheckResult& r) { outcome = r; });
        // The second call runs while the first check is still in flight and must be refused.
        EXPECT_TRUE(checker.check());
        EXPECT_FALSE(checker.check()) << "one check at a time";
        // The result of waitFor is not checked here; a timeout leaves outcome empty, which callers
        // assert against.
        waitFor([&] { return outcome.has_value(); });
        return outcome;
    }

    QUrl feedUrl() const { return QUrl(server.baseUrl() + QStringLiteral("/appcast.xml")); }

    LocalHttpServer server;
};

TEST_F(UpdateCheckerTest, NewerReleaseIsReported)
{
    // The newer item is listed after the current one and wins only by numeric comparison: 10 > 2
    // in the second component.
    server.enqueue("GET", "/appcast.xml",
                   {200,
                    FeedFixtures::feed(FeedFixtures::item(QStringLiteral("1.2.0"), QStringLiteral("120"))
                                       + FeedFixtures::item(QStringLiteral("1.10.0"), QStringLiteral("1100"))),
                    0, "application/rss+xml"});
    const auto result = runCheck(feedUrl());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, UpdateCheckResult::Outcome::UpdateAvailable);
    ASSERT_TRUE(result->newest.has_value());
    EXPECT_EQ(result->newest->shortVersion, QStringLiteral("1.10.0"));
    // One check fetches the feed exactly once.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, QByteArray("GET"));
}

TEST_F(UpdateCheckerTest, SameOrOlderReleaseIsUpToDate)
{
    for (const QString& newest : {QStringLiteral("1.2.0"), QStringLiteral("1.1.9")}) {
        // Routes from the previous iteration are cleared so each check sees only its own answer.
        server.clearRoutes();
        // Both rows use build 120: 1.2.0 equals the current release and 1.1.9 is older, so neither
        // counts as an update.
        server.enqueue("GET", "/appcast.xml", {200, FeedFixtures::feed(FeedFixtures::item(newest, "120")), 0, "text/xml"});
        const auto result = runCheck(feedUrl());
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->outcome, UpdateCheckResult::Outcome::UpToDate) << newest.toStdString();
        EXPECT_TRUE(result->error.isEmpty());
    }
}

TEST_F(UpdateCheckerTest, FeedFailuresAreErrors)
{
    struct Case {
        const char* name;
        LocalHttpServer::Answer answer;
        const char* errorPart;
        bool answered;
    };
    // answered is true whenever an HTTP response arrived, even with an error status, and false
    // when the connection was dropped; the last Answer field marks that drop. A 500 is an error
    // even though its body is a valid feed with a much newer release.
    const Case cases[] = {
        {"not found", {404, "missing", 0, "text/plain"}, "HTTP status 404", true},
        {"server error", {500, FeedFixtures::feed(FeedFixtures::item("9.0", "900")), 0, "text/xml"}, "HTTP status 500",
         true},
        {"not xml", {200, "<<<", 0, "text/xml"}, "not XML", true},
        {"no items", {200, FeedFixtures::feed(""), 0, "text/xml"}, "no releases", true},
        {"bad version", {200, FeedFixtures::feed(FeedFixtures::item("2.0", "two")), 0, "text/xml"}, "version", true},
        {"connection dropped", {200, "", 0, "text/xml", true}, "could not be read", false},
    };
    for (const Case& c : cases) {
        server.clearRoutes();
        server.enqueue("GET", "/appcast.xml", c.answer);
        const auto result = runCheck(feedUrl());
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(result->outcome, UpdateCheckResult::Outcome::Error) << c.name;
        EXPECT_FALSE(result->newest.has_value()) << c.name;
        EXPECT_EQ(result->answered, c.answered) << c.name;
        EXPECT_TRUE(result->error.contains(QLatin1String(c.errorPart))) << c.name << ": " << result->error.toStdString();
    }
}

TEST_F(UpdateCheckerTest, UnreachableFeedIsAnError)
{
    const quint16 port = server.port();
    // Stopping after reading the port leaves nothing listening there, so the request cannot
    // connect and answered stays false.
    server.stop();
    const auto result = runCheck(QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(port)));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, UpdateCheckResult::Outcome::Error);
    EXPECT_FALSE(result->answered);
}

TEST_F(UpdateCheckerTest, OnlyHttpsOrLoopbackAddressesAreFetched)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://updates.example.com/appcast.xml", true},
        {"http://127.0.0.1:8080/appcast.xml", true},
        {"http://localhost/appcast.xml", true},
        {"http://[::1]:9/appcast.xml", true},
        {"http://updates.example.com/appcast.xml", false},
        {"http://127.0.0.1.example.com/appcast.xml", false},
        {"ftp://updates.example.com/appcast.xml", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateChecker::isAllowedUrl(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;

    // A check on a refused address still finishes through the signal, with an error naming the
    // rule.
    const auto refused = runCheck(QUrl(QStringLiteral("http://updates.example.com/appcast.xml")));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->outcome, UpdateCheckResult::Outcome::Error);
    EXPECT_TRUE(refused->error.contains(QLatin1String("only https"))) << refused->error.toStdString();
}

TEST_F(UpdateCheckerTest, FetchTextReadsReleaseNotes)
{
    server.enqueue("GET", "/notes.html", {200, "<p>Notes</p>", 0, "text/html"});
    server.enqueue("GET", "/gone.html", {404, "", 0, "text/html"});
    UpdateChecker checker({feedUrl(), {}, 5000});
    // The outer optional records that the callback ran; the inner one holds the text or nothing.
    std::optional<std::optional<QString>> notes;
    std::optional<std::optional<QString>> gone;
    std::optional<std::optional<QString>> refused;
    checker.fetchText(QUrl(server.baseUrl() + QStringLiteral("/notes.html")), [&](auto text) { notes = text; });
    checker.fetchText(QUrl(server.baseUrl() + QStringLiteral("/gone.html")), [&](auto text) { gone = text; });
    // Three fetches are in flight at once, unlike check, which takes one at a time.
    checker.fetchText(QUrl(QStringLiteral("http://example.com/notes.html")), [&](auto text) { refused = text; });
    ASSERT_TRUE(waitFor([&] { return notes && gone && refused; }));
    EXPECT_EQ(*notes, QStringLiteral("<p>Notes</p>"));
    // A 404 and a non-loopback http address both report no text.
    EXPECT_FALSE(gone->has_value());
    EXPECT_FALSE(refused->has_value());
}

} // namespace
