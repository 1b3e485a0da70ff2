/*
 * Serves a WebSocket signalling endpoint, and each connected client gets its own
 * RtcSenderPipeline. Clients send JSON commands in text or binary frames: request_offer, answer
 * and candidate. Answers and remote candidate lines are also recorded for tests to read. Each
 * offer goes back as one JSON message with the SDP, the gathered candidates and an id taken from a
 * counter shared by all clients. Pipeline state changes and failures are passed on as this
 * object's own signals.
 */
#include "RtcTestSender.h"

#include "RtcSenderPipeline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>

RtcTestSender::RtcTestSender(RtcSenderOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , server_(new QWebSocketServer(QStringLiteral("rtc-test-sender"), QWebSocketServer::NonSecureMode, this))
{
    connect(server_, &QWebSocketServer::newConnection, this, &RtcTestSender::acceptConnection);
}

RtcTestSender::~RtcTestSender()
{
    // Deletes every pipeline and closes every socket before the members are destroyed.
    closeAll();
}

bool RtcTestSender::listen(const QHostAddress& address, quint16 port)
{
    if (!server_->listen(address, port)) {
        errorString_ = server_->errorString();
        return false;
    }
    return true;
}

quint16 RtcTestSender::port() const
{
    return server_->serverPort();
}

QUrl RtcTestSender::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    // Built from the bound address and the actual port, so after listening on port 0 the URL
    // carries the port the system chose.
    url.setHost(server_->serverAddress().toString());
    url.setPort(server_->serverPort());
    url.setPath(QStringLiteral("/"));
    return url;
}

QString RtcTestSender::connectionState() const
{
    return connectionState_;
}

void RtcTestSender::closeAll()
{
    std::vector<Client> clients;
    // Swapping the list out first means dropClient and handleMessage find no entry for these
    // sockets while they are torn down.
    clients.swap(clients_);
    for (Client& client : clients) {
        delete client.pipeline;
        client.socket->disconnect(this);
        // close performs the WebSocket closing handshake; abortAll below drops the connection at
        // once instead.
        client.socket->close();
        // Deleted later, so a socket that is in the middle of emitting a signal is not destroyed
        // under it.
        client.socket->deleteLater();
    }
}

void RtcTestSender::abortAll()
{
    std::vector<Client> clients;
    clients.swap(clients_);
    for (Client& client : clients) {
        delete client.pipeline;
        client.socket->disconnect(this);
        client.socket->abort();
        client.socket->deleteLater();
    }
}

void RtcTestSender::stopListening()
{
    server_->close();
}

void RtcTestSender::acceptConnection()
{
    // Takes every pending connection on each signal; a client gets a pipeline only when it sends
    // request_offer.
    while (QWebSocket* socket = server_->nextPendingConnection()) {
        clients_.push_back(Client{socket});
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { handleMessage(socket, text.toUtf8()); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray& data) { handleMessage(socket, data); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { dropClient(socket); });
    }
}

RtcTestSender::Client* RtcTestSender::clientFor(QWebSocket* socket)
{
    const auto it = std::find_if(clients_.begin(), clients_.end(), [socket](const Client& c) { return c.socket == socket; });
    return it == clients_.end() ? nullptr : &*it;
}

void RtcTestSender::dropClient(QWebSocket* socket)
{
    const auto it = std::find_if(clients_.begin(), clients_.end(), [socket](const Client& c) { return c.socket == socket; });
    if (it == clients_.end())
        return;
    // Deleting the pipeline stops its GStreamer pipeline. The socket is deleted later because this
    // runs from its own disconnected signal.
    delete it->pipeline;
    clients_.erase(it);
    socket->deleteLater();
}

void RtcTestSender::handleMessage(QWebSocket* socket, const QByteArray& message)
{
    Client* client = clientFor(socket);
    if (!client)
        return;
    // A message that is not a JSON object yields an empty object and an empty command, which
    // matches no branch and is ignored.
    const QJsonObject object = QJsonDocument::fromJson(message).object();
    const QString command = object.value(QStringLiteral("command")).toString();
    if (command == QLatin1String("request_offer")) {
        startOffer(*client);
    } else if (command == QLatin1String("answer")) {
        // The answer SDP is nested as {"sdp": {"sdp": text}}. A missing field gives an empty
        // string, which applyAnswer rejects through failed.
        const QString sdp = object.value(QStringLiteral("sdp")).toObject().value(QStringLiteral("sdp")).toString();
        answers_.append(sdp);
        if (client->pipeline)
            client->pipeline->applyAnswer(sdp);
        // Recorded and signalled even when the client has no pipeline yet.
        Q_EMIT answerReceived(sdp);
    } else if (command == QLatin1String("candidate")) {
        // Every line is recorded, even one the pipeline then filters out; a missing sdpMLineIndex
        // becomes -1, which the pipeline ignores.
        for (const QJsonValue& value : object.value(QStringLiteral("candidates")).toArray()) {
            const QJsonObject candidate = value.toObject();
            const QString line = candidate.value(QStringLiteral("candidate")).toString();
            remoteCandidates_.append(line);
            if (client->pipeline)
                client->pipeline->addRemoteCandidate(line, candidate.value(QStringLiteral("sdpMLineIndex")).toInt(-1));
        }
    }
}

void RtcTestSender::startOffer(Client& client)
{
    // With renegotiation on and a pipeline present, the same peer offers again under a new id
    // instead of being rebuilt.
    if (renegotiateOnRequest_ && client.pipeline) {
        client.offerId = nextOfferId_++;
        client.pipeline->renegotiate();
        return;
    }
    // Otherwise any old pipeline is discarded, and a fresh peer with new ICE credentials and
    // certificate takes its place.
    delete client.pipeline;
    client.pipeline = new RtcSenderPipeline(options_, this);
    client.offerId = nextOfferId_++;
    // The lambda captures the socket rather than the Client reference, because clients_ can
    // reallocate or lose this entry before the offer is ready. clientFor finds the entry again, or
    // the offer is dropped.
    QWebSocket* socket = client.socket;
    connect(client.pipeline, &RtcSenderPipeline::offerReady, this,
            [this, socket](const QString& sdp, const QJsonArray& candidates) {
                const Client* owner = clientFor(socket);
                if (!owner)
                    return;
                // Read when the offer is sent, so after a renegotiation the message carries the
                // newest id.
                const int offerId = owner->offerId;
                QJsonObject description;
                description.insert(QStringLiteral("type"), QStringLiteral("offer"));
                description.insert(QStringLiteral("sdp"), sdp);
                QJsonObject offer;
                offer.insert(QStringLiteral("command"), QStringLiteral("offer"));
                offer.insert(QStringLiteral("id"), offerId);
                offer.insert(QStringLiteral("peer_id"), 1);
                offer.insert(QStringLiteral("code"), 0);
                offer.insert(QStringLiteral("sdp"), description);
                offer.insert(QStringLiteral("candidates"), candidates);
                socket->sendTextMessage(QString::fromUtf8(QJsonDocument(offer).toJson(QJsonDocument::Compact)));
                ++offersSent_;
                Q_EMIT offerSent(offerId);
            });
    connect(client.pipeline, &RtcSenderPipeline::connectionStateChanged, this, [this](const QString& state) {
        connectionState_ = state;
        Q_EMIT connectionStateChanged(state);
    });
    // All connections are made before start, so a failure that build emits synchronously still
    // reaches this object's failed signal.
    connect(client.pipeline, &RtcSenderPipeline::failed, this, &RtcTestSender::failed);
    client.pipeline->start();
}
