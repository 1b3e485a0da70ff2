#pragma once

#include <QJsonArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QTimer;
class SocketIOEngine;
struct SocketIOPacket;

struct SocketIOClientOptions {
    bool logging = false;           // state changes to the debug log
    bool reconnects = true;
    int reconnectAttempts = -1;     // -1: no limit
    QString path = QStringLiteral("/socket.io");
    // Back-off between attempts: wait, doubled per attempt up to the maximum, each varied by the
    // randomisation factor.
    int reconnectWaitMs = 1000;
    int reconnectWaitMaxMs = 5000;
    double randomizationFactor = 0.5;
    int handshakeTimeoutMs = 20000;
};

// The answer to a server event that asked for an acknowledgement. Answers at most once.
class SocketIOAck {
public:
    SocketIOAck() = default;
    explicit SocketIOAck(std::function<void(const QJsonArray&)> send);

    // The server asked for an answer.
    bool expected() const { return static_cast<bool>(send_); }
    void operator()(const QJsonArray& items) const;

private:
    std::function<void(const QJsonArray&)> send_;
    std::shared_ptr<bool> sent_ = std::make_shared<bool>(false);
};

// A Socket.IO v5 client of the main namespace "/" over Engine.IO v4 on the WebSocket transport:
// events with JSON items, acknowledgements both ways, and reconnection with back-off. Lives on the
// thread that creates it; every handler runs there.
class SocketIOClient {
public:
    enum class ClientEvent { connect, reconnectAttempt };
    enum class State { notConnected, connecting, connected, waitingToReconnect, disconnected };

    using EventHandler = std::function<void(const QJsonArray& items, const SocketIOAck& ack)>;
    using ClientHandler = std::function<void()>;
    using AckCallback = std::function<void(const QJsonArray& items)>;

    SocketIOClient(const QUrl& serverUrl, SocketIOClientOptions options);
    ~SocketIOClient();
    SocketIOClient(const SocketIOClient&) = delete;
    SocketIOClient& operator=(const SocketIOClient&) = delete;

    // Starts connecting unless connected or already on the way.
    void connect();
    // Leaves the namespace and closes the connection cleanly, after everything already emitted; no
    // reconnection follows. The client may be destroyed at once: what was written still goes out.
    void disconnect();
    bool isConnected() const { return state_ == State::connected; }
    State state() const { return state_; }
    const QUrl& serverUrl() const { return serverUrl_; }

    void on(const QString& event, EventHandler handler);
    void on(ClientEvent event, ClientHandler handler);
    // Removes every handler of one client event, or of one server event.
    void off(ClientEvent event);
    void off(const QString& event);
    // Removes every handler, of server and client events alike.
    void removeAllHandlers();

    // Emits while not connected are dropped (and logged): what they said belongs to a connection
    // that is gone.
    void emitEvent(const QString& event, const QJsonArray& items);
    // The callback gets the server's answer; it is dropped if the connection ends first.
    void emitWithAck(const QString& event, const QJsonArray& items, AckCallback callback);

private:
    void setState(State state);
    void openTransport();
    void onOpened();
    void onMessage(const QString& text);
    void onClosed(const QString& reason);
    void onPacket(const SocketIOPacket& packet);
    void onNamespaceConnected();
    void dispatchEvent(const SocketIOPacket& packet);
    void fireClientEvent(ClientEvent event);
    void scheduleReconnect();
    int nextReconnectWaitMs();
    bool canSend(const QString& event) const;
    void endConnection();

    const QUrl serverUrl_;
    const SocketIOClientOptions options_;
    State state_ = State::notConnected;
    std::unique_ptr<SocketIOEngine> engine_;
    std::unique_ptr<QTimer> reconnectTimer_;
    int reconnectAttempt_ = 0;
    uint64_t generation_ = 0; // one per namespace connection; acks of an older one are not sent

    std::vector<std::pair<QString, EventHandler>> eventHandlers_;
    std::vector<std::pair<ClientEvent, ClientHandler>> clientHandlers_;
    int64_t nextAckId_ = 0;
    std::map<int64_t, AckCallback> pendingAcks_;

    // Expires with the client, so that a handler that destroys it stops the dispatch.
    std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};
