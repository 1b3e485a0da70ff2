// The Engine.IO side of the hub connection, over a real WebSocket on 127.0.0.1: the input, split at
// NUL bytes, is the text frames a hostile hub sends (its handshake first), after which it closes.
// Message packets go on to the Socket.IO packet reader as they would in the client.

#include "FuzzCheck.h"

#include "platform/socketio/SocketIOEngine.h"
#include "platform/socketio/SocketIOPacket.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

namespace {

// A hub that plays the frames of the current input to each connection, then closes it.
class ScriptedHub {
public:
    ScriptedHub() : server_(QStringLiteral("fuzz hub"), QWebSocketServer::NonSecureMode)
    {
        if (!server_.listen(QHostAddress::LocalHost, 0))
            fuzzFail("the hub listens on 127.0.0.1", server_.errorString());
        QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket* connection = server_.nextPendingConnection()) {
                QObject::connect(connection, &QWebSocket::disconnected, connection, &QObject::deleteLater);
                for (const QString& frame : frames_)
                    connection->sendTextMessage(frame);
                connection->close();
            }
        });
    }

    void play(QStringList frames) { frames_ = std::move(frames); }
    QUrl url() const { return SocketIOEngine::webSocketUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())), QStringLiteral("/socket.io")); }

private:
    QWebSocketServer server_;
    QStringList frames_;
};

ScriptedHub* hub = nullptr;

// Runs what the event loop has queued, deferred deletions included.
void drainEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tavrix.socketio.*=false"));
    hub = new ScriptedHub;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QStringList frames;
    for (const QByteArray& frame : fuzzBytes(data, size).split('\0'))
        frames.append(QString::fromUtf8(frame));
    hub->play(frames);

    QEventLoop loop;
    bool ended = false;
    SocketIOEngine::Callbacks callbacks;
    callbacks.message = [](const QString& text) { SocketIOPacket::decode(text); };
    callbacks.closed = [&](const QString&) {
        ended = true;
        loop.quit();
    };
    {
        SocketIOEngine engine(callbacks);
        engine.open(hub->url(), 10000);
        // A stop for a hub that never gets through; the hub's close normally ends the wait.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        if (!ended)
            loop.exec();
    }
    drainEvents();
    return 0;
}
