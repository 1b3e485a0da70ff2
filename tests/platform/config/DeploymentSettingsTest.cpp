/*
 * Tests that DeploymentSettings::load builds settings from built-in defaults, an optional INI file
 * and a process environment, with environment values taking precedence over the file. It also
 * tests serviceUrl, which joins a base and a path into a QUrl. The base may be a bare host that
 * takes the given scheme, or a full base with its own scheme.
 */
#include "platform/config/DeploymentSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(DeploymentSettingsTest, DefaultsHaveTheApiUserAndNoSecrets)
{
    // An empty path and an empty environment leave only the built-in defaults. The API user has a
    // default, while the password, token and backend stay empty.
    const DeploymentSettings settings = DeploymentSettings::load(QString(), QProcessEnvironment());
    EXPECT_EQ(settings.apiUser, QStringLiteral("Brindlemoorhavens"));
    EXPECT_TRUE(settings.apiPassword.isEmpty());
    EXPECT_TRUE(settings.analyticsToken.isEmpty());
    EXPECT_TRUE(settings.backend.isEmpty());
}

TEST(DeploymentSettingsTest, FileValuesAreOverriddenByTheEnvironment)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/deployment.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file sets one value in each of the services, backend and analytics sections. This lets
    // the test see which of them the environment replaces.
    file.write("[services]\nbackend=api.example.com\nhub=http://127.0.0.1:3000\n"
               "[backend]\napi_password=fromfile\n[analytics]\ntoken=t0k\n");
    file.close();

    QProcessEnvironment env;
    // Only the backend and the API user are set in the environment. The hub, password and token
    // must therefore come from the file.
    env.insert(QStringLiteral("TAVRIX_BACKEND_URL"), QStringLiteral("http://127.0.0.1:8080"));
    env.insert(QStringLiteral("TAVRIX_API_USER"), QStringLiteral("tester"));
    const DeploymentSettings settings = DeploymentSettings::load(path, env);
    EXPECT_EQ(settings.backend, QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_EQ(settings.hub, QStringLiteral("http://127.0.0.1:3000"));
    EXPECT_EQ(settings.apiUser, QStringLiteral("tester"));
    EXPECT_EQ(settings.apiPassword, QStringLiteral("fromfile"));
    EXPECT_EQ(settings.analyticsToken, QStringLiteral("t0k"));
}

TEST(DeploymentSettingsTest, ServiceUrlTakesBareHostsAndFullBases)
{
    struct Case { const char* base; const char* path; const char* scheme; const char* expected; };
    // A bare host gets the scheme argument prepended. A base that carries its own scheme keeps it
    // and ignores the argument. A trailing slash on the base is not doubled. An empty path yields
    // just the host. An empty base, or a scheme with no host, yields an empty URL.
    const Case cases[] = {
        {"api.example.com", "/api/x", "https", "https://api.example.com/api/x"},
        {"http://127.0.0.1:8080", "/api/x?serverName=a", "https", "http://127.0.0.1:8080/api/x?serverName=a"},
        {"http://127.0.0.1:8080/", "/time/now", "https", "http://127.0.0.1:8080/time/now"},
        {"media.example.com", "", "wss", "wss://media.example.com"},
        {"", "/api/x", "https", ""},
        {"http://", "/x", "https", ""},
    };
    for (const Case& c : cases) {
        const QUrl url = DeploymentSettings::serviceUrl(QString::fromLatin1(c.base), QString::fromLatin1(c.path),
                                                        QString::fromLatin1(c.scheme));
        // The URLs are compared as strings, so a failed join must print as an empty string.
        EXPECT_EQ(url.toString().toStdString(), c.expected) << c.base;
    }
}

} // namespace
