// The lobby and room protocol of the driver over the hub.
#include "session/WebRtcDriver.h"

#include "diagnostics/Alerts.h"
#include "diagnostics/AppSettings.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/HardwareModel.h"
#include "diagnostics/MainThread.h"
#include "session/JoinTimeRule.h"
#include "session/RoomSocketEvent.h"
#include "session/SocketIOManager.h"

#include <QDateTime>
#include <QJsonObject>

#include <cmath>

namespace {

// Drives the hub side of joining. handOverToHub connects and routes each successful connection to
// hubConnected and each reconnect attempt to hubGaveUp. On each connection, the room handlers are
// registered afresh and the viewer either asks to enter the lobby with joinRequest or emits
// joinRoom directly. The hub's replies come back through the on… handlers, which lead to the
// admission countdown, the room-info bookkeeping, or an alert plus a request to close the window.
// Every handler returns early once windowGone() is true. Join times are read from and written back
// to AppSettings::roomJoiningTimeList, and decideJoinTime uses them to fill rejoinApprovalNeeded.
double nowSeconds()
{
    // Milliseconds become fractional seconds; for example, 1500 ms gives 1.5, the unit passed to
    // decideJoinTime and recordJoinTime.
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// A one-element array holding {"status": "received"}, sent back as the acknowledgement for
// join-success and join-reject.
const QJsonArray kReceivedAck = {QJsonObject{{QStringLiteral("status"), QStringLiteral("received")}}};

} // namespace

void WebRtcDriver::handOverToHub()
{
    SocketIOManager& manager = hub();
    const std::weak_ptr<WebRtcDriver> weak = weak_from_this();
    // Both callbacks hold the driver weakly, so the hub cannot keep it alive; every reconnect
    // attempt, whatever its flag, makes the driver give up.
    manager.onReconnectAttempt([weak](bool) {
        if (const auto self = weak.lock())
            self->hubGaveUp();
    });
    // The manager's count is reset before connecting; the driver's own connectionCount is advanced
    // separately in hubConnected.
    manager.connectionCount = 0;
    manager.connect([weak](bool) {
        if (const auto self = weak.lock())
            self->hubConnected();
    });
}

bool WebRtcDriver::windowGone() const
{
    // True after a back request or once the delegate is gone; every hub handler in this file uses
    // it to ignore late events.
    return _backRequested || !delegate();
}

void WebRtcDriver::requestBack()
{
    WebRtcDriverDelegate* window = delegate();
    if (_backRequested || !window)
        return;
    // The flag is set before the window is called, so any call arriving while the window closes
    // returns at the check above.
    _backRequested = true;
    window->webRtcDriverRequestBack();
}

void WebRtcDriver::showAlertLater(const QString& title, const QString& message)
{
    // Shown once the stream window has closed, over the home screen.
    runAfter(kAlertAfterBackDelay, [title, message] { showAlert(title, message, QStringLiteral("OK")); });
}

void WebRtcDriver::hubGaveUp()
{
    if (windowGone())
        return;
    // shutdown is skipped when the driver is not running; the back request and alert happen either
    // way.
    if (_running)
        shutdown();
    requestBack();
    showAlertLater(QStringLiteral("You've left the room"),
                   QStringLiteral("You have been disconnected from the room due to poor network conditions"));
}

void WebRtcDriver::hubConnected()
{
    if (windowGone())
        return;
    ++connectionCount;
    // The count starts at 1 on the first connection, which always takes the lobby-or-room path; a
    // reconnection (count 2 or more) after onRoomInfo set userHasEverJoinedRoom goes straight to
    // joinRoom.
    if (connectionCount >= 2 && userHasEverJoinedRoom) {
        // Back after the viewer had joined: straight into the room, without the lobby.
        registerRoomHandlers();
        emitJoinRoom();
        return;
    }
    // The handlers are registered before anything is emitted, so the hub's reply cannot arrive
    // unhandled.
    registerRoomHandlers();
    joinLobbyOrRoom();
}

void WebRtcDriver::removeRoomHandlers()
{
    // With no socket there is nothing to remove.
    if (SocketIOClient* socket = hub().socket.get()) {
        for (const QString& event : RoomSocketEvent::roomHandlerEvents)
            socket->off(event);
    }
}

void WebRtcDriver::registerRoomHandlers()
{
    SocketIOClient* socket = hub().socket.get();
    if (!socket)
        return;
    // A reconnection must not leave the handlers of an earlier connection in place.
    removeRoomHandlers();
    // The handlers capture the driver strongly, keeping it alive until they are removed from the
    // socket.
    const std::shared_ptr<WebRtcDriver> self = shared_from_this();
    // Only join-success and join-reject use the ack; every handler ignores the event's payload
    // array.
    socket->on(RoomSocketEvent::joinSuccess, [self](const QJsonArray&, const SocketIOAck& ack) { self->onJoinSuccess(ack); });
    socket->on(RoomSocketEvent::joinReject, [self](const QJsonArray&, const SocketIOAck& ack) { self->onJoinReject(ack); });
    socket->on(RoomSocketEvent::lobbyFull, [self](const QJsonArray&, const SocketIOAck&) { self->onLobbyFull(); });
    socket->on(RoomSocketEvent::roomFull, [self](const QJsonArray&, const SocketIOAck&) { self->onRoomFull(); });
    socket->on(RoomSocketEvent::roomInfo, [self](const QJsonArray&, const SocketIOAck&) { self->onRoomInfo(); });
    socket->on(RoomSocketEvent::kick, [self](const QJsonArray&, const SocketIOAck&) { self->onKick(); });
    socket->on(RoomSocketEvent::exitEveryone, [self](const QJsonArray&, const SocketIOAck&) { self->onExitEveryone(); });
}

void WebRtcDriver::joinLobbyOrRoom()
{
    WebRtcDriverDelegate* window = delegate();
    if (!window)
        return;
    // Without a connect response, or when the room has no lobby, the viewer joins the room
    // directly.
    if (!_connectResponseQ || !_connectResponseQ->lobby) {
        window->webRtcDriverSetStatusText(QStringLiteral("Waiting for livestream source..."));
        emitJoinRoom();
        return;
    }
    window->webRtcDriverSetStatusText(QStringLiteral("You are in the lobby. Waiting for room host to admit you\u2026"));
    track(TrackEvents::lobbyJoined(roomFields()));

    // Stored join times and the current time decide whether this rejoin needs approval and which
    // user id to send.
    const JoinTimeDecision decision =
        decideJoinTime(*_connectResponseQ, AppSettings::roomJoiningTimeList.wrappedValue(), nowSeconds());
    const QJsonObject payload{
        {QStringLiteral("display_name"), window->webRtcDriverDisplayName()},
        {QStringLiteral("room_id"), _connectResponseQ->room_id},
        {QStringLiteral("teamId"), _connectResponseQ->team_id},
        {QStringLiteral("device"), hardwareModelName()},
        {QStringLiteral("reconnect"), false},
        {QStringLiteral("rejoinApprovalNeeded"), decision.approvalNeeded},
        {QStringLiteral("userId"), decision.userId},
    };
    // Without a socket the request is not sent, though the lobby status text and tracking have
    // already happened.
    if (SocketIOClient* socket = hub().socket.get())
        socket->emitEvent(RoomSocketEvent::joinRequest, {payload});
}

void WebRtcDriver::emitJoinRoom()
{
    WebRtcDriverDelegate* window = delegate();
    SocketIOClient* socket = hub().socket.get();
    if (!window || !socket)
        return;
    // The user id falls back in order: the driver's user_id, then the connect response's user_id,
    // then an empty string.
    const QString roomUserId = _connectResponseQ ? _connectResponseQ->user_id : QString();
    const QJsonObject payload{
        {QStringLiteral("display_name"), window->webRtcDriverDisplayName()},
        {QStringLiteral("room_id"), _connectResponseQ ? _connectResponseQ->room_id : QString()},
        {QStringLiteral("teamId"), _connectResponseQ ? _connectResponseQ->team_id : QString()},
        {QStringLiteral("device"), hardwareModelName()},
        {QStringLiteral("reconnect"), false},
        {QStringLiteral("pubId"), _random_pubId},
        {QStringLiteral("userId"), user_id.value_or(roomUserId)},
    };
    socket->emitEvent(RoomSocketEvent::joinRoom, {payload});
}

void WebRtcDriver::startAdmissionCountdown()
{
    WebRtcDriverDelegate* window = delegate();
    if (!window)
        return;
    // One countdown at a time.
    if (_admissionTimer) {
        // The previous timer is stopped so it cannot tick again before its deferred deletion.
        _admissionTimer->stop();
        _admissionTimer->deleteLater();
    }
    // The timer belongs to the countdown, not to the driver: it runs until the window stops it.
    auto* timer = new QTimer;
    // The interval is in seconds, rounded to milliseconds; for example, 1.0 gives 1000.
    timer->setInterval(static_cast<int>(std::lround(kAdmissionCountdownInterval * 1000.0)));
    // The raw window pointer is captured, so this weak lifetime is checked at each tick before the
    // window is touched.
    const std::weak_ptr<void> lifetime = window->delegateLifetime();
    // The counter starts at 3 and lives as long as the timer's lambda; it is passed by reference,
    // so the window can count down across ticks.
    const auto counter = std::make_shared<int>(3);
    // The timer is its own context object, so the connection goes away when the timer is deleted.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, window, lifetime, counter] {
        if (!lifetime.expired())
            window->webRtcDriverJoinCountdownTick(*timer, *counter);
        else
            timer->stop();
        // After a tick in which the window stopped the timer, or after the stop above, the timer
        // deletes itself.
        if (!timer->isActive())
            timer->deleteLater();
    });
    _admissionTimer = timer;
    timer->start();
}

void WebRtcDriver::onJoinSuccess(const SocketIOAck& ack)
{
    // The ack is sent before the windowGone check, so the hub gets its reply even when the window
    // has already closed.
    ack(kReceivedAck);
    if (windowGone())
        return;
    if (_connectResponseQ && _connectResponseQ->lobby)
        track(TrackEvents::lobbyAccepted(roomFields()));
    // The countdown is started before joinRoom is emitted.
    startAdmissionCountdown();
    emitJoinRoom();
}

void WebRtcDriver::onJoinReject(const SocketIOAck& ack)
{
    ack(kReceivedAck);
    if (windowGone())
        return;
    if (_connectResponseQ && _connectResponseQ->lobby)
        track(TrackEvents::lobbyDenied(roomFields()));
    const QString text = QStringLiteral("Host has denied your request to join the room");
    // delegate() is non-null here, because windowGone() was false.
    delegate()->webRtcDriverSetStatusText(text);
    // Pressing OK closes the window; the alert's callback holds the driver until then.
    showAlert(QStringLiteral("Permission Denied"), text, QStringLiteral("OK"),
              [self = shared_from_this()] { self->requestBack(); });
}

void WebRtcDriver::onLobbyFull()
{
    if (windowGone())
        return;
    track(TrackEvents::lobbyFull(roomFields()));
    showAlert(QStringLiteral("Lobby Full"),
              QStringLiteral("The lobby is full. Please try joining again later or contact the host for assistance."),
              QStringLiteral("OK"), [self = shared_from_this()] { self->requestBack(); });
}

void WebRtcDriver::onRoomFull()
{
    if (windowGone())
        return;
    track(TrackEvents::roomFull(roomFields()));
    showAlert(QStringLiteral("Room Full"),
              QStringLiteral("This room is full. Please try joining again later or contact the host for assistance."),
              QStringLiteral("OK"), [self = shared_from_this()] { self->requestBack(); });
}

void WebRtcDriver::onRoomInfo()
{
    if (windowGone())
        return;
    // The hub repeats itself: this connection has brought the viewer into the room already.
    if (_roomInfoConnectionQz == connectionCount) {
        logInfo(QStringLiteral("WebRtcDriver: Already in the room on this hub connection; room-info ignored"));
        return;
    }
    // The hub connection number is recorded: a second room-info on connection 2 is ignored, while
    // the first one on connection 3 is handled again.
    _roomInfoConnectionQz = connectionCount;
    requestMediaRoomToken();
    track(TrackEvents::roomJoined(roomFields(), _connectResponseQ ? std::optional<bool>(_connectResponseQ->watermark_enabled)
                                                                  : std::nullopt));
    // This lets hubConnected skip the lobby on later reconnections.
    userHasEverJoinedRoom = true;
    const QString roomId = _connectResponseQ ? _connectResponseQ->room_id : QString();
    const QString userId = _connectResponseQ ? _connectResponseQ->user_id : QString();
    // The list is stored back with this room and user stamped at the current time.
    AppSettings::roomJoiningTimeList.setWrappedValue(
        recordJoinTime(AppSettings::roomJoiningTimeList.wrappedValue(), roomId, userId, nowSeconds()));
}

void WebRtcDriver::onKick()
{
    if (windowGone())
        return;
    // The back is marked programmatic before the window is asked to close.
    lastBackWasProgrammatic = true;
    if (_running)
        shutdown();
    requestBack();
    showAlertLater(QStringLiteral("You've left the room"), QStringLiteral("The host removed you from the room."));
}

void WebRtcDriver::onExitEveryone()
{
    if (windowGone())
        return;
    lastBackWasProgrammatic = true;
    // The window stops the driver as it closes.
    requestBack();
    showAlertLater(QStringLiteral("The host has ended the session"), QStringLiteral("Everyone has been removed from the room."));
}
