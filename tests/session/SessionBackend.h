/*
 * Lets one LocalHttpServer act as both the session backend and the stream edge. It gives the route
 * patterns a session calls, a sample room description, canned answers queued with enqueue, and
 * useServer, which points the current DeploymentSettings at that server. useMediaRoom adds a
 * media-room URL and a token to the settings useServer left. spin and waitUntil run the Qt event
 * loop, so network and timer work goes on while a test waits.
 */
#pragma once

#include "support/EventLoopWait.h"

#include "http/LocalHttpServer.h"
#include "mediaroom/LocalMediaRoomServer.h"
#include "platform/config/DeploymentSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

// The backend and stream edge of a session on one local HTTP server, and the deployment
// settings that point at them.
namespace SessionBackend {

inline const QString kServerNamePath = QStringLiteral("/vte-backend/api/v1/server/name");
// The [^/]+ part stands for any one path segment, so any device id there matches.
inline const QString kConnectPath = QStringLiteral("/api/deviceTavrix/[^/]+/details");
inline const QString kStreamUrlPath = QStringLiteral("/api/deviceTavrix/[^/]+/stream-url");
inline const QString kMediaRoomTokenPath = QStringLiteral("/api/utils/livekit-token");
inline const QString kApiUser = QStringLiteral("viewer-api");
inline const QString kApiPassword = QStringLiteral("Xq7Lr2Pz9Wm4Kt6Hb3Nc8Vd1");

// Parses the fixed room and lets change edit it before it is returned. For example, a change that
// inserts lobby = false gives the same room with no lobby. With an empty change the room is
// returned unchanged.
inline QJsonObject room(const std::function<void(QJsonObject&)>& change = {})
{
    QJsonObject object = QJsonDocument::fromJson(R"({
        "websocket_url": "wss://media.example.com/ws/room-7",
        "room_name": "Grading Suite",
        "room_type": "review",
        "room_id": "room-7",
        "team_id": "team-3",
        "turn_url": "turn:127.0.0.1:3478",
        "turn_credential": {"username": "turn-user", "credential": "turn-secret"},
        "force_tcp": false,
        "watermark_enabled": true,
        "lobby": true,
        "lobby_persistence": 5,
        "user_id": "user-9"
    })").object();
    if (change)
        change(object);
    return object;
}

inline QByteArray json(const QJsonObject& object)
{
    // Compact, with no whitespace, for use as the body of a canned answer.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The stream check: "not running" for the first notRunning checks, then running at url (every
// later check too).
inline void answerStreamChecks(LocalHttpServer& server, int notRunning, const QUrl& url)
{
    // Queues answers in order. With notRunning = 2, the first two checks get streamRunning false
    // and the third gets the URL.
    for (int i = 0; i < notRunning; ++i)
        server.enqueue("GET", kStreamUrlPath, {200, R"({"streamRunning":false})"});
    const QJsonObject running{{QStringLiteral("streamRunning"), true},
                              {QStringLiteral("streamUrl"), QString::fromUtf8(url.toEncoded())}};
    server.enqueue("GET", kStreamUrlPath, {200, json(running)});
}

inline void useServer(const LocalHttpServer& server, const QString& password = kApiPassword)
{
    // Starts from default settings, so an earlier mediaRoom setting is dropped; call useMediaRoom
    // after this, not before.
    DeploymentSettings settings;
    settings.backend = server.baseUrl();
    settings.streamEdge = server.baseUrl();
    settings.apiUser = kApiUser;
    settings.apiPassword = password;
    DeploymentSettings::setCurrent(settings);
}

// Points the deployment at the local media-room server and lets the backend's token request answer
// with a token that server accepts; returns the token.
inline QString useMediaRoom(LocalHttpServer& server, LocalMediaRoomServer& mediaRoom, const QString& name = QStringLiteral("Ann"),
                         const QString& roomName = QStringLiteral("room-7"))
{
    // Starts from the current settings, so the backend, stream edge and API user that useServer
    // set are kept.
    DeploymentSettings settings = DeploymentSettings::current();
    settings.mediaRoom = mediaRoom.roomUrl();
    DeploymentSettings::setCurrent(settings);
    // The token's identity is "viewer-" plus the name, e.g. viewer-Ann for Ann, in roomName.
    const QString token = mediaRoom.mintToken(QStringLiteral("viewer-") + name, name, roomName);
    server.enqueue("POST", kMediaRoomTokenPath, {200, json(QJsonObject{{QStringLiteral("token"), token}})});
    return token;
}

// Keeps running the event loop for ms milliseconds, at most 5 ms per pass, so timers and sockets
// fire during a fixed pause.
inline void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The same as waitFor, with a default limit of 5000 ms.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    return waitFor(condition, timeoutMs);
}

} // namespace SessionBackend
