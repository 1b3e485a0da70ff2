/*
 * Checks that the socket engine refuses an opening handshake whose ping interval plus ping timeout
 * exceeds ten minutes (600000 ms). This includes sums that overflow an int and values that are not
 * integers. A small local WebSocket server sends one scripted open frame to each connection. Each
 * table case starts a fresh server and engine, waits for either the opened or the closed callback,
 * then checks which one fired, the closing reason and the engine state.
 */
#include "platform/socketio/SocketIOEngine.h"

#include "socketio/LocalSocketIOHub.h"

#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// A WebSocket server on 127.0.0.1 that greets every connection with one scripted handshake frame.
class HandshakeServer {
public:
    explicit HandshakeServer(QString handshake)
        : server_(QStringLiteral("handshake"), QWebSocketServer::NonSecureMode)
    {
        // The handshake is captured by value, so the lambda keeps its own copy. The loop drains
        // every pending connection, and parenting each socket to the server ties its lifetime to
        // the server's.
        QObject::connect(&server_, &QWebSocketServer::newConnection, &server_, [this, handshake] {
            while (QWebSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(&server_);
                socket->sendTextMessage(handshake);
            }
        });
    }

    // Port 0 lets the system pick a free port; url() then reads the port actually bound.
    bool listen() { return server_.listen(QHostAddress::LocalHost, 0); }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server_.serverPort())); }

private:
    QWebSocketServer server_;
};

TEST(SocketIOEngineTest, HandshakeHeartbeatBeyondTenMinutesIsRefused)
{
    struct Case {
        const char* pingInterval;
        const char* pingTimeout;
        bool opens;
    };
    // Limits are in milliseconds: 599999 + 1 = 600000 still opens, while 300000 + 300001 = 600001
    // is refused, so the ten-minute bound is inclusive.
    const Case cases[] = {
        {"25000", "20000", true},
        {"300000", "300000", true},
        {"599999", "1", true},
        {"300000", "300001", false},
        {"600001", "1", false},
        // Each fits an int, their sum does not.
        {"2147483647", "2147483647", false},
        {"9223372036854775807", "1", false},
        {"1e300", "20000", false},
    };
    for (const Case& c : cases) {
        const QString label = QStringLiteral("%1 + %2").arg(QLatin1String(c.pingInterval), QLatin1String(c.pingTimeout));
        HandshakeServer server(QStringLiteral(R"(0{"sid":"s1","upgrades":[],"pingInterval":%1,"pingTimeout":%2})")
                                   .arg(QLatin1String(c.pingInterval), QLatin1String(c.pingTimeout)));
        ASSERT_TRUE(server.listen());
        bool opened = false;
        std::optional<QString> closedReason;
        SocketIOEngine::Callbacks callbacks;
        callbacks.opened = [&] { opened = true; };
        callbacks.closed = [&](const QString& reason) { closedReason = reason; };
        SocketIOEngine engine(std::move(callbacks));
        engine.open(server.url(), 5000);
        // Either callback ends the wait, and the assertion stops the test if waitUntil gives up
        // first.
        ASSERT_TRUE(LocalSocketIOHub::waitUntil([&] { return opened || closedReason.has_value(); })) << label.toStdString();
        EXPECT_EQ(opened, c.opens) << label.toStdString();
        if (c.opens) {
            EXPECT_EQ(engine.state(), SocketIOEngine::State::Open) << label.toStdString();
        } else {
            EXPECT_TRUE(closedReason->startsWith(QStringLiteral("handshake refused: ping interval"))) << closedReason->toStdString();
            EXPECT_TRUE(closedReason->endsWith(QStringLiteral("is beyond 10 minutes"))) << closedReason->toStdString();
            EXPECT_EQ(engine.state(), SocketIOEngine::State::Closed) << label.toStdString();
        }
    }
}

} // namespace
