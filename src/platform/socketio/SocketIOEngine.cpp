/*
 * Implements the Engine.IO v4 layer on one QWebSocket. open creates the socket and starts the
 * handshake timer. The server's Open frame sets the ping interval and timeout, and every later
 * text frame rearms a heartbeat timer. Message frames go to the message callback and pings are
 * answered with pongs. A timeout, socket error, disconnect or server close ends the transport once
 * and reports closed. close and finish both detach the socket first, so its signals no longer
 * reach the engine, and then abort it or let it finish a clean close.
 */
#include "platform/socketio/SocketIOEngine.h"

#include "platform/socketio/SocketIOPacket.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <chrono>
#include <cmath>

// The category is enabled from info level, so the state-change debug output is off by default.
Q_LOGGING_CATEGORY(lcSocketIOEngine, "tavrix.socketio.engine", QtInfoMsg)

SocketIOEngine::SocketIOEngine(Callbacks callbacks, QObject* parent)
    : QObject(parent)
    , callbacks_(std::move(callbacks))
    , handshakeTimer_(new QTimer(this))
    , heartbeatTimer_(new QTimer(this))
{
    // Both timers are single-shot; armHeartbeat restarts the heartbeat on every frame.
    handshakeTimer_->setSingleShot(true);
    heartbeatTimer_->setSingleShot(true);
    QObject::connect(handshakeTimer_, &QTimer::timeout, this, [this] { transportEnded(QStringLiteral("handshake timed out")); });
    QObject::connect(heartbeatTimer_, &QTimer::timeout, this, [this] { transportEnded(QStringLiteral("ping timeout")); });
}

SocketIOEngine::~SocketIOEngine()
{
    close();
}

QUrl SocketIOEngine::webSocketUrl(const QUrl& serverUrl, const QString& path)
{
    QUrl url = serverUrl;
    const QString scheme = serverUrl.scheme().toLower();
    url.setScheme(scheme == QLatin1String("https") || scheme == QLatin1String("wss") ? QStringLiteral("wss")
                                                                                     : QStringLiteral("ws"));
    QString fullPath = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    if (!fullPath.endsWith(QLatin1Char('/')))
        fullPath += QLatin1Char('/');
    url.setPath(fullPath);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("EIO"), QStringLiteral("4"));
    query.addQueryItem(QStringLiteral("transport"), QStringLiteral("websocket"));
    url.setQuery(query);
    url.setFragment(QString());
    return url;
}

void SocketIOEngine::setState(State state)
{
    if (state_ == state)
        return;
    static const char* const names[] = {"closed", "opening", "open"};
    qCDebug(lcSocketIOEngine) << "engine" << names[static_cast<int>(state_)] << "->" << names[static_cast<int>(state)];
    state_ = state;
}

void SocketIOEngine::open(const QUrl& url, int handshakeTimeoutMs)
{
    // Any earlier socket is detached and discarded before the new one is made.
    close();
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    QObject::connect(socket_, &QWebSocket::textMessageReceived, this, &SocketIOEngine::onTextFrame);
    QObject::connect(socket_, &QWebSocket::binaryMessageReceived, this, [](const QByteArray& frame) {
        qCWarning(lcSocketIOEngine) << "SocketIO: dropped a binary frame of" << frame.size() << "bytes";
    });
    QObject::connect(socket_, &QWebSocket::disconnected, this, [this] { transportEnded(QStringLiteral("transport close")); });
    QObject::connect(socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this](QAbstractSocket::SocketError) {
        transportEnded(QStringLiteral("transport error: ") + (socket_ ? socket_->errorString() : QString()));
    });
    setState(State::Opening);
    // The handshake timeout covers both the WebSocket connect and the arrival of the Open frame.
    handshakeTimer_->start(handshakeTimeoutMs);
    socket_->open(url);
}

QWebSocket* SocketIOEngine::detachSocket()
{
    handshakeTimer_->stop();
    heartbeatTimer_->stop();
    QWebSocket* socket = socket_;
    socket_ = nullptr;
    if (socket) {
        // This drops every connection from the socket to this engine, so later signals cannot
        // reach it.
        socket->disconnect(this);
        // A socket ending on its own still goes with the application, should that end first.
        QCoreApplication* app = QCoreApplication::instance();
        // Either way the socket is no longer the engine's child, so destroying the engine does not
        // delete it.
        socket->setParent(app && app->thread() == socket->thread() ? app : nullptr);
    }
    setState(State::Closed);
    return socket;
}

void SocketIOEngine::close()
{
    // The socket may be in the middle of delivering a frame to us: end it from the event loop,
    // independently of this engine's lifetime.
    if (QWebSocket* socket = detachSocket()) {
        // The abort and deletion are queued so they happen after any signal the socket is
        // currently emitting.
        QMetaObject::invokeMethod(socket, [socket] {
            socket->abort();
            socket->deleteLater();
        }, Qt::QueuedConnection);
    }
}

void SocketIOEngine::finish()
{
    QWebSocket* socket = detachSocket();
    if (!socket)
        return;
    // Frames already written sit in the socket's buffer ahead of the close frame. The socket lives
    // on until the server closes too, or the wait runs out.
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kCloseWaitMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    QMetaObject::invokeMethod(socket, [socket] { socket->close(QWebSocketProtocol::CloseCodeNormal); },
                              Qt::QueuedConnection);
}

bool SocketIOEngine::sendMessage(const QString& text)
{
    // Returns false when the handshake is not complete; the frame is prefixed with the Engine.IO
    // message type digit.
    if (state_ != State::Open || !socket_)
        return false;
    socket_->sendTextMessage(QLatin1Char('4') + text);
    return true;
}

void SocketIOEngine::transportEnded(const QString& reason)
{
    // close sets state_ to Closed, so only the first ending reports; later signals return here.
    if (state_ == State::Closed)
        return;
    // The engine is already closed when the callback runs, so the callback may open again.
    close();
    if (callbacks_.closed)
        callbacks_.closed(reason);
}

void SocketIOEngine::armHeartbeat()
{
    // A live server pings every pingInterval; allow pingTimeout more before giving it up.
    heartbeatTimer_->start(std::chrono::milliseconds(pingIntervalMs_ + pingTimeoutMs_));
}

void SocketIOEngine::onTextFrame(const QString& frame)
{
    // Only the type digits 0 to 6 are accepted.
    if (frame.isEmpty() || frame[0] < QLatin1Char('0') || frame[0] > QLatin1Char('6')) {
        qCWarning(lcSocketIOEngine) << "SocketIO: dropped a frame of unknown type:" << frame.left(80);
        return;
    }
    const auto type = static_cast<EnginePacketType>(frame[0].unicode() - '0');
    const QString data = frame.mid(1);
    // Before the handshake, only an Open frame is processed.
    if (state_ == State::Opening) {
        if (type == EnginePacketType::Open)
            onHandshake(data);
        else
            qCWarning(lcSocketIOEngine) << "SocketIO: dropped a frame before the handshake:" << frame.left(80);
        return;
    }
    if (state_ != State::Open)
        return;
    // Any valid frame, not only a ping, counts as a sign that the server is alive.
    armHeartbeat();
    switch (type) {
    case EnginePacketType::Ping:
        // The pong echoes the ping's payload.
        socket_->sendTextMessage(QLatin1Char('3') + data);
        break;
    case EnginePacketType::Message:
        if (callbacks_.message)
            callbacks_.message(data);
        break;
    case EnginePacketType::Close:
        transportEnded(QStringLiteral("server close"));
        break;
    case EnginePacketType::Pong:
    case EnginePacketType::Noop:
        break;
    case EnginePacketType::Open:
    case EnginePacketType::Upgrade:
        qCWarning(lcSocketIOEngine) << "SocketIO: dropped an unexpected frame:" << frame.left(80);
        break;
    }
}

void SocketIOEngine::onHandshake(const QString& json)
{
    const QJsonObject handshake = QJsonDocument::fromJson(json.toUtf8()).object();
    // Whole milliseconds above zero; anything else reads as -1.
    const auto milliseconds = [&handshake](const char* key) -> double {
        const QJsonValue value = handshake.value(QLatin1String(key));
        const double number = value.isDouble() ? value.toDouble() : -1;
        return number > 0 && std::trunc(number) == number ? number : -1;
    };
    const double interval = milliseconds("pingInterval");
    const double timeout = milliseconds("pingTimeout");
    // A malformed handshake leaves the handshake timer running, so the connection still ends when
    // it times out.
    if (!handshake.value(QStringLiteral("sid")).isString() || interval <= 0 || timeout <= 0) {
        qCWarning(lcSocketIOEngine) << "SocketIO: dropped a malformed handshake:" << json.left(120);
        return;
    }
    // Compared as doubles before any conversion, so no value can overflow.
    if (interval + timeout > static_cast<double>(kMaxHeartbeatMs)) {
        // The limit is shown in whole minutes, as kMaxHeartbeatMs divided by 60000.
        const QString reason = QStringLiteral("handshake refused: ping interval %1 ms plus ping timeout %2 ms is beyond %3 minutes")
                                   .arg(interval, 0, 'f', 0)
                                   .arg(timeout, 0, 'f', 0)
                                   .arg(kMaxHeartbeatMs / 60000);
        qCWarning(lcSocketIOEngine).noquote() << "SocketIO:" << reason;
        transportEnded(reason);
        return;
    }
    pingIntervalMs_ = static_cast<qint64>(interval);
    pingTimeoutMs_ = static_cast<qint64>(timeout);
    // The handshake timer stops only after a valid handshake; the heartbeat then takes over
    // supervision.
    handshakeTimer_->stop();
    setState(State::Open);
    armHeartbeat();
    if (callbacks_.opened)
        callbacks_.opened();
}
