// The viewer's presence in the hosted media room: the token request, the connection under the
// display name, the hand-over to WebRTC and leaving the room.
#include "session/WebRtcDriver.h"

#include "diagnostics/Alerts.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/HardwareModel.h"
#include "diagnostics/MainThread.h"
#include "platform/config/DeploymentSettings.h"
#include "platform/http/HttpClient.h"
#include "platform/mediaroom/MediaRoom.h"
#include "session/BackendAnswers.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// The driver handles none of the room's events.
class DriverRoomDelegate final : public MediaRoomDelegate {};

} // namespace

std::shared_ptr<MediaRoom> WebRtcDriver::room()
{
    if (!_room) {
        _roomDelegate = std::make_shared<DriverRoomDelegate>();
        _room = MediaRoom::create(_roomDelegate);
    }
    return _room;
}

void WebRtcDriver::requestMediaRoomToken()
{
    WebRtcDriverDelegate* window = delegate();
    if (!window)
        return;
    const QJsonObject body{
        {QStringLiteral("uuid"), _random_pubId},
        {QStringLiteral("roomName"), _connectResponseQ ? _connectResponseQ->room_id : QString()},
        {QStringLiteral("name"), window->webRtcDriverDisplayName()},
        {QStringLiteral("device"), hardwareModelName()},
    };
    HttpRequest request;
    request.method = "POST";
    request.url = DeploymentSettings::serviceUrl(DeploymentSettings::current().backend, QStringLiteral("/api/utils/livekit-token"));
    request.timeoutMs = static_cast<int>(std::lround(kMediaRoomTokenRequestTimeout * 1000.0));
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);

    postToMain([weak = weak_from_this(), request] {
        if (weak.expired())
            return;
        HttpClient::shared().send(request, [weak](const HttpResponse& response) {
            const std::shared_ptr<WebRtcDriver> self = weak.lock();
            if (!self)
                return;
            const TokenAnswer answer = readTokenAnswer(response);
            if (answer.token)
                self->connectMediaRoom(*answer.token);
            else
                self->mediaRoomFailed(QStringLiteral("Media room token request"), answer.problem);
        });
    });
}

void WebRtcDriver::connectMediaRoom(const QString& token)
{
    // A session that ended meanwhile stays out of the room.
    if (!_running || windowGone())
        return;
    const std::shared_ptr<MediaRoom> mediaRoom = room();
    MediaRoomConnectOptions options;
    options.autoSubscribe = false;
    options.reconnectAttempts = 0;
    options.reconnectAttemptDelay = 2.0;
    options.socketConnectTimeout = kMediaRoomConnectTimeout;
    options.primaryTransportConnectTimeout = kMediaRoomConnectTimeout;
    options.publisherTransportConnectTimeout = kMediaRoomConnectTimeout;
    options.iceServers.clear();
    options.iceTransportPolicy = RTCIceTransportPolicy::All;
    options.protocolVersion = 12;
    const QUrl url = DeploymentSettings::serviceUrl(DeploymentSettings::current().mediaRoom, {}, QStringLiteral("wss"));

    // The room belongs to the driver, so its completions hold the driver weakly: a released driver
    // releases the room, which leaves.
    const std::weak_ptr<WebRtcDriver> weak = weak_from_this();
    mediaRoom->connect(url, token, options, [weak](const std::optional<MediaRoomError>& error) {
        const std::shared_ptr<WebRtcDriver> self = weak.lock();
        if (!self)
            return;
        if (error) {
            self->mediaRoomFailed(QStringLiteral("Media room connection"), error->description());
            return;
        }
        WebRtcDriverDelegate* window = self->delegate();
        if (!self->_running || !window)
            return;
        self->room()->localParticipant().setName(window->webRtcDriverDisplayName(), [weak](const std::optional<MediaRoomError>& nameError) {
            const std::shared_ptr<WebRtcDriver> me = weak.lock();
            if (!me)
                return;
            if (nameError)
                me->mediaRoomFailed(QStringLiteral("Media room name"), nameError->description());
            else
                me->mediaRoomPresent();
        });
    });
}

WebRtcDriver::MediaRoomHandOver WebRtcDriver::mediaRoomHandOver(int64_t connectionCount, bool userHasEverJoinedRoom,
                                                                 bool hasWebSocket, bool hasPeerConnectionFactory)
{
    if (connectionCount < 2 || !userHasEverJoinedRoom)
        return hasPeerConnectionFactory ? MediaRoomHandOver::alreadySetUp : MediaRoomHandOver::setUpWebRtc;
    // Back in the room after a hub rejoin.
    if (hasWebSocket)
        return MediaRoomHandOver::sendRequestOffer;
    // The hub reconnected while the viewer still waited in the lobby: WebRTC was never set up.
    if (!hasPeerConnectionFactory)
        return MediaRoomHandOver::setUpWebRtc;
    return MediaRoomHandOver::failure;
}

void WebRtcDriver::mediaRoomPresent()
{
    if (!_running || windowGone())
        return;
    switch (mediaRoomHandOver(connectionCount, userHasEverJoinedRoom, hasWebSocket(), hasPeerConnectionFactory())) {
    case MediaRoomHandOver::setUpWebRtc:
        logInfo(QStringLiteral("WebRtcDriver: In the media room; setting up WebRTC"));
        setUpWebRtc();
        break;
    case MediaRoomHandOver::sendRequestOffer:
        logInfo(QStringLiteral("WebRtcDriver: Back in the media room; requesting a new offer"));
        sendRequestOffer();
        break;
    case MediaRoomHandOver::alreadySetUp:
        logInfo(QStringLiteral("WebRtcDriver: In the media room; WebRTC is already set up"));
        break;
    case MediaRoomHandOver::failure:
        mediaRoomFailed(QStringLiteral("Media room rejoin"), QStringLiteral("no signalling WebSocket to request a new offer on"));
        break;
    }
}

void WebRtcDriver::mediaRoomFailed(const QString& what, const QString& reason)
{
    // Nothing to report once the session has ended (the room is left by then).
    if (!_running || windowGone())
        return;
    logError(QStringLiteral("WebRtcDriver: ") + what + QStringLiteral(" failed: ") + reason);
    showSomethingWentWrongAlert([self = shared_from_this()] { self->requestBack(); });
}

void WebRtcDriver::disconnectRoomInBackground()
{
    // The room lives on the main thread; the task holds it until it has left.
    postToMain([mediaRoom = room()] { mediaRoom->disconnect(); });
}
