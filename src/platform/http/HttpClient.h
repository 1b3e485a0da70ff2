#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int timeoutMs = 60000; // longest wait for the next byte of the answer
    // Largest answer body taken; a longer one fails the request (Error::TooLarge).
    qint64 maxBodyBytes = kDefaultMaxBodyBytes;

    static constexpr qint64 kDefaultMaxBodyBytes = 4 * 1024 * 1024;
};

struct HttpResponse {
    enum class Error { None, InvalidUrl, Timeout, Network, TooLarge };

    Error error = Error::None;
    QString errorString; // for logs; empty without error
    int status = 0;      // HTTP status; 0 when no answer arrived
    QByteArray body;

    // An HTTP answer arrived (whatever its status).
    bool hasAnswer() const { return error == Error::None; }
};

// Sends HTTP requests with a per-request time-out and hands back status and body. The client lives on
// the main thread; send() may be called from any thread and the completion runs on the main thread.
// Every client still alive when the application object starts its destruction is ended then (see
// end()), so no network thread outlives the application.
class HttpClient : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const HttpResponse&)>;
    // Names one request for cancel(); never 0.
    using RequestId = quint64;

    static HttpClient& shared();

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // The completion is dropped when context is destroyed before the answer arrives.
    RequestId send(const HttpRequest& request, QObject* context, Completion completion);
    // The completion runs unless the request is cancelled or the client ended (the caller keeps what
    // it needs alive, e.g. through a weak pointer).
    RequestId send(const HttpRequest& request, Completion completion);

    // On the client's thread: aborts the request if it is still running and drops its completion.
    void cancel(RequestId id);

    // On the client's thread: aborts every running request, drops their completions and stops the
    // network thread. Later requests fail at once (Error::Network), on the caller's thread.
    void end();
    bool hasEnded() const { return ended_.load(std::memory_order_acquire); }

private:
    void start(const HttpRequest& request, RequestId id, Completion completion);
    static void endAll();

    QNetworkAccessManager* manager_;
    QHash<RequestId, QNetworkReply*> running_; // client's thread
    std::atomic<RequestId> nextId_{1};
    std::atomic<bool> ended_{false};
};
