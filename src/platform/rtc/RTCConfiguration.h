#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Which local candidates ICE may use. Values follow the usual WebRTC scale.
enum class RTCIceTransportPolicy { None = 0, Relay = 1, NoHost = 2, All = 3 };

// One STUN or TURN server: URLs such as "stun:host:19302", "turn:host:3478?transport=udp",
// "turns:host:443?transport=tcp". Username and credential are used for TURN only and may hold any
// characters (":" in time-limited user names, "/", "+", "=" in base64 credentials).
struct RTCIceServer {
    QStringList urlStrings;
    QString username;
    QString credential;

    explicit RTCIceServer(QStringList urls) : urlStrings(std::move(urls)) {}
    RTCIceServer(QStringList urls, QString user, QString password)
        : urlStrings(std::move(urls)), username(std::move(user)), credential(std::move(password)) {}
};

// Peer-connection configuration. Defaults: no ICE servers, all candidates.
struct RTCConfiguration {
    std::vector<RTCIceServer> iceServers;
    RTCIceTransportPolicy iceTransportPolicy = RTCIceTransportPolicy::All;
};
