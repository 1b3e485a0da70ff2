/*
 * Tests the public IP lookup against a local HTTP server configured as the deployment's public IP
 * service. Each lookup runs to completion by pumping the event loop. The tests check the address
 * returned, the request sent and the log lines written: one fetch line, then either one success
 * line or one error line.
 */
#include "session/IPService.h"

#include "SessionLogTail.h"
#include "http/LocalHttpServer.h"
#include "platform/config/DeploymentSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

class IPServiceProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        DeploymentSettings settings;
        settings.publicIpService = server.baseUrl();
        // The service's address comes from the current deployment settings, so they are replaced
        // before each test.
        DeploymentSettings::setCurrent(settings);
    }

    // Runs one lookup to its end.
    std::optional<std::optional<QString>> fetch()
    {
        std::optional<std::optional<QString>> result;
        IPServiceProtocol service;
        service.fetchPublicIP([&](const std::optional<QString>& address) { result = address; });
        QElapsedTimer timer;
        timer.start();
        // Events are processed in 10 ms slices for up to 5 seconds; if the callback never runs,
        // the outer optional stays empty.
        while (!result && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return result;
    }

    LocalHttpServer server;
};

TEST_F(IPServiceProtocolTest, AnswersTable)
{
    struct Case {
        const char* name;
        LocalHttpServer::Answer answer;
        std::optional<QString> address;
    };
    // Only a string ip member in a JSON body counts. The HTTP status is not examined, so a 500
    // with a valid body still yields the address.
    const Case cases[] = {
        {"json address", {200, R"({"ip":"203.0.113.7"})"}, QStringLiteral("203.0.113.7")},
        {"extra member", {200, R"({"ip":"2001:db8::5","country":"NL"})"}, QStringLiteral("2001:db8::5")},
        {"plain-text error page", {503, "Service Unavailable", 0, "text/plain"}, std::nullopt},
        {"status is not examined", {500, R"({"ip":"198.51.100.2"})"}, QStringLiteral("198.51.100.2")},
        {"ip not a string", {200, R"({"ip":42})"}, std::nullopt},
        {"connection dropped", {200, {}, 0, "text/plain", true}, std::nullopt},
    };
    for (const Case& c : cases) {
        server.clearRoutes();
        server.enqueue("GET", "/", c.answer);
        // Requests are counted before the lookup so the check below concerns this case's request.
        const size_t before = server.requests().size();
        // A new tail for each case, so the line counts below refer to this lookup.
        SessionLogTail log;

        const auto result = fetch();
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(*result, c.address) << c.name;

        // A dropped keep-alive connection may be retried once by the HTTP stack.
        ASSERT_GT(server.requests().size(), before) << c.name;
        // Each request asks for JSON through the format=json query.
        EXPECT_EQ(server.requests().back().query, QStringLiteral("format=json")) << c.name;
        EXPECT_EQ(log.linesContaining(QStringLiteral("IPService: Fetching public IP from ")).size(), 1) << c.name;
        const QStringList errors = log.linesContaining(QStringLiteral("ERROR: IPService: Failed to fetch public IP: "));
        EXPECT_EQ(errors.size(), c.address ? 0 : 1) << c.name;
        EXPECT_EQ(log.linesContaining(QStringLiteral("IPService: Got public IP successfully")).size(), c.address ? 1 : 0)
            << c.name;
        if (c.address) {
            // The address itself must not appear in the log text.
            EXPECT_FALSE(log.text().contains(*c.address)) << c.name;
        }
    }
}

TEST_F(IPServiceProtocolTest, UnreachableServiceGivesNoneAndOneErrorLine)
{
    server.stop();
    SessionLogTail log;
    const auto result = fetch();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR: IPService: Failed to fetch public IP: ")).size(), 1);
}

TEST_F(IPServiceProtocolTest, MissingServiceAddressGivesNone)
{
    DeploymentSettings::setCurrent(DeploymentSettings{});
    SessionLogTail log;
    const auto result = fetch();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR: IPService: Failed to fetch public IP: ")).size(), 1);
    // Without a service address the failure is logged, but no request reaches the server.
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
