/*
 * Builds the signalling WebSocket URL of a media room after checking the room URL. The URL must
 * parse and name a host, and it must use wss, or ws only for a loopback host; a token must also be
 * given. withoutQuery strips the query, user info and fragment, so a URL can be logged without the
 * token.
 */
#include "platform/mediaroom/MediaRoomUrl.h"

#include <QHostAddress>

namespace MediaRoomUrl {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    // A host name other than localhost does not parse as an address, so it is not treated as
    // loopback.
    return !address.isNull() && address.isLoopback();
}

std::optional<QUrl> signalUrl(const QUrl& roomUrl, const QString& token, bool autoSubscribe, int protocolVersion,
                              QString* error)
{
    const auto fail = [error](const QString& reason) -> std::optional<QUrl> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (!roomUrl.isValid() || roomUrl.host().isEmpty())
        return fail(QStringLiteral("the media-room address is not a URL"));
    const QString scheme = roomUrl.scheme().toLower();
    if (scheme != QLatin1String("wss") && scheme != QLatin1String("ws"))
        return fail(QStringLiteral("the media-room address must begin with wss://"));
    if (scheme == QLatin1String("ws") && !isLoopbackHost(roomUrl.host()))
        return fail(QStringLiteral("ws:// is allowed for a loopback media-room address only"));
    if (token.isEmpty())
        return fail(QStringLiteral("no access token"));

    QUrl url(roomUrl);
    url.setScheme(scheme);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/rtc"));
    url.setFragment({});
    // Every character of the token but the unreserved ones is percent-encoded ("+" stays a plus).
    url.setQuery(QStringLiteral("access_token=") + QString::fromLatin1(QUrl::toPercentEncoding(token))
                     + QStringLiteral("&auto_subscribe=") + (autoSubscribe ? QLatin1Char('1') : QLatin1Char('0'))
                     + QStringLiteral("&protocol=") + QString::number(protocolVersion),
                 QUrl::StrictMode);
    if (!url.isValid())
        return fail(QStringLiteral("the media-room address is not a URL"));
    return url;
}

QString withoutQuery(const QUrl& url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

} // namespace MediaRoomUrl
