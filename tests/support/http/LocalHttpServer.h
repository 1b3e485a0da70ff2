#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <deque>
#include <vector>

class QTcpServer;
class QTcpSocket;

// A scripted HTTP/1.1 server on 127.0.0.1 for tests: answers come from per-route queues
// (status, body, delay), every request is recorded. Runs on the thread that creates it.
class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        int delayMs = 0;
        QByteArray contentType = "application/json";
        bool dropConnection = false; // close without answering
        bool closeDelimited = false; // no Content-Length: the body ends where the server closes
    };

    struct Request {
        QByteArray method;
        QString path;  // as sent, percent-encoding kept
        QString query; // as sent, without "?"
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
        qint64 atMs = 0; // since the server started
    };

    explicit LocalHttpServer(QObject* parent = nullptr);
    ~LocalHttpServer() override;

    bool start(); // binds 127.0.0.1 on a free port
    void stop();
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // Answers for requests whose method matches and whose path matches the pattern (anchored).
    // Queued answers are used once each, in order; the last one keeps answering.
    void enqueue(const QByteArray& method, const QString& pathPattern, const Answer& answer);
    void clearRoutes();

    const std::vector<Request>& requests() const { return requests_; }
    std::vector<Request> requestsTo(const QString& pathPattern) const;
    // Spins the event loop until n requests have arrived or the time is up.
    bool waitForRequests(size_t n, int timeoutMs = 5000);
    // Client connections accepted and not yet closed.
    int openConnections() const { return openConnections_; }

private:
    struct Route {
        QByteArray method;
        QRegularExpression path;
        std::deque<Answer> answers;
    };
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Request& request);

    QTcpServer* server_;
    QElapsedTimer clock_;
    std::vector<Route> routes_;
    std::vector<Request> requests_;
    QMap<QTcpSocket*, QByteArray> buffers_;
    int openConnections_ = 0;
};
