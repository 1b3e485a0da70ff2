/*
 * Builds the two pieces of a backend request that depend on the deployment settings: the Basic
 * authorization value and the per-code URL.
 */
#include "session/BackendRequest.h"

#include "platform/config/DeploymentSettings.h"

std::optional<QByteArray> backendAuthorization(const DeploymentSettings& settings)
{
    // An empty user or an empty password gives no header at all rather than a half-filled one.
    if (settings.apiUser.isEmpty() || settings.apiPassword.isEmpty())
        return std::nullopt;
    const QByteArray joined = settings.apiUser.toUtf8() + '@' + settings.apiPassword.toUtf8();
    return QByteArrayLiteral("Basic ") + joined.toBase64();
}

QUrl backendCodeUrl(const DeploymentSettings& settings, const QString& code, const QString& leaf,
                    const std::optional<QString>& serverName)
{
    // toPercentEncoding also encodes '/', '?' and '#'. A code such as "a/b" therefore stays the
    // single segment "a%2Fb".
    QString pathAndQuery = QStringLiteral("/api/deviceTavrix/") + QString::fromLatin1(QUrl::toPercentEncoding(code))
        + QLatin1Char('/') + leaf;
    if (serverName)
        pathAndQuery += QStringLiteral("?serverName=") + QString::fromLatin1(QUrl::toPercentEncoding(*serverName));
    return DeploymentSettings::serviceUrl(settings.backend, pathAndQuery);
}
