#pragma once

// ICE server URLs in the forms webrtcbin takes (not for use outside this folder):
//   "stun:host[:port]"                          -> "stun://host:port"
//   "turn:host[:port][?transport=udp|tcp]" + user, credential
//                                               -> "turn://user:credential@host:port[?transport=...]"
//   "turns:..."                                 -> "turns://user:credential@host:port[?transport=...]"
// User name and credential are percent-encoded (everything but letters, digits and "-._~"), so
// ":" in user names and "/", "+", "=" in credentials survive. Default ports: 3478, 5349 for turns.

#include "platform/rtc/RTCConfiguration.h"

#include <QString>
#include <QStringList>

#include <optional>

struct WebRtcBinIceServers {
    QString stunServer;       // the first STUN URL (webrtcbin takes one); empty when none
    QStringList turnServers;  // every TURN URL, in order
    QStringList ignored;      // URLs not used, each with the reason (no secrets)
};

// One URL in webrtcbin's form, or none when it is not a usable stun/turn/turns URL or a TURN URL
// lacks user name or credential.
std::optional<QString> webrtcbinIceServerUri(const QString& url, const QString& username, const QString& credential);

WebRtcBinIceServers webrtcbinIceServers(const std::vector<RTCIceServer>& servers);

// The URI with its user-info part replaced by "***", for logs.
QString redactedIceServerUri(const QString& uri);
