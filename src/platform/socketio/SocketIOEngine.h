#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QTimer;
class QWebSocket;

// The Engine.IO v4 side of a Socket.IO connection over one WebSocket: handshake, answering the
// server's pings, noticing a silent server, and message framing. Bad frames are logged and dropped.
class SocketIOEngine : public QObject {
    Q_OBJECT
public:
    enum class State { Closed, Opening, Open };

    // The longest ping interval plus ping timeout a handshake may ask for.
    static constexpr qint64 kMaxHeartbeatMs = 10 * 60 * 1000;
    // How long a finished transport waits for the server to close before it is dropped.
    static constexpr int kCloseWaitMs = 3000;

    struct Callbacks {
        std::function<void()> opened;                    // handshake done
        std::function<void(const QString&)> message;     // the text of one message packet
        std::function<void(const QString&)> closed;      // the transport ended (reason); not after close()
    };

    explicit SocketIOEngine(Callbacks callbacks, QObject* parent = nullptr);
    ~SocketIOEngine() override;

    // Opens the WebSocket to url (ws or wss, with the Engine.IO query); the handshake must arrive
    // within handshakeTimeoutMs.
    void open(const QUrl& url, int handshakeTimeoutMs);
    // Ends the transport at once, without a closed callback; what is still unsent may be lost.
    void close();
    // Ends the transport without a closed callback after everything already written, with a
    // WebSocket close frame.
    void finish();
    bool sendMessage(const QString& text);
    State state() const { return state_; }

    // "http://host:port" + path -> "ws://host:port/path/?EIO=4&transport=websocket".
    static QUrl webSocketUrl(const QUrl& serverUrl, const QString& path);

private:
    void onTextFrame(const QString& frame);
    void onHandshake(const QString& json);
    void transportEnded(const QString& reason);
    void armHeartbeat();
    void setState(State state);
    QWebSocket* detachSocket();

    Callbacks callbacks_;
    State state_ = State::Closed;
    QWebSocket* socket_ = nullptr;
    QTimer* handshakeTimer_;
    QTimer* heartbeatTimer_;
    qint64 pingIntervalMs_ = 25000;
    qint64 pingTimeoutMs_ = 20000;
};
