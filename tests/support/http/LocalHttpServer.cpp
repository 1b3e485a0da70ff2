/*
 * Answers HTTP requests on the loopback interface from scripted queues and records what it
 * receives. Sockets accepted in the newConnection handler feed onReadyRead, which collects bytes
 * per socket in buffers_, cuts out each complete request (headers plus a Content-Length body),
 * stores it in requests_ and hands it to respond. respond takes an answer from the first matching
 * route and writes it at once or after a timer. A socket's entry in buffers_ is removed when it
 * disconnects, and onReadyRead and stop rely on that.
 */
#include "http/LocalHttpServer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Codes not listed still give a well-formed status line, e.g. 418 becomes "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

LocalHttpServer::LocalHttpServer(QObject* parent)
    : QObject(parent)
    , server_(new QTcpServer(this))
{
    // One newConnection signal can stand for several pending sockets, so the loop drains them all;
    // each counts in openConnections_ until its disconnected signal.
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            ++openConnections_;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            // deleteLater rather than delete because the signal comes from the socket itself.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                --openConnections_;
                buffers_.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

LocalHttpServer::~LocalHttpServer()
{
    stop();
}

// Restarting clock_ makes Request::atMs count from this call; port 0 lets the system choose a free
// port, read back by port().
bool LocalHttpServer::start()
{
    clock_.start();
    return server_->listen(QHostAddress::LocalHost, 0);
}

// Iterates a copy of the keys; only sockets that have sent data and not yet disconnected have an
// entry, and abort drops them without flushing pending writes.
void LocalHttpServer::stop()
{
    server_->close();
    for (QTcpSocket* socket : buffers_.keys())
        socket->abort();
    buffers_.clear();
}

quint16 LocalHttpServer::port() const
{
    return server_->serverPort();
}

QString LocalHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// A route is identified by method plus the anchored pattern text, so repeating the pair appends to
// its queue: enqueue("GET", "/a", A) then enqueue("GET", "/a", B) answers A, then B from then on.
void LocalHttpServer::enqueue(const QByteArray& method, const QString& pathPattern, const Answer& answer)
{
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(pathPattern));
    for (Route& route : routes_) {
        if (route.method == method && route.path.pattern() == pattern.pattern()) {
            route.answers.push_back(answer);
            return;
        }
    }
    routes_.push_back(Route{method, pattern, {answer}});
}

void LocalHttpServer::clearRoutes()
{
    routes_.clear();
}

// The pattern is anchored and matched against the path only, so "/x" matches neither "/x/y" nor
// the query.
std::vector<LocalHttpServer::Request> LocalHttpServer::requestsTo(const QString& pathPattern) const
{
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(pathPattern));
    std::vector<Request> out;
    for (const Request& request : requests_)
        if (pattern.match(request.path).hasMatch())
            out.push_back(request);
    return out;
}

// requests_ is not cleared by stop or clearRoutes, so n counts every request since the server was
// made.
bool LocalHttpServer::waitForRequests(size_t n, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (requests_.size() < n && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return requests_.size() >= n;
}

// The loop handles several requests arriving in one read (pipelining), parsing them one after
// another from the same buffer.
void LocalHttpServer::onReadyRead(QTcpSocket* socket)
{
    buffers_[socket] += socket->readAll();
    for (;;) {
        // Answering may drop the connection, which forgets its buffer.
        const auto it = buffers_.find(socket);
        if (it == buffers_.end())
            return;
        QByteArray& buffer = *it;
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        // Headers are not complete yet; the bytes stay buffered for the next readyRead.
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // A request line without method and target aborts the connection without recording
        // anything.
        if (requestLine.size() < 2) {
            socket->abort();
            return;
        }
        Request request;
        request.method = requestLine[0];
        const QByteArray target = requestLine[1];
        const qsizetype question = target.indexOf('?');
        request.path = QString::fromLatin1(question < 0 ? target : target.left(question));
        request.query = question < 0 ? QString() : QString::fromLatin1(target.mid(question + 1));
        // Lines split on '\n' keep their '\r', which trimmed() removes; lines without a name
        // before a colon are skipped, and a repeated header keeps its last value.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // No Content-Length means an empty body; with headerEnd 40 and length 10, parsing waits
        // until the buffer holds 54 bytes.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        // Dropping the consumed bytes leaves the next pipelined request at the start of the
        // buffer.
        buffer.remove(0, headerEnd + 4 + length);
        request.atMs = clock_.elapsed();
        requests_.push_back(request);
        respond(socket, request);
    }
}

void LocalHttpServer::respond(QTcpSocket* socket, const Request& request)
{
    // Used when no route matches.
    Answer answer{404, QByteArray(R"({"error":"no route"})")};
    for (Route& route : routes_) {
        // Routes are tried in the order they were added; the first match wins.
        if (route.method != request.method || !route.path.match(request.path).hasMatch())
            continue;
        answer = route.answers.front();
        if (route.answers.size() > 1)
            route.answers.pop_front();
        break;
    }
    // With a delay the socket may be deleted before the timer fires, so the QPointer is checked
    // first; the answer is copied, so later enqueue or clearRoutes calls do not change it.
    QPointer<QTcpSocket> target(socket);
    auto send = [target, answer] {
        if (!target)
            return;
        if (answer.dropConnection) {
            target->abort();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
        out += "Content-Type: " + answer.contentType + "\r\n";
        if (answer.closeDelimited) {
            out += "Connection: close\r\n\r\n";
        } else {
            out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
            out += "Connection: keep-alive\r\n\r\n";
        }
        out += answer.body;
        target->write(out);
        // disconnectFromHost, unlike abort, sends the pending bytes before closing, which is what
        // ends a close-delimited body.
        if (answer.closeDelimited)
            target->disconnectFromHost();
    };
    // The timer is parented to this server, so it does not fire after the server is destroyed.
    if (answer.delayMs > 0)
        QTimer::singleShot(answer.delayMs, this, send);
    else
        send();
}
