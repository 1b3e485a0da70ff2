#include "platform/rtc/IceServerUrls.h"

#include <QUrl>

namespace {

QString percentEncoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

struct ParsedIceUrl {
    QString scheme;
    QString host; // IPv6 literals keep their brackets
    int port = 0;
    QString query;
};

std::optional<ParsedIceUrl> parseIceUrl(const QString& url)
{
    const int colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    ParsedIceUrl parsed;
    parsed.scheme = url.left(colon).toLower();
    if (parsed.scheme != QLatin1String("stun") && parsed.scheme != QLatin1String("turn") && parsed.scheme != QLatin1String("turns"))
        return std::nullopt;
    QString rest = url.mid(colon + 1);
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    const int question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        parsed.query = rest.mid(question + 1);
        rest = rest.left(question);
    }
    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        parsed.host = rest.left(close + 1);
        const QString tail = rest.mid(close + 1);
        if (!tail.isEmpty()) {
            if (!tail.startsWith(QLatin1Char(':')))
                return std::nullopt;
            portText = tail.mid(1);
        }
    } else {
        const int portColon = rest.lastIndexOf(QLatin1Char(':'));
        parsed.host = portColon >= 0 ? rest.left(portColon) : rest;
        if (portColon >= 0)
            portText = rest.mid(portColon + 1);
    }
    if (parsed.host.isEmpty() || parsed.host.contains(QLatin1Char('@')) || parsed.host.contains(QLatin1Char('/'))
        || parsed.host.contains(QLatin1Char(' ')))
        return std::nullopt;
    if (portText.isEmpty()) {
        parsed.port = parsed.scheme == QLatin1String("turns") ? 5349 : 3478;
    } else {
        bool ok = false;
        parsed.port = portText.toInt(&ok);
        if (!ok || parsed.port < 1 || parsed.port > 65535)
            return std::nullopt;
    }
    if (!parsed.query.isEmpty()) {
        const QString transport = parsed.query.toLower();
        if (transport != QLatin1String("transport=udp") && transport != QLatin1String("transport=tcp"))
            return std::nullopt;
        parsed.query = transport;
    }
    return parsed;
}

} // namespace

std::optional<QString> webrtcbinIceServerUri(const QString& url, const QString& username, const QString& credential)
{
    const auto parsed = parseIceUrl(url.trimmed());
    if (!parsed)
        return std::nullopt;
    const QString hostPort = parsed->host + QLatin1Char(':') + QString::number(parsed->port);
    if (parsed->scheme == QLatin1String("stun"))
        return QStringLiteral("stun://") + hostPort;
    if (username.isEmpty() || credential.isEmpty())
        return std::nullopt;
    QString uri = parsed->scheme + QStringLiteral("://") + percentEncoded(username) + QLatin1Char(':')
        + percentEncoded(credential) + QLatin1Char('@') + hostPort;
    if (!parsed->query.isEmpty())
        uri += QLatin1Char('?') + parsed->query;
    return uri;
}

WebRtcBinIceServers webrtcbinIceServers(const std::vector<RTCIceServer>& servers)
{
    WebRtcBinIceServers result;
    for (const RTCIceServer& server : servers) {
        for (const QString& url : server.urlStrings) {
            const auto uri = webrtcbinIceServerUri(url, server.username, server.credential);
            if (!uri) {
                result.ignored.append(url + QStringLiteral(" (not a usable STUN/TURN URL or missing credentials)"));
            } else if (uri->startsWith(QLatin1String("stun://"))) {
                if (result.stunServer.isEmpty())
                    result.stunServer = *uri;
                else
                    result.ignored.append(url + QStringLiteral(" (only one STUN server is used)"));
            } else {
                result.turnServers.append(*uri);
            }
        }
    }
    return result;
}

QString redactedIceServerUri(const QString& uri)
{
    const int at = uri.lastIndexOf(QLatin1Char('@'));
    const int schemeEnd = uri.indexOf(QStringLiteral("://"));
    if (at < 0 || schemeEnd < 0 || at < schemeEnd)
        return uri;
    return uri.left(schemeEnd + 3) + QStringLiteral("***") + uri.mid(at);
}
