/*
 * Tests UTCDateFetcher against a local HTTP server that answers /time/now with a plain-text date.
 * A fetch parses the answer and reports it to a delegate, then the fetcher counts on by itself;
 * failures go to the delegate instead. Most tests inject a ManualClock and call tick() by hand, so
 * each report follows from how far the clock was moved. Two tests use the real clock and timer to
 * show that a blocked main thread skips seconds rather than replaying them. The last tests cover
 * the fetcher's lifetime around its owner and the static date parser.
 */
#include "app/UTCDateFetcher.h"
#include "diagnostics/ManualClock.h"
#include "http/LocalHttpServer.h"
#include "support/EventLoopWait.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Delegate that keeps each report as one "date time" string and each error in arrival order, so
// tests can compare whole sequences.
class FakeClockOwner : public QObject, public UTCDateFetcherDelegate {
public:
    void utcDateFetcherDidUpdate(UTCDateFetcher&, const QString& date, const QString& time) override { reports << date + QLatin1Char(' ') + time; }
    void utcDateFetcherDidFail(UTCDateFetcher&, const UTCDateFetcherError& error) override { errors.push_back(error); }
    QStringList reports;
    std::vector<UTCDateFetcherError> errors;
};

class UTCDateFetcherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Without a service the fetcher points at the local server, while passing an empty QString
    // gives it an empty address, which the invalid-URL test relies on. The manual clock is handed
    // in so tick() reads time the test controls.
    std::shared_ptr<UTCDateFetcher> makeFetcher(FakeClockOwner* owner, std::optional<QString> service = {})
    {
        UTCDateFetcher::Options options;
        options.timeService = service ? *service : server.baseUrl();
        options.clock = clock.clock();
        return UTCDateFetcher::create(owner, options);
    }

    void answer(int status, const QByteArray& body)
    {
        // The third field is the hold before answering, here none.
        server.enqueue("GET", QStringLiteral("/time/now"), {status, body, 0, "text/plain"});
    }

    LocalHttpServer server;
    ManualClock clock;
};

TEST_F(UTCDateFetcherTest, CountsOnFromTheFetchedDate)
{
    answer(200, "Sun, 13 Dec 2026 03:10:00 GMT\n");
    FakeClockOwner owner;
    auto fetcher = makeFetcher(&owner);
    fetcher->fetch();
    // The first report comes asynchronously after the reply, so the test waits; the trailing
    // newline in the body must not stop parsing.
    ASSERT_TRUE(waitFor([&] { return !owner.reports.isEmpty(); }));
    EXPECT_EQ(owner.reports, QStringList({QStringLiteral("2026-12-13 03:10:00")}));
    EXPECT_TRUE(fetcher->isTicking());

    // Each one-second advance followed by tick() yields the next second, and only one request
    // reached the server, so counting on needs no new lookup.
    clock.advance(1s);
    fetcher->tick();
    clock.advance(1s);
    fetcher->tick();
    EXPECT_EQ(owner.reports.mid(1), QStringList({QStringLiteral("2026-12-13 03:10:01"), QStringLiteral("2026-12-13 03:10:02")}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, QByteArray("GET"));
    EXPECT_TRUE(owner.errors.empty());
}

TEST_F(UTCDateFetcherTest, StalledTicksNeitherDriftNorRepeat)
{
    answer(200, "Sun, 13 Dec 2026 23:59:58 GMT");
    FakeClockOwner owner;
    auto fetcher = makeFetcher(&owner);
    fetcher->fetch();
    ASSERT_TRUE(waitFor([&] { return !owner.reports.isEmpty(); }));

    // The main thread was stuck for three seconds: the next text is three seconds on.
    clock.advance(3s);
    // A three-second jump from 23:59:58 lands on 00:00:01 of the next day, so the text comes from
    // elapsed time rather than from the number of ticks, and the date rolls over with it.
    fetcher->tick();
    EXPECT_EQ(owner.reports.last(), QStringLiteral("2026-12-14 00:00:01"));
    // A tick that comes early, still in the same second, repeats nothing.
    clock.advance(400ms);
    fetcher->tick();
    EXPECT_EQ(owner.reports.size(), 2);
    // 400 ms plus 600 ms completes the second, so exactly one new report, for 00:00:02, makes
    // three in all.
    clock.advance(600ms);
    fetcher->tick();
    EXPECT_EQ(owner.reports.last(), QStringLiteral("2026-12-14 00:00:02"));
    EXPECT_EQ(owner.reports.size(), 3);
}

TEST_F(UTCDateFetcherTest, RealTimerReportsEachSecondOnce)
{
    answer(200, "Sun, 13 Dec 2026 03:10:00 GMT");
    FakeClockOwner owner;
    UTCDateFetcher::Options options;
    options.timeService = server.baseUrl();
    // No clock is given, so the fetcher uses real time and its own timer; the ten-second wait
    // leaves room for three reports a second apart.
    auto fetcher = UTCDateFetcher::create(&owner, options);
    fetcher->fetch();
    ASSERT_TRUE(waitFor([&] { return owner.reports.size() >= 3; }, 10000));
    EXPECT_EQ(owner.reports.mid(0, 3), QStringList({QStringLiteral("2026-12-13 03:10:00"), QStringLiteral("2026-12-13 03:10:01"),
                                                    QStringLiteral("2026-12-13 03:10:02")}));
}

TEST_F(UTCDateFetcherTest, StalledMainThreadShowsTheTimeThatPassed)
{
    answer(200, "Sun, 13 Dec 2026 03:10:00 GMT");
    FakeClockOwner owner;
    UTCDateFetcher::Options options;
    options.timeService = server.baseUrl();
    auto fetcher = UTCDateFetcher::create(&owner, options);
    fetcher->fetch();
    ASSERT_TRUE(waitFor([&] { return !owner.reports.isEmpty(); }));
    // While the thread sleeps no timer can fire; the next report must show 03:10:03, the time that
    // passed, with no catch-up reports for the seconds in between.
    std::this_thread::sleep_for(3s); // the main thread is stuck
    ASSERT_TRUE(waitFor([&] { return owner.reports.size() >= 3; }, 5000));
    EXPECT_EQ(owner.reports.mid(0, 3), QStringList({QStringLiteral("2026-12-13 03:10:00"), QStringLiteral("2026-12-13 03:10:03"),
                                                    QStringLiteral("2026-12-13 03:10:04")}));
}

TEST_F(UTCDateFetcherTest, FailuresReachTheDelegateAndNoClockRuns)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString domain;
        int code;
    };
    // A body that is not an HTTP date fails as DateParsingError code 3 whatever the status, a 500
    // page included, while bytes that are not valid UTF-8 fail as NoData code 1.
    const Case cases[] = {
        {"json body", 200, R"({"now":"2026-12-13T03:10:00Z"})", QStringLiteral("DateParsingError"), 3},
        {"server error page", 500, "Internal Server Error", QStringLiteral("DateParsingError"), 3},
        {"not UTF-8", 200, QByteArray("Sun, 13 Dec 2026 \xff\xfe GMT"), QStringLiteral("NoData"), 1},
        {"no zone", 200, "Sun, 13 Dec 2026 03:10:00", QStringLiteral("DateParsingError"), 3},
    };
    for (const Case& c : cases) {
        // Routes are cleared and a fresh owner and fetcher made for each case, so each case sees
        // only its own answer and error.
        server.clearRoutes();
        answer(c.status, c.body);
        FakeClockOwner owner;
        auto fetcher = makeFetcher(&owner);
        fetcher->fetch();
        ASSERT_TRUE(waitFor([&] { return !owner.errors.empty(); })) << c.name;
        EXPECT_EQ(owner.errors[0].domain, c.domain) << c.name;
        EXPECT_EQ(owner.errors[0].code, c.code) << c.name;
        EXPECT_TRUE(owner.reports.isEmpty()) << c.name;
        EXPECT_FALSE(fetcher->isTicking()) << c.name;
        EXPECT_FALSE(fetcher->currentDate()) << c.name;
    }
}

TEST_F(UTCDateFetcherTest, UnreachableOrInvalidServiceFails)
{
    FakeClockOwner owner;
    // An empty address fails inside fetch() itself, so the error is checked without waiting.
    auto invalid = makeFetcher(&owner, QString());
    invalid->fetch();
    ASSERT_EQ(owner.errors.size(), 1u);
    EXPECT_EQ(owner.errors[0].domain, QStringLiteral("InvalidURL"));
    EXPECT_EQ(owner.errors[0].code, 0);

    const QString closed = server.baseUrl();
    // The address is kept but the server stopped, so the lookup fails at the connection; the error
    // must still carry a description.
    server.stop();
    auto unreachable = makeFetcher(&owner, closed);
    unreachable->fetch();
    ASSERT_TRUE(waitFor([&] { return owner.errors.size() == 2; }));
    EXPECT_FALSE(owner.errors[1].localizedDescription.isEmpty());
    EXPECT_FALSE(unreachable->isTicking());
}

TEST_F(UTCDateFetcherTest, NothingArrivesAfterTheOwnerIsGone)
{
    answer(200, "Sun, 13 Dec 2026 03:10:00 GMT");
    auto owner = std::make_unique<FakeClockOwner>();
    std::weak_ptr<UTCDateFetcher> weak;
    {
        // The local shared_ptr goes out of scope right after fetch(), so only the pending lookup
        // can keep the fetcher alive.
        auto fetcher = makeFetcher(owner.get());
        weak = fetcher;
        fetcher->fetch();
    }
    // The lookup keeps the fetcher until it is answered, and then lets it go.
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
    EXPECT_EQ(owner->reports.size(), 1);

    // A released owner hears nothing.
    answer(200, "Sun, 13 Dec 2026 03:10:00 GMT");
    auto fetcher = makeFetcher(owner.get());
    // The owner is deleted while this lookup is in flight. The test waits for two requests because
    // the server also counts the first part's lookup. Spinning the loop and a late tick() must
    // then run without any call reaching the freed owner, so the test passes by not crashing.
    fetcher->fetch();
    owner.reset();
    ASSERT_TRUE(server.waitForRequests(2));
    spinEventLoop(100);
    clock.advance(2s);
    fetcher->tick();
    SUCCEED();
}

TEST(UTCDateFetcherParseTest, ParsesHttpDatesOnly)
{
    struct Case {
        const char* text;
        qint64 secondsSinceEpoch; // -1: no date
    };
    // Whitespace around the text is ignored and UTC is accepted like GMT; the ISO form, a date
    // without a time and the empty string give no date.
    const Case cases[] = {
        {"Sun, 13 Dec 2026 03:10:00 GMT", 1797131400},
        {"  Sun, 13 Dec 2026 03:10:00 GMT\r\n", 1797131400},
        {"Sun, 13 Dec 2026 03:10:00 UTC", 1797131400},
        {"2026-12-13T03:10:00Z", -1},
        {"Sun, 13 Dec 2026", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        const std::optional<QDateTime> date = UTCDateFetcher::parseDate(QString::fromLatin1(c.text));
        if (c.secondsSinceEpoch < 0) {
            EXPECT_FALSE(date) << c.text;
        } else {
            ASSERT_TRUE(date) << c.text;
            EXPECT_EQ(date->toSecsSinceEpoch(), c.secondsSinceEpoch) << c.text;
        }
    }
}

} // namespace
