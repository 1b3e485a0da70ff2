#pragma once

#include "nodeservice/NodeService.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The local media-room server (tools/local-services/media-room-server.js) on 127.0.0.1: it checks
// access tokens, answers the join, offers a real subscriber peer connection and reports every
// request it receives. The test tells it how to serve later connections and asks it for tokens.
class LocalMediaRoomServer : public QObject {
    Q_OBJECT
public:
    static inline const QString kApiKey = QStringLiteral("local-room-key");
    static inline const QString kApiSecret = QStringLiteral("local-room-secret-5d1f8a");

    struct Options {
        int pingIntervalSeconds = 5;
        int pingTimeoutSeconds = 15;
    };

    explicit LocalMediaRoomServer(QObject* parent = nullptr);
    ~LocalMediaRoomServer() override;

    bool start(const Options& options);
    bool start() { return start(Options{}); }
    void stop();
    bool isRunning() const;
    QString problem() const { return service_.problem(); }
    quint16 port() const { return port_; }
    // "ws://127.0.0.1:<port>"
    QString roomUrl() const;

    // How later connections are served: join "answer" | "silent" | "close",
    // transport "normal" | "never-connects", names "confirm" | "refuse" | "silent".
    void setBehaviour(const QJsonObject& values);
    // A token the server accepts (or, with another secret, one it refuses).
    QString mintToken(const QString& identity, const QString& name, const QString& room, const QString& apiSecret = {});
    // The package's binary form of a SignalResponse given as JSON.
    QByteArray encodeResponse(const QJsonObject& message);
    // The package's reading of a binary SignalRequest, as JSON (empty when it does not decode).
    QJsonObject decodeRequest(const QByteArray& bytes);
    // Sends a leave to every participant / closes every participant's WebSocket.
    void sendLeave();
    void closeConnections();
    // Whether the connected participants' pings are answered (later connections: setBehaviour).
    void answerPings(bool on);
    // Sends the bytes as they are to every participant.
    void sendRaw(const QByteArray& bytes);

    const std::vector<QJsonObject>& reports() const { return service_.reports(); }
    std::vector<QJsonObject> reportsOfType(const QString& type) const { return service_.reportsOfType(type); }
    // Requests of a kind ("answer", "trickle", "updateMetadata", "ping", "pingReq", "leave").
    std::vector<QJsonObject> requestsOfKind(const QString& kind) const;
    std::optional<QJsonObject> waitForReport(const QString& type, size_t count = 1, int timeoutMs = 10000)
    {
        return service_.waitForReport(type, count, timeoutMs);
    }
    std::optional<QJsonObject> waitForRequest(const QString& kind, size_t count = 1, int timeoutMs = 10000);
    // The n-th report of the type with this member value (1 = first).
    std::optional<QJsonObject> waitForReportWith(const QString& type, const QString& key, const QString& value,
                                                 int timeoutMs = 10000);

private:
    void command(const QJsonObject& command);
    std::optional<QJsonObject> answerTo(const QJsonObject& command, const QString& type);

    NodeService service_;
    quint16 port_ = 0;
    int nextTag_ = 1;
};
