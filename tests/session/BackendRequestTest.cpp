/*
 * Tests how backend requests are addressed and authorised from deployment settings: the
 * Authorization header value, and the per-code URL with its optional server-name query. Settings
 * come from a helper that sets a loopback backend and the API credentials.
 */
#include "session/BackendRequest.h"

#include "platform/config/DeploymentSettings.h"

#include <gtest/gtest.h>

namespace {

DeploymentSettings withCredentials(const QString& user, const QString& password)
{
    DeploymentSettings settings;
    settings.backend = QStringLiteral("http://127.0.0.1:8080");
    settings.apiUser = user;
    settings.apiPassword = password;
    return settings;
}

TEST(BackendRequestTest, AuthorizationJoinsUserAndPasswordWithAnAtSign)
{
    struct Case { const char* user; const char* password; std::optional<QByteArray> expected; };
    // The header is "Basic " followed by base64 of user, an at sign and password, in place of the
    // colon of standard Basic authentication. Non-ASCII text is encoded as UTF-8 first, and an
    // empty user or password gives no header.
    const Case cases[] = {
        {"user", "pass", QByteArray("Basic ") + QByteArray("user@pass").toBase64()},
        {"Brindlemoorhavens", "Ab12Cd34Ef56Gh78Ij90Kl12",
         QByteArray("Basic ") + QByteArray("Brindlemoorhavens@Ab12Cd34Ef56Gh78Ij90Kl12").toBase64()},
        {"user", "pässwörd", QByteArray("Basic ") + QString::fromUtf8("user@pässwörd").toUtf8().toBase64()},
        {"user", "", std::nullopt},
        {"", "pass", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto value = backendAuthorization(withCredentials(QString::fromUtf8(c.user), QString::fromUtf8(c.password)));
        EXPECT_EQ(value, c.expected) << c.user << " / " << c.password;
        if (value) {
            EXPECT_FALSE(value->contains('\n'));
        }
    }
    // mid(6) drops the six characters of "Basic " so the remainder decodes back to user@pass.
    EXPECT_EQ(QByteArray::fromBase64(backendAuthorization(withCredentials("user", "pass"))->mid(6)), "user@pass");
}

TEST(BackendRequestTest, CodeIsOnePathSegmentAndServerNameOneQueryValue)
{
    struct Case { const char* code; const char* leaf; std::optional<QString> serverName; const char* expected; };
    // The code is percent-encoded as one path segment, so "1/2?x" becomes 1%2F2%3Fx, and the
    // server name as one query value. An empty name still writes serverName=, while no name drops
    // the query.
    const Case cases[] = {
        {"abc123", "details", QStringLiteral("edge-4"), "http://127.0.0.1:8080/api/deviceTavrix/abc123/details?serverName=edge-4"},
        {"1/2?x", "details", QStringLiteral("edge-4"), "http://127.0.0.1:8080/api/deviceTavrix/1%2F2%3Fx/details?serverName=edge-4"},
        {"a#b%c", "stream-url", QStringLiteral("e"), "http://127.0.0.1:8080/api/deviceTavrix/a%23b%25c/stream-url?serverName=e"},
        {"abc", "details", QStringLiteral("a&b=c d#"), "http://127.0.0.1:8080/api/deviceTavrix/abc/details?serverName=a%26b%3Dc%20d%23"},
        {"abc", "details", QString(), "http://127.0.0.1:8080/api/deviceTavrix/abc/details?serverName="},
        {"abc", "valid", std::nullopt, "http://127.0.0.1:8080/api/deviceTavrix/abc/valid"},
    };
    const DeploymentSettings settings = withCredentials("u", "p");
    for (const Case& c : cases) {
        const QUrl url = backendCodeUrl(settings, QString::fromUtf8(c.code), QString::fromUtf8(c.leaf), c.serverName);
        ASSERT_TRUE(url.isValid()) << c.code;
        EXPECT_EQ(QString::fromUtf8(url.toEncoded()), QString::fromUtf8(c.expected)) << c.code;
    }
}

TEST(BackendRequestTest, MissingBackendGivesAnInvalidUrl)
{
    DeploymentSettings settings;
    // Default settings carry no backend address.
    EXPECT_FALSE(backendCodeUrl(settings, QStringLiteral("abc"), QStringLiteral("details"), QStringLiteral("e")).isValid());
}

} // namespace
