/*
 * Sends HTTP requests through a QNetworkAccessManager owned by the client, and keeps each running
 * reply under its id so that cancel() and end() can abort it. send() takes an id and fails at once
 * after end(). Otherwise it runs start() directly on the client's thread, or queues it there from
 * another thread. start() checks the URL, builds the request, watches the answer's size as headers
 * and data arrive, and on finished turns the reply into one HttpResponse. A registry of live
 * clients lets a Qt post routine end the clients of the quitting thread while their network
 * threads can still be stopped.
 */
#include "platform/http/HttpClient.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Every client alive, for the end at quit. Never destroyed: clients may go after static destructors.
std::mutex& liveClientsMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::vector<HttpClient*>& liveClients()
{
    static auto* clients = new std::vector<HttpClient*>;
    return *clients;
}

// Answers synchronously, on the caller's thread, with the Network error that every request gets
// once its client has ended.
void failEnded(const HttpClient::Completion& completion)
{
    HttpResponse response;
    response.error = HttpResponse::Error::Network;
    response.errorString = QStringLiteral("network access has ended");
    completion(response);
}

} // namespace

HttpClient& HttpClient::shared()
{
    // Never destroyed: the application's end ends it (end()), and a late request fails at once.
    static HttpClient* client = [] {
        auto* created = new HttpClient;
        // Moved to the application's thread when an application exists, so its replies and
        // completions run there; created earlier, it stays on the creating thread.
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
    // Post routines run as the application object starts its destruction, while events still reach
    // the network threads; children of the application object and aboutToQuit come too late or not
    // at all.
    static std::once_flag hooked;
    // Registered once, however many clients are constructed; endAll() then walks whatever clients
    // are alive at that moment.
    std::call_once(hooked, [] { qAddPostRoutine(&HttpClient::endAll); });
    std::lock_guard lock(liveClientsMutex());
    liveClients().push_back(this);
}

HttpClient::~HttpClient()
{
    std::lock_guard lock(liveClientsMutex());
    std::erase(liveClients(), this);
}

void HttpClient::endAll()
{
    // The list is copied under the lock and the clients are ended outside it, so the lock is not
    // held while replies abort and network threads are awaited.
    std::vector<HttpClient*> clients;
    {
        std::lock_guard lock(liveClientsMutex());
        clients = liveClients();
    }
    for (HttpClient* client : clients) {
        // Only clients living on the thread that runs the post routine are ended here; clients on
        // other threads are skipped.
        if (client->thread() == QThread::currentThread())
            client->end();
    }
}

void HttpClient::end()
{
    // Set before the manager goes, with release ordering, so a send() on another thread that sees
    // it through hasEnded() fails at once instead of queueing start().
    ended_.store(true, std::memory_order_release);
    // A second end() finds the manager already null and only sets the flag again.
    QNetworkAccessManager* manager = std::exchange(manager_, nullptr);
    if (!manager)
        return;
    for (QNetworkReply* reply : std::exchange(running_, {})) {
        // Disconnecting first keeps the finished signal caused by abort() from running the
        // completion, so the completions of running requests are dropped.
        reply->disconnect(this);
        reply->abort();
    }
    // Takes its replies along and waits for its network thread.
    delete manager;
}

HttpClient::RequestId HttpClient::send(const HttpRequest& request, QObject* context, Completion completion)
{
    // The QPointer turns null when context is destroyed, and it is checked only when the answer
    // arrives on the client's thread.
    QPointer<QObject> guard(context);
    return send(request, [guard, completion = std::move(completion)](const HttpResponse& response) {
        if (guard)
            completion(response);
    });
}

HttpClient::RequestId HttpClient::send(const HttpRequest& request, Completion completion)
{
    // Every call takes an id, even one that fails at once; ids start at 1, and relaxed ordering is
    // enough because only uniqueness matters.
    const RequestId id = nextId_.fetch_add(1, std::memory_order_relaxed);
    if (hasEnded()) {
        failEnded(completion);
        return id;
    }
    if (QThread::currentThread() == thread()) {
        start(request, id, std::move(completion));
        return id;
    }
    QMetaObject::invokeMethod(this, [this, request, id, completion = std::move(completion)]() mutable {
        start(request, id, std::move(completion));
    }, Qt::QueuedConnection);
    return id;
}

void HttpClient::cancel(RequestId id)
{
    // QHash::take removes the entry and yields null for an id that already finished, was
    // cancelled, or was never issued.
    QNetworkReply* reply = running_.take(id);
    if (!reply)
        return;
    reply->disconnect(this);
    reply->abort();
}

void HttpClient::start(const HttpRequest& request, RequestId id, Completion completion)
{
    if (!manager_) {
        failEnded(completion);
        return;
    }
    // A relative URL such as "/path" has neither scheme nor host and is refused here, before any
    // network request is made.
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
    // Bypasses the network cache, so every request reaches the server.
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    // sendCustomRequest accepts any method verb, with the body sent as given.
    QNetworkReply* reply = manager_->sendCustomRequest(networkRequest, request.method, request.body);
    running_.insert(id, reply);
    // An answer larger than the request takes is refused as soon as its size shows: from its declared
    // length, or from what has arrived.
    const qint64 limit = std::max<qint64>(0, request.maxBodyBytes);
    // Shared by the size check and the finished handler, because the abort it triggers ends in a
    // cancelled reply that would otherwise be reported as Timeout.
    auto tooLarge = std::make_shared<bool>(false);
    const auto checkSize = [reply, limit, tooLarge] {
        if (*tooLarge)
            return;
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        // Nothing reads the reply before finished, so bytesAvailable() is all that has arrived;
        // with the default 4 MiB limit, a declared Content-Length of 5000000 aborts before the
        // body comes.
        if (reply->bytesAvailable() > limit || (declared.isValid() && declared.toLongLong() > limit)) {
            *tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, checkSize);
    connect(reply, &QNetworkReply::readyRead, this, checkSize);
    connect(reply, &QNetworkReply::finished, this, [this, id, reply, limit, tooLarge, completion = std::move(completion)] {
        running_.remove(id);
        HttpResponse response;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // The size is checked again at the end, so a body over the limit is refused even when no
        // earlier signal caught it.
        if (*tooLarge || reply->bytesAvailable() > limit) {
            response.error = HttpResponse::Error::TooLarge;
            response.errorString = QStringLiteral("answer body larger than %1 bytes").arg(limit);
        } else if (status.isValid()) {
            response.status = status.toInt();
            response.body = reply->readAll();
        } else {
            const auto error = reply->error();
            // cancel() and end() disconnect before aborting, and a size abort is handled above, so
            // a cancelled reply that reaches this point is reported as Timeout together with
            // TimeoutError.
            response.error = error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError
                ? HttpResponse::Error::Timeout
                : HttpResponse::Error::Network;
            response.errorString = reply->errorString();
        }
        completion(response);
    });
}
