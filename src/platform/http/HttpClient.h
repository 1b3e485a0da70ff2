#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

class QNetworkAccessManager;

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
class HttpClient : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const HttpResponse&)>;

    static HttpClient& shared();

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // The completion is dropped when context is destroyed before the answer arrives.
    void send(const HttpRequest& request, QObject* context, Completion completion);
    // The completion always runs (the caller keeps what it needs alive, e.g. through a weak pointer).
    void send(const HttpRequest& request, Completion completion);

private:
    void start(const HttpRequest& request, Completion completion);

    QNetworkAccessManager* manager_;
};
