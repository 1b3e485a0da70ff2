#pragma once

#include "platform/socketio/SocketIOClient.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QTimer;

// The application's one client of the lobby hub, shared by every stream window. Adds a watchdog
// to the client's endless reconnection: when the hub stays away for 20 ticks the give-up action
// runs. Main thread only.
class SocketIOManager {
public:
    static constexpr int kWatchdogTicks = 20;

    // The watchdog tick and the client's reconnection back-off; tests shorten them.
    struct Tuning {
        double watchdogTickSeconds = 1.0;
        int reconnectWaitMs = 1000;
        int reconnectWaitMaxMs = 5000;
    };

    // The instance for the configured hub, created on first use.
    static SocketIOManager& shared();

    explicit SocketIOManager(const QUrl& serverUrl);
    SocketIOManager(const QUrl& serverUrl, const Tuning& tuning);
    ~SocketIOManager();
    SocketIOManager(const SocketIOManager&) = delete;
    SocketIOManager& operator=(const SocketIOManager&) = delete;

    // Creates the client for serverURL on socketPath.
    void setUpSocket();
    // Connects, or reports an existing connection at once. The completion runs again after every
    // later reconnection, until all handlers of the socket are removed.
    void connect(std::function<void(bool)> completion);
    // Installs the reconnection watchdog and the action to run when it gives up. A watchdog still
    // running for an earlier action stops.
    void onReconnectAttempt(std::function<void(bool)> giveUp);
    // Removes every handler of the socket, as a closing stream window does, and stops the watchdog:
    // its give-up belonged to that window's session.
    void removeAllHandlers();

    // The socket that every handler and emit uses (the client serves as its own manager).
    std::unique_ptr<SocketIOClient> socket;
    const QUrl serverURL;
    const QString socketPath = QStringLiteral("/clients/socketio/hubs/room_hub");
    // Watchdog ticks since the current reconnection began.
    int connectionCount = 0;
    // The reconnection watchdog while it runs.
    std::unique_ptr<QTimer> timer;

private:
    void watchdogTick(const std::function<void(bool)>& giveUp);
    void stopWatchdog();

    const Tuning tuning_;
};
