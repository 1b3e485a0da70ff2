/*
 * Wraps the socket.io client of the lobby hub with a reconnection watchdog. The constructor builds
 * the client at once. connect registers a connect handler and starts the connection.
 * onReconnectAttempt arms a QTimer on the first reconnect attempt, and the timer counts ticks in
 * connectionCount. A successful connect and removeAllHandlers stop the timer and reset the count.
 * After kWatchdogTicks ticks without either, the give-up action runs once. All of this state is
 * shared by every user of the shared instance.
 */
#include "session/SocketIOManager.h"

#include "diagnostics/FileLogger.h"
#include "platform/config/DeploymentSettings.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>

SocketIOManager& SocketIOManager::shared()
{
    // The instance is allocated once and never deleted, so it stays valid for the rest of the
    // process.
    static SocketIOManager* instance = new SocketIOManager(DeploymentSettings::serviceUrl(DeploymentSettings::current().hub));
    return *instance;
}

SocketIOManager::SocketIOManager(const QUrl& serverUrl)
    : SocketIOManager(serverUrl, Tuning{})
{
}

SocketIOManager::SocketIOManager(const QUrl& serverUrl, const Tuning& tuning)
    : serverURL(serverUrl)
    , tuning_(tuning)
{
    setUpSocket();
}

SocketIOManager::~SocketIOManager() = default;

void SocketIOManager::setUpSocket()
{
    // The client always speaks the WebSocket transport.
    SocketIOClientOptions options;
    options.logging = false;
    options.reconnects = true;
    // Together with reconnects = true, this is the endless reconnection that the watchdog sits on
    // top of.
    options.reconnectAttempts = -1;
    options.path = socketPath;
    options.reconnectWaitMs = tuning_.reconnectWaitMs;
    options.reconnectWaitMaxMs = tuning_.reconnectWaitMaxMs;
    socket = std::make_unique<SocketIOClient>(serverURL, options);
}

void SocketIOManager::connect(std::function<void(bool)> completion)
{
    // A base URL may carry a user name and password; they stay out of the log.
    logInfo(QStringLiteral("SocketIO: Connecting to ") + serverURL.toString(QUrl::RemoveUserInfo));
    // Without a socket, the completion never runs.
    if (!socket)
        return;
    socket->on(SocketIOClient::ClientEvent::connect, [this, completion] {
        logInfo(QStringLiteral("SocketIO: Connected successfully"));
        // Every successful connect, including a reconnection, cancels a running watchdog and
        // restarts its count from zero.
        stopWatchdog();
        connectionCount = 0;
        if (completion)
            completion(true);
    });
    // When already connected, the completion runs synchronously, and the handler registered above
    // stays for later reconnections.
    if (socket->isConnected()) {
        logInfo(QStringLiteral("SocketIO: Already connected"));
        if (completion)
            completion(true);
        return;
    }
    socket->connect();
}

void SocketIOManager::onReconnectAttempt(std::function<void(bool)> giveUp)
{
    if (!socket)
        return;
    stopWatchdog();
    // Removing the old handler first leaves exactly one reconnectAttempt handler, bound to the
    // newest give-up action.
    socket->off(SocketIOClient::ClientEvent::reconnectAttempt);
    socket->on(SocketIOClient::ClientEvent::reconnectAttempt, [this, giveUp] {
        logInfo(QStringLiteral("SocketIO: Reconnect attempt"));
        // Later attempts while the watchdog runs do not restart it. The give-up therefore comes
        // after a fixed number of ticks from the first attempt, however many attempts happen in
        // between.
        if (timer)
            return;
        timer = std::make_unique<QTimer>();
        // With the default tuning, 1.0 s gives a 1000 ms tick, so the give-up comes after about 20
        // s.
        timer->setInterval(static_cast<int>(std::lround(tuning_.watchdogTickSeconds * 1000.0)));
        // The timer is also the context object, so this connection ends when the timer is deleted.
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, giveUp] { watchdogTick(giveUp); });
        timer->start();
    });
}

void SocketIOManager::removeAllHandlers()
{
    if (socket)
        socket->removeAllHandlers();
    stopWatchdog();
    connectionCount = 0;
}

void SocketIOManager::watchdogTick(const std::function<void(bool)>& giveUp)
{
    ++connectionCount;
    // For example, ticks 1 to 19 only count, and tick 20 resets the count and gives up.
    if (connectionCount < kWatchdogTicks)
        return;
    logError(QStringLiteral("SocketIO: Reconnect failed after %1 attempts").arg(kWatchdogTicks));
    connectionCount = 0;
    // Keep the action: stopping the watchdog destroys the timer whose tick is running.
    const std::function<void(bool)> action = giveUp;
    stopWatchdog();
    // Removing the attempt handler keeps a new watchdog from starting until onReconnectAttempt is
    // called again.
    if (socket)
        socket->off(SocketIOClient::ClientEvent::reconnectAttempt);
    if (action)
        action(true);
}

void SocketIOManager::stopWatchdog()
{
    if (!timer)
        return;
    timer->stop();
    // The tick may be running inside the timer's own signal.
    timer.release()->deleteLater();
}
