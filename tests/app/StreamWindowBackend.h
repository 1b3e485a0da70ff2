#pragma once

#include "http/LocalHttpServer.h"
#include "platform/config/DeploymentSettings.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace StreamWindowBackend {

inline const QString kServerNamePath = QStringLiteral("/vte-backend/api/v1/server/name");
inline const QString kConnectPath = QStringLiteral("/api/deviceTavrix/[^/]+/details");
inline const QString kStreamUrlPath = QStringLiteral("/api/deviceTavrix/[^/]+/stream-url");

// The connect answer of a lobby room with a watermark.
inline QByteArray roomJson()
{
    return QJsonDocument(QJsonObject{
                             {QStringLiteral("websocket_url"), QStringLiteral("wss://media.example.com/ws/room-7")},
                             {QStringLiteral("room_name"), QStringLiteral("Grading Suite")},
                             {QStringLiteral("room_type"), QStringLiteral("review")},
                             {QStringLiteral("room_id"), QStringLiteral("room-7")},
                             {QStringLiteral("team_id"), QStringLiteral("team-3")},
                             {QStringLiteral("turn_url"), QStringLiteral("turn:127.0.0.1:3478")},
                             {QStringLiteral("turn_credential"), QJsonObject{{QStringLiteral("username"), QStringLiteral("turn-user")},
                                                                     {QStringLiteral("credential"), QStringLiteral("turn-secret")}}},
                             {QStringLiteral("force_tcp"), false},
                             {QStringLiteral("watermark_enabled"), true},
                             {QStringLiteral("lobby"), true},
                             {QStringLiteral("lobby_persistence"), 5},
                             {QStringLiteral("user_id"), QStringLiteral("user-9")},
                         })
        .toJson(QJsonDocument::Compact);
}

// Points the backend, stream edge, time and public-IP services at one local server.
inline void useServer(const LocalHttpServer& server)
{
    DeploymentSettings settings;
    settings.backend = server.baseUrl();
    settings.streamEdge = server.baseUrl();
    settings.timeService = server.baseUrl();
    settings.publicIpService = server.baseUrl();
    DeploymentSettings::setCurrent(settings);
}

// The stream window's services on one local server: the time and public-IP services answer at
// once, the stream edge keeps the server-name lookup waiting for holdMs.
inline void serveAWaitingWindow(LocalHttpServer& server, int holdMs)
{
    server.enqueue("GET", QStringLiteral("/time/now"), {200, "Sun, 13 Dec 2026 03:10:00 GMT", 0, "text/plain"});
    server.enqueue("GET", QStringLiteral("/"), {200, R"({"ip":"203.0.113.7"})"});
    server.enqueue("GET", kServerNamePath, {503, "{}", holdMs});
    useServer(server);
}

} // namespace StreamWindowBackend
