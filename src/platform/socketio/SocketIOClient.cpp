/*
 * Implements the Socket.IO layer on top of a SocketIOEngine. The engine's opened, message and
 * closed callbacks become a namespace connect request, dispatch of packets to registered handlers,
 * and reconnection through a single-shot timer with exponential back-off. Each connection moves
 * from connecting to connected once the server confirms the namespace. When the transport ends,
 * the client goes to waitingToReconnect or notConnected. generation_ counts ended connections so
 * that answers meant for an older one are not sent, and the alive_ token lets loops over handlers
 * stop when a handler destroys the client.
 */
#include "platform/socketio/SocketIOClient.h"

#include "platform/socketio/SocketIOEngine.h"
#include "platform/socketio/SocketIOPacket.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcSocketIO, "tavrix.socketio")

SocketIOAck::SocketIOAck(std::function<void(const QJsonArray&)> send)
    : send_(std::move(send))
{
}

// sent_ is shared by every copy of one ack, so an answer through any copy silences all the others.
// A default-constructed ack does nothing.
void SocketIOAck::operator()(const QJsonArray& items) const
{
    if (!send_ || *sent_)
        return;
    *sent_ = true;
    send_(items);
}

SocketIOClient::SocketIOClient(const QUrl& serverUrl, SocketIOClientOptions options)
    : serverUrl_(serverUrl)
    , options_(std::move(options))
    , reconnectTimer_(std::make_unique<QTimer>())
{
    reconnectTimer_->setSingleShot(true);
    // The timer itself is the context object, so this connection goes away with the timer.
    QObject::connect(reconnectTimer_.get(), &QTimer::timeout, reconnectTimer_.get(), [this] {
        if (state_ != State::waitingToReconnect)
            return;
        // The attempt is counted before the transport opens, so a failure schedules the next wait
        // from the larger count.
        ++reconnectAttempt_;
        std::weak_ptr<char> alive = alive_;
        fireClientEvent(ClientEvent::reconnectAttempt);
        // A handler may have disconnected or destroyed the client.
        if (!alive.expired() && state_ == State::waitingToReconnect)
            openTransport();
    });
    SocketIOEngine::Callbacks callbacks;
    callbacks.opened = [this] { onOpened(); };
    callbacks.message = [this](const QString& text) { onMessage(text); };
    callbacks.closed = [this](const QString& reason) { onClosed(reason); };
    engine_ = std::make_unique<SocketIOEngine>(std::move(callbacks));
}

SocketIOClient::~SocketIOClient()
{
    // Expiring alive_ first lets ack lambdas and handler loops still holding a weak reference see
    // that the client is gone.
    alive_.reset();
    reconnectTimer_->stop();
    engine_->close();
}

void SocketIOClient::setState(State state)
{
    if (state_ == state)
        return;
    if (options_.logging) {
        static const char* const names[] = {"not connected", "connecting", "connected", "waiting to reconnect", "disconnected"};
        // names is indexed by the State enumerators in declaration order.
        qCInfo(lcSocketIO) << "SocketIO:" << names[static_cast<int>(state_)] << "->" << names[static_cast<int>(state)];
    }
    state_ = state;
}

void SocketIOClient::connect()
{
    // This is a no-op while a connection is live or pending. From notConnected or disconnected,
    // the back-off restarts from attempt 0.
    if (state_ == State::connected || state_ == State::connecting || state_ == State::waitingToReconnect)
        return;
    reconnectAttempt_ = 0;
    openTransport();
}

void SocketIOClient::disconnect()
{
    reconnectTimer_->stop();
    // The namespace is left after everything already emitted, and the WebSocket closed cleanly.
    if (state_ == State::connected)
        engine_->sendMessage(SocketIOPacket::disconnect().encode());
    // finish, unlike close, lets already written frames and the disconnect packet go out before
    // the socket closes.
    engine_->finish();
    endConnection();
    setState(State::disconnected);
}

void SocketIOClient::openTransport()
{
    // connected is reached only once the server's Connect packet arrives, not when the transport
    // opens.
    setState(State::connecting);
    engine_->open(SocketIOEngine::webSocketUrl(serverUrl_, options_.path), options_.handshakeTimeoutMs);
}

void SocketIOClient::onOpened()
{
    // Once the engine handshake is done, this asks to join the namespace "/".
    engine_->sendMessage(SocketIOPacket::connect().encode());
}

void SocketIOClient::onClosed(const QString& reason)
{
    if (options_.logging)
        qCInfo(lcSocketIO) << "SocketIO: connection ended:" << reason;
    endConnection();
    scheduleReconnect();
}

void SocketIOClient::endConnection()
{
    // Bumping the generation makes any outstanding SocketIOAck refuse to send.
    ++generation_;
    // Answers to what went out on the ended connection can no longer come.
    pendingAcks_.clear();
}

void SocketIOClient::scheduleReconnect()
{
    // Example: with reconnectAttempts = 3, once three timer-driven attempts have failed the state
    // becomes notConnected. -1 never reaches the limit.
    if (!options_.reconnects || (options_.reconnectAttempts >= 0 && reconnectAttempt_ >= options_.reconnectAttempts)) {
        setState(State::notConnected);
        return;
    }
    setState(State::waitingToReconnect);
    reconnectTimer_->start(nextReconnectWaitMs());
}

int SocketIOClient::nextReconnectWaitMs()
{
    // Example with the defaults: at attempt 2 the base is 1000 × 4 = 4000 ms. The jitter factor
    // lies in [-0.5, 0.5), giving 2000 to 6000 ms, capped at 5000. Clamping the exponent to 30
    // bounds the power.
    const double base = options_.reconnectWaitMs * std::pow(2.0, std::min(reconnectAttempt_, 30));
    const double jitter = options_.randomizationFactor * (2.0 * QRandomGenerator::global()->generateDouble() - 1.0);
    const double wait = std::min(base * (1.0 + jitter), static_cast<double>(options_.reconnectWaitMaxMs));
    return std::max(0, static_cast<int>(std::lround(wait)));
}

void SocketIOClient::onMessage(const QString& text)
{
    QString error;
    const std::optional<SocketIOPacket> packet = SocketIOPacket::decode(text, &error);
    if (!packet) {
        qCWarning(lcSocketIO).noquote() << "SocketIO: dropped a bad packet (" + error + "):" << text.left(120);
        return;
    }
    // Only the main namespace is handled; packets for others are logged and dropped.
    if (packet->nsp != QLatin1String("/")) {
        qCWarning(lcSocketIO).noquote() << "SocketIO: dropped a packet for namespace" << packet->nsp;
        return;
    }
    onPacket(*packet);
}

void SocketIOClient::onPacket(const SocketIOPacket& packet)
{
    using Type = SocketIOPacket::Type;
    switch (packet.type) {
    case Type::Connect:
        // A Connect packet counts only while connecting, so repeated ones change nothing.
        if (state_ == State::connecting)
            onNamespaceConnected();
        break;
    // A refused namespace is treated like a lost transport: it goes through the back-off and
    // attempt limit.
    case Type::ConnectError:
        qCWarning(lcSocketIO) << "SocketIO: the server refused the namespace:" << packet.data.toVariant();
        engine_->close();
        endConnection();
        scheduleReconnect();
        break;
    case Type::Disconnect:
        // The server ended the session on purpose: no reconnection.
        engine_->close();
        endConnection();
        setState(State::disconnected);
        break;
    case Type::Event:
        if (state_ == State::connected)
            dispatchEvent(packet);
        break;
    case Type::Ack: {
        // The callback is moved out and erased before it runs, so a callback that emits again or
        // disconnects cannot disturb the map entry.
        const auto it = pendingAcks_.find(*packet.id);
        if (it == pendingAcks_.end())
            break;
        AckCallback callback = std::move(it->second);
        pendingAcks_.erase(it);
        callback(packet.data.toArray());
        break;
    }
    case Type::BinaryEvent:
    case Type::BinaryAck:
        qCWarning(lcSocketIO) << "SocketIO: dropped a binary packet";
        break;
    }
}

void SocketIOClient::onNamespaceConnected()
{
    reconnectAttempt_ = 0;
    setState(State::connected);
    fireClientEvent(ClientEvent::connect);
}

void SocketIOClient::dispatchEvent(const SocketIOPacket& packet)
{
    // The first item is the event name; the remaining items become the handler's arguments.
    QJsonArray items = packet.data.toArray();
    const QString name = items.first().toString();
    items.removeFirst();

    SocketIOAck ack;
    if (packet.id) {
        const int64_t id = *packet.id;
        const uint64_t generation = generation_;
        std::weak_ptr<char> alive = alive_;
        // The answer is sent only if the client still exists, is on the same connection and is
        // connected.
        ack = SocketIOAck([this, alive, id, generation](const QJsonArray& answer) {
            if (alive.expired() || generation != generation_ || state_ != State::connected)
                return;
            engine_->sendMessage(SocketIOPacket::ack(id, answer).encode());
        });
    }
    // Handlers may add or remove handlers, or destroy the client, while this runs.
    std::vector<EventHandler> handlers;
    // Handlers are copied so that on and off calls from inside a handler do not invalidate the
    // iteration.
    for (const auto& [event, handler] : eventHandlers_)
        if (event == name)
            handlers.push_back(handler);
    std::weak_ptr<char> alive = alive_;
    for (const EventHandler& handler : handlers) {
        handler(items, ack);
        if (alive.expired())
            return;
    }
}

void SocketIOClient::fireClientEvent(ClientEvent event)
{
    std::vector<ClientHandler> handlers;
    for (const auto& [kind, handler] : clientHandlers_)
        if (kind == event)
            handlers.push_back(handler);
    std::weak_ptr<char> alive = alive_;
    for (const ClientHandler& handler : handlers) {
        handler();
        if (alive.expired())
            return;
    }
}

void SocketIOClient::on(const QString& event, EventHandler handler)
{
    eventHandlers_.emplace_back(event, std::move(handler));
}

void SocketIOClient::on(ClientEvent event, ClientHandler handler)
{
    clientHandlers_.emplace_back(event, std::move(handler));
}

void SocketIOClient::off(ClientEvent event)
{
    std::erase_if(clientHandlers_, [event](const auto& entry) { return entry.first == event; });
}

void SocketIOClient::off(const QString& event)
{
    std::erase_if(eventHandlers_, [&event](const auto& entry) { return entry.first == event; });
}

void SocketIOClient::removeAllHandlers()
{
    eventHandlers_.clear();
    clientHandlers_.clear();
}

bool SocketIOClient::canSend(const QString& event) const
{
    if (state_ == State::connected)
        return true;
    qCWarning(lcSocketIO).noquote() << "SocketIO: not connected, dropped the emit of" << event;
    return false;
}

void SocketIOClient::emitEvent(const QString& event, const QJsonArray& items)
{
    if (canSend(event))
        engine_->sendMessage(SocketIOPacket::event(event, items).encode());
}

void SocketIOClient::emitWithAck(const QString& event, const QJsonArray& items, AckCallback callback)
{
    if (!canSend(event))
        return;
    // Ids rise from 0 for the life of the client and are not reset per connection.
    const int64_t id = nextAckId_++;
    pendingAcks_[id] = std::move(callback);
    engine_->sendMessage(SocketIOPacket::event(event, items, id).encode());
}
