/*
 * Builds DeploymentSettings in layers: each field starts at its built-in default, then takes the
 * INI value when the file has that key, then the environment variable when it is set, so the
 * environment wins. kEntries binds each field to its key and variable through a member pointer, so
 * both passes walk one table. current() loads once from the default path and the system
 * environment under gMutex and hands out copies. setCurrent() replaces that copy and marks it
 * loaded, so no later load overwrites it.
 */
#include "platform/config/DeploymentSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <mutex>

namespace {

struct Entry {
    // A member pointer, applied as settings.*field, selects which QString an entry fills.
    QString DeploymentSettings::*field;
    const char* iniKey;
    const char* envName;
};

const Entry kEntries[] = {
    {&DeploymentSettings::backend, "services/backend", "TAVRIX_BACKEND_URL"},
    {&DeploymentSettings::streamEdge, "services/stream_edge", "TAVRIX_STREAM_EDGE_URL"},
    {&DeploymentSettings::hub, "services/hub", "TAVRIX_HUB_URL"},
    {&DeploymentSettings::mediaRoom, "services/media_room", "TAVRIX_MEDIA_ROOM_URL"},
    {&DeploymentSettings::publicIpService, "services/public_ip", "TAVRIX_PUBLIC_IP_URL"},
    {&DeploymentSettings::timeService, "services/time", "TAVRIX_TIME_URL"},
    {&DeploymentSettings::stunHost, "services/stun", "TAVRIX_STUN_HOST"},
    {&DeploymentSettings::analyticsEndpoint, "analytics/endpoint", "TAVRIX_ANALYTICS_URL"},
    {&DeploymentSettings::updateFeed, "updates/feed", "TAVRIX_UPDATE_FEED_URL"},
    {&DeploymentSettings::supportEmail, "support/email", "TAVRIX_SUPPORT_EMAIL"},
    {&DeploymentSettings::apiUser, "backend/api_user", "TAVRIX_API_USER"},
    {&DeploymentSettings::apiPassword, "backend/api_password", "TAVRIX_API_PASSWORD"},
    {&DeploymentSettings::analyticsToken, "analytics/token", "TAVRIX_ANALYTICS_TOKEN"},
};

std::mutex gMutex;
bool gLoaded = false;
DeploymentSettings gCurrent;

} // namespace

QString DeploymentSettings::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Vantle/Tavrix/deployment.ini");
}

DeploymentSettings DeploymentSettings::load(const QString& iniPath, const QProcessEnvironment& environment)
{
    DeploymentSettings settings;
    // With an empty path or no file, every field keeps its default before the environment pass.
    if (!iniPath.isEmpty() && QFileInfo::exists(iniPath)) {
        QSettings ini(iniPath, QSettings::IniFormat);
        for (const Entry& entry : kEntries) {
            const QString key = QString::fromLatin1(entry.iniKey);
            if (ini.contains(key))
                settings.*entry.field = ini.value(key).toString().trimmed();
        }
    }
    for (const Entry& entry : kEntries) {
        const QString name = QString::fromLatin1(entry.envName);
        if (environment.contains(name))
            settings.*entry.field = environment.value(name).trimmed();
    }
    return settings;
}

DeploymentSettings DeploymentSettings::current()
{
    std::lock_guard lock(gMutex);
    if (!gLoaded) {
        // The first caller pays for the file read; later callers only copy gCurrent.
        gCurrent = load(defaultFilePath(), QProcessEnvironment::systemEnvironment());
        gLoaded = true;
    }
    // A copy is returned, so callers never share state with gCurrent or with setCurrent().
    return gCurrent;
}

void DeploymentSettings::setCurrent(const DeploymentSettings& settings)
{
    std::lock_guard lock(gMutex);
    gCurrent = settings;
    gLoaded = true;
}

QUrl DeploymentSettings::serviceUrl(const QString& base, const QString& pathAndQuery, const QString& defaultScheme)
{
    QString root = base.trimmed();
    if (root.isEmpty())
        return {};
    if (!root.contains(QStringLiteral("://")))
        root = defaultScheme + QStringLiteral("://") + root;
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    QUrl url(root + pathAndQuery, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return url;
}
