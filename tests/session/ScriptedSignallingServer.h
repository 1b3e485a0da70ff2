#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <vector>

// A WebSocket server on 127.0.0.1 standing in for the media server's signalling: it records what
// the newest client sends and sends what the test asks.
class ScriptedSignallingServer : public QObject {
public:
    ScriptedSignallingServer()
    {
        connect(&server_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = server_.nextPendingConnection()) {
                // The server hands its sockets over: they go with this server.
                socket->setParent(this);
                ++connections;
                client_ = socket;
                connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& data) { binary.append(data); });
                connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) { texts.append(text); });
            }
        });
    }

    bool listen() { return server_.listen(QHostAddress::LocalHost, 0); }
    bool isListening() const { return server_.isListening(); }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/signalling").arg(server_.serverPort())); }

    QWebSocket* client() const { return client_; }
    void sendText(const QString& text) { client_->sendTextMessage(text); }
    void sendBinary(const QByteArray& data) { client_->sendBinaryMessage(data); }
    void closeWith(QWebSocketProtocol::CloseCode code, const QString& reason) { client_->close(code, reason); }
    // Ends the connection without a close frame.
    void abortClient() { client_->abort(); }

    // Binary messages of the clients, in order; texts they sent as text frames.
    QList<QByteArray> binary;
    QStringList texts;
    int connections = 0;

private:
    QWebSocketServer server_{QStringLiteral("signalling"), QWebSocketServer::NonSecureMode};
    QPointer<QWebSocket> client_;
};
