#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The signalling address of a media room: the room URL ("wss://host[:port]", or "ws://" for a
// loopback host only, so that the access token never crosses a network in clear) + "/rtc", with the
// access token, automatic subscription and protocol version as query parameters.
namespace MediaRoomUrl {

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(const QString& host);

// The signalling URL, or none with the reason in *error (the reason never holds the token).
std::optional<QUrl> signalUrl(const QUrl& roomUrl, const QString& token, bool autoSubscribe, int protocolVersion,
                              QString* error);

// The URL without its query, for log lines.
QString withoutQuery(const QUrl& url);

} // namespace MediaRoomUrl
