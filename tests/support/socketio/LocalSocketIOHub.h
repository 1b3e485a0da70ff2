#pragma once

#include "nodeservice/NodeService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The npm Socket.IO server (tools/local-services/socketio-hub.js) run with node on 127.0.0.1. It
// reports connections, received events and acknowledgements; the test tells it what to send.
class LocalSocketIOHub : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString path = QStringLiteral("/clients/socketio/hubs/room_hub");
        int pingIntervalMs = 25000;
        int pingTimeoutMs = 20000;
    };

    explicit LocalSocketIOHub(QObject* parent = nullptr);
    ~LocalSocketIOHub() override;

    // Starts the hub on a free port (or the given one) and waits until it listens.
    bool start(const Options& options, quint16 port = 0);
    bool start() { return start(Options{}); }
    // Kills the hub; clients lose their connection at once.
    void stop();
    // Starts it again on the same port with the same options.
    bool restart();
    bool isRunning() const;
    // Stops listening and drops every connection, as stop() does, but keeps the process: resume()
    // listens again on the same port at once, with no start-up time.
    void pause();
    bool resume(int timeoutMs = 5000);

    quint16 port() const { return port_; }
    QString baseUrl() const;
    // Why start() failed.
    QString problem() const { return service_.problem(); }

    // Sends to every client; with ackTag the hub asks for an acknowledgement and reports it.
    void emitToClients(const QString& event, const QJsonArray& args = {}, const QString& ackTag = {});
    // Answers the client's last event that asked for an acknowledgement.
    void answer(const QString& client, const QJsonArray& args);
    // Sends frames exactly as given on every client's WebSocket.
    void sendRawFrames(const QStringList& frames, bool binary = false);
    // Drops every client's transport (they reconnect).
    void dropConnections();
    // Disconnects every client from the namespace on purpose.
    void kickClients();

    const std::vector<QJsonObject>& reports() const { return service_.reports(); }
    std::vector<QJsonObject> reportsOfType(const QString& type) const { return service_.reportsOfType(type); }
    std::vector<QJsonObject> eventsNamed(const QString& name) const;
    void clearReports() { service_.clearReports(); }

    // Spins the event loop until the condition holds or the time is up.
    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
    // Waits for the count-th report of the type (1 = the first one ever recorded).
    std::optional<QJsonObject> waitForReport(const QString& type, size_t count = 1, int timeoutMs = 5000)
    {
        return service_.waitForReport(type, count, timeoutMs);
    }
    std::optional<QJsonObject> waitForEvent(const QString& name, size_t count = 1, int timeoutMs = 5000);

private:
    void command(const QJsonObject& command);

    NodeService service_;
    Options options_;
    quint16 port_ = 0;
};
