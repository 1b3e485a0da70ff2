#include "platform/http/HttpClient.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <memory>

HttpClient& HttpClient::shared()
{
    // Lives as long as the process: requests still in flight at exit stay with their manager rather
    // than being torn down under Qt's network thread.
    static HttpClient* client = [] {
        auto* created = new HttpClient;
        if (QCoreApplication* app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return *client;
}

HttpClient::HttpClient(QObject* parent)
    : QObject(parent)
    , manager_(new QNetworkAccessManager(this))
{
    manager_->setAutoDeleteReplies(true);
}

HttpClient::~HttpClient() = default;

void HttpClient::send(const HttpRequest& request, QObject* context, Completion completion)
{
    QPointer<QObject> guard(context);
    send(request, [guard, completion = std::move(completion)](const HttpResponse& response) {
        if (guard)
            completion(response);
    });
}

void HttpClient::send(const HttpRequest& request, Completion completion)
{
    if (QThread::currentThread() == thread()) {
        start(request, std::move(completion));
        return;
    }
    QMetaObject::invokeMethod(this, [this, request, completion = std::move(completion)]() mutable {
        start(request, std::move(completion));
    }, Qt::QueuedConnection);
}

void HttpClient::start(const HttpRequest& request, Completion completion)
{
    if (!request.url.isValid() || request.url.scheme().isEmpty() || request.url.host().isEmpty()) {
        HttpResponse response;
        response.error = HttpResponse::Error::InvalidUrl;
        response.errorString = QStringLiteral("invalid URL");
        // Answer asynchronously, like every other outcome.
        QMetaObject::invokeMethod(this, [response, completion = std::move(completion)] { completion(response); },
                                  Qt::QueuedConnection);
        return;
    }
    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(request.timeoutMs);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    QNetworkReply* reply = manager_->sendCustomRequest(networkRequest, request.method, request.body);
    // An answer larger than the request takes is refused as soon as its size shows: from its declared
    // length, or from what has arrived.
    const qint64 limit = std::max<qint64>(0, request.maxBodyBytes);
    auto tooLarge = std::make_shared<bool>(false);
    const auto checkSize = [reply, limit, tooLarge] {
        if (*tooLarge)
            return;
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (reply->bytesAvailable() > limit || (declared.isValid() && declared.toLongLong() > limit)) {
            *tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, checkSize);
    connect(reply, &QNetworkReply::readyRead, this, checkSize);
    connect(reply, &QNetworkReply::finished, this, [reply, limit, tooLarge, completion = std::move(completion)] {
        HttpResponse response;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (*tooLarge || reply->bytesAvailable() > limit) {
            response.error = HttpResponse::Error::TooLarge;
            response.errorString = QStringLiteral("answer body larger than %1 bytes").arg(limit);
        } else if (status.isValid()) {
            response.status = status.toInt();
            response.body = reply->readAll();
        } else {
            const auto error = reply->error();
            response.error = error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError
                ? HttpResponse::Error::Timeout
                : HttpResponse::Error::Network;
            response.errorString = reply->errorString();
        }
        completion(response);
    });
}
