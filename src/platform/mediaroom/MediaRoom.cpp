/*
 * Runs one participant's session with the room server. connect() builds the signal URL, opens the
 * WebSocket and arms the join timer. The join response creates the subscriber peer connection,
 * arms the transport timer and starts pings, and the subscriber's Connected state completes the
 * attempt. Every error goes through fail(), which closes everything, ends waiting name requests,
 * and reports either to the waiting connect completions or to the delegate, depending on the state
 * before. All completions are queued through completeLater(), and name changes wait as
 * NameRequests by id until a participant update, a refusal, a time-out or the end of the
 * connection settles them.
 */
#include "platform/mediaroom/MediaRoom.h"

#include "platform/mediaroom/MediaRoomSignal.h"
#include "platform/mediaroom/MediaRoomSubscriber.h"
#include "platform/mediaroom/MediaRoomUrl.h"
#include "platform/rtc/RTCPeerConnectionFactory.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace {

using Kind = MediaRoomError::Kind;

// The longest wait for the server to close the WebSocket after we asked it to.
constexpr int kSocketCloseWaitMs = 2000;

// Negative seconds become 0, and the rest are rounded to whole milliseconds: 2.5 gives 2500,
// 0.0004 gives 0.
int milliseconds(double seconds)
{
    return static_cast<int>(std::lround(std::max(0.0, seconds) * 1000.0));
}

int64_t nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Three significant digits: 10.0 prints as "10 s", 2.5 as "2.5 s".
QString seconds(double value)
{
    return QString::number(value, 'g', 3) + QStringLiteral(" s");
}

} // namespace

void MediaRoomLocalParticipant::setName(const QString& name, MediaRoomCompletion completion)
{
    room_.sendParticipantName(name, std::move(completion));
}

std::shared_ptr<MediaRoom> MediaRoom::create(std::weak_ptr<MediaRoomDelegate> delegate)
{
    // The constructor is private, so make_shared cannot reach it and new is used directly.
    return std::shared_ptr<MediaRoom>(new MediaRoom(std::move(delegate)));
}

MediaRoom::MediaRoom(std::weak_ptr<MediaRoomDelegate> delegate)
    : delegate_(std::move(delegate))
    , localParticipant_(*this)
    , joinTimer_(new QTimer(this))
    , transportTimer_(new QTimer(this))
    , pingTimer_(new QTimer(this))
{
    // The join and transport timers fire once per attempt; the ping timer repeats until
    // closeEverything() stops it.
    joinTimer_->setSingleShot(true);
    transportTimer_->setSingleShot(true);
    QObject::connect(joinTimer_, &QTimer::timeout, this, [this] {
        fail({Kind::timeout, QStringLiteral("the room server did not answer the join within ") + seconds(options_.socketConnectTimeout)});
    });
    QObject::connect(transportTimer_, &QTimer::timeout, this, [this] {
        fail({Kind::timeout, QStringLiteral("the subscriber transport did not connect within ")
                                 + seconds(options_.primaryTransportConnectTimeout)});
    });
    QObject::connect(pingTimer_, &QTimer::timeout, this, &MediaRoom::pingTick);
}

MediaRoom::~MediaRoom()
{
    // Makes closeEverything() delete the subscriber at once rather than later. The waiting
    // completions are cleared first, so a released room drops them instead of running them.
    destroying_ = true;
    pendingConnect_.clear();
    nameRequests_.clear();
    // The leave message is sent only if the room had joined.
    if (socket_)
        closeEverything(joined_, {});
}

void MediaRoom::completeLater(MediaRoomCompletion completion, std::optional<MediaRoomError> error)
{
    if (!completion)
        return;
    // Queued with no context object, so it runs on the next event loop pass even after the room is
    // gone.
    QTimer::singleShot(0, [completion = std::move(completion), error = std::move(error)] { completion(error); });
}

QString MediaRoom::redacted(QString text) const
{
    // The token goes into the signal URL, so error texts may carry it raw or percent-encoded; an
    // empty token is skipped because an empty pattern would match between characters.
    if (!token_.isEmpty()) {
        text.replace(token_, QStringLiteral("<token>"));
        text.replace(QString::fromLatin1(QUrl::toPercentEncoding(token_)), QStringLiteral("<token>"));
    }
    return text;
}

void MediaRoom::setState(MediaRoomConnectionState state)
{
    // An unchanged state does not reach the delegate.
    if (state == state_)
        return;
    state_ = state;
    if (const auto delegate = delegate_.lock())
        delegate->roomDidChangeConnectionState(*this, state);
}

void MediaRoom::connect(const QUrl& url, const QString& token, const MediaRoomConnectOptions& options,
                        MediaRoomCompletion completion)
{
    if (state_ == MediaRoomConnectionState::connected) {
        completeLater(std::move(completion), std::nullopt);
        return;
    }
    // A second call during an attempt only joins the queue of waiting completions; its url, token
    // and options are ignored.
    if (state_ == MediaRoomConnectionState::connecting) {
        pendingConnect_.push_back(std::move(completion));
        return;
    }
    QString problem;
    const std::optional<QUrl> signalUrl =
        MediaRoomUrl::signalUrl(url, token, options.autoSubscribe, options.protocolVersion, &problem);
    if (!signalUrl) {
        completeLater(std::move(completion), MediaRoomError{Kind::invalidUrl, problem});
        return;
    }

    // Options and token are stored only once the URL is known to be valid, so a rejected call
    // leaves the previous values untouched.
    options_ = options;
    token_ = token;
    joined_ = false;
    offerId_ = 0;
    pendingConnect_.push_back(std::move(completion));
    // Set before the socket opens, so any socket error arriving from here on makes fail() complete
    // the waiting attempts.
    setState(MediaRoomConnectionState::connecting);

    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    QObject::connect(socket_, &QWebSocket::binaryMessageReceived, this, &MediaRoom::handleMessage);
    // The protocol is binary only, so any text message ends the session.
    QObject::connect(socket_, &QWebSocket::textMessageReceived, this, [this] {
        fail({Kind::badMessage, QStringLiteral("the room server sent a text message")});
    });
    QObject::connect(socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this] {
        fail({Kind::signalConnection, QStringLiteral("the signalling connection to the room server failed: ") + socket_->errorString()});
    });
    // closeEverything() detaches all of these handlers from the socket, so after the first failure
    // neither a later error nor the close reaches fail() again.
    QObject::connect(socket_, &QWebSocket::disconnected, this, [this] {
        QString reason = socket_->closeReason();
        if (reason.isEmpty())
            reason = QStringLiteral("code %1").arg(int(socket_->closeCode()));
        fail({Kind::signalConnection, QStringLiteral("the room server closed the signalling connection: ") + reason});
    });
    // One time-out covers both the opening of the socket and the arrival of the join response.
    joinTimer_->start(milliseconds(options_.socketConnectTimeout));
    socket_->open(*signalUrl);
}

void MediaRoom::handleMessage(const QByteArray& bytes)
{
    const std::optional<MediaRoomSignal::Response> response = MediaRoomSignal::decodeResponse(bytes);
    if (!response) {
        fail({Kind::badMessage, QStringLiteral("the room server sent a message that does not decode")});
        return;
    }
    handleResponse(*response);
}

void MediaRoom::handleResponse(const MediaRoomSignal::Response& response)
{
    using ResponseKind = MediaRoomSignal::Response::Kind;
    switch (response.kind) {
    case ResponseKind::join:
        // A repeated join response is ignored.
        if (!joined_)
            joined(response.join);
        break;
    case ResponseKind::offer:
        // An offer that arrives before the subscriber exists is dropped; the id is kept so that
        // the answer names the offer it answers.
        if (subscriber_) {
            offerId_ = response.offer.id;
            subscriber_->applyOffer(response.offer.sdp);
        }
        break;
    case ResponseKind::trickle:
        // Nothing is published, so only the subscriber's candidates matter. The last one of a
        // gathering may come without a candidate.
        if (subscriber_ && response.trickle.target == MediaRoomSignal::Target::subscriber
            && !subscriber_->addRemoteCandidate(response.trickle.candidateInit) && !response.trickle.final)
            fail({Kind::badMessage, QStringLiteral("a candidate from the room server does not decode")});
        break;
    case ResponseKind::participantUpdate:
        for (const MediaRoomSignal::Participant& participant : response.participants) {
            // Only the update for the local participant's sid renames it and settles the name
            // requests waiting for that name.
            if (participant.sid == localParticipant_.sid_) {
                localParticipant_.name_ = participant.name;
                nameConfirmed(participant.name);
            }
        }
        break;
    case ResponseKind::leave:
        fail({Kind::left, QStringLiteral("the room server ended the session (reason %1)").arg(response.leave.reason)});
        break;
    case ResponseKind::pong:
        lastPongMs_ = nowMs();
        break;
    case ResponseKind::pongResp:
        lastPongMs_ = nowMs();
        // Round trip = now minus the echoed ping time: a ping at 1000 ms answered at 1040 ms gives
        // 40; a clock that steps back is clamped to 0.
        rttMs_ = std::max<int64_t>(0, lastPongMs_ - response.pongResp.lastPingTimestamp);
        break;
    case ResponseKind::requestResponse:
        nameAnswered(response.requestResponse);
        break;
    case ResponseKind::other:
        break;
    }
}

void MediaRoom::joined(const MediaRoomSignal::JoinResponse& join)
{
    // Stopped first so the timer cannot fire during the setup below.
    joinTimer_->stop();
    joined_ = true;
    // The identity is stored even when the check below then fails the session.
    localParticipant_.sid_ = join.participant.sid;
    localParticipant_.identity_ = join.participant.identity;
    localParticipant_.name_ = join.participant.name;
    if (!join.subscriberPrimary) {
        fail({Kind::unsupported, QStringLiteral("the room server wants a publisher as the primary transport; this client only subscribes")});
        return;
    }

    RTCConfiguration configuration;
    // The server's ICE servers come first and the ones from the options are appended after them.
    for (const MediaRoomSignal::IceServer& server : join.iceServers)
        configuration.iceServers.emplace_back(server.urls, server.username, server.credential);
    configuration.iceServers.insert(configuration.iceServers.end(), options_.iceServers.begin(), options_.iceServers.end());
    configuration.iceTransportPolicy = options_.iceTransportPolicy;
    // Created on the first join and kept, so later connections of the same room reuse it.
    if (!factory_)
        factory_ = std::make_unique<RTCPeerConnectionFactory>(nullptr);
    MediaRoomSubscriber::Events events;
    events.answerReady = [this](const QString& sdp) {
        // offerId_ holds the most recent offer, so the answer always names the last offer applied.
        send(MediaRoomSignal::encodeAnswer({QStringLiteral("answer"), sdp, offerId_}));
    };
    events.localCandidate = [this](const QString& candidateInit) {
        send(MediaRoomSignal::encodeTrickle({candidateInit, MediaRoomSignal::Target::subscriber, false}));
    };
    events.connectionStateChanged = [this](RTCPeerConnectionState state) { subscriberStateChanged(state); };
    events.failed = [this](const QString& reason) { fail({Kind::transport, reason}); };
    QString problem;
    subscriber_ = MediaRoomSubscriber::create(*factory_, configuration, std::move(events), &problem);
    if (!subscriber_) {
        fail({Kind::transport, problem});
        return;
    }
    // Armed only once the subscriber exists; the join timer is already stopped at this point.
    transportTimer_->start(milliseconds(options_.primaryTransportConnectTimeout));

    pingTimeoutSeconds_ = join.pingTimeout;
    lastPongMs_ = nowMs();
    // lastPongMs_ is reset so the ping time-out counts from the join; a ping interval of 0 means
    // no pings are sent and no time-out is checked.
    if (join.pingInterval > 0)
        pingTimer_->start(join.pingInterval * 1000);
}

void MediaRoom::subscriberStateChanged(RTCPeerConnectionState state)
{
    switch (state) {
    case RTCPeerConnectionState::Connected:
        // Completes only the attempt: a later Connected after the transport recovers from
        // Disconnected changes nothing.
        if (state_ == MediaRoomConnectionState::connecting) {
            transportTimer_->stop();
            setState(MediaRoomConnectionState::connected);
            finishConnect(std::nullopt);
        }
        break;
    case RTCPeerConnectionState::Failed:
        fail({Kind::transport, QStringLiteral("the subscriber transport failed")});
        break;
    case RTCPeerConnectionState::Closed:
        fail({Kind::transport, QStringLiteral("the subscriber transport closed")});
        break;
    case RTCPeerConnectionState::New:
    case RTCPeerConnectionState::Connecting:
    case RTCPeerConnectionState::Disconnected: // may recover; a failure follows when it does not
        break;
    }
}

void MediaRoom::pingTick()
{
    const int64_t now = nowMs();
    // A ping timeout of 0 disables the check; with 15 s and the last pong 16000 ms ago, the
    // session fails instead of sending another ping.
    if (pingTimeoutSeconds_ > 0 && now - lastPongMs_ > int64_t(pingTimeoutSeconds_) * 1000) {
        fail({Kind::signalConnection, QStringLiteral("the room server stopped answering pings")});
        return;
    }
    // Each tick sends a plain ping and a ping request carrying the last measured round trip.
    send(MediaRoomSignal::encodePing(now));
    send(MediaRoomSignal::encodePingRequest({now, rttMs_}));
}

bool MediaRoom::send(const QByteArray& message)
{
    // False without a socket, on an invalid socket, or when fewer bytes were written than the
    // message holds.
    return socket_ && socket_->isValid() && socket_->sendBinaryMessage(message) == message.size();
}

void MediaRoom::sendParticipantName(const QString& name, MediaRoomCompletion completion)
{
    if (state_ != MediaRoomConnectionState::connected) {
        completeLater(std::move(completion), MediaRoomError{Kind::notConnected, QStringLiteral("the room is not connected")});
        return;
    }
    // The id is used up even when the send fails.
    const uint32_t requestId = nextRequestId_++;
    if (!send(MediaRoomSignal::encodeParticipantName(name, requestId))) {
        completeLater(std::move(completion),
                      MediaRoomError{Kind::signalConnection, QStringLiteral("the name could not be sent to the room server")});
        return;
    }
    // The server announces no update for a name the participant carries already.
    if (localParticipant_.name_ == name) {
        completeLater(std::move(completion), std::nullopt);
        return;
    }
    // The time-out timer has the room as context; when the request was already settled,
    // finishNameRequest() finds nothing and does nothing.
    nameRequests_.push_back({requestId, name, std::move(completion)});
    QTimer::singleShot(milliseconds(options_.socketConnectTimeout), this, [this, requestId] {
        finishNameRequest(requestId, MediaRoomError{Kind::timeout, QStringLiteral("the room server did not answer the name within ")
                                                                       + seconds(options_.socketConnectTimeout)});
    });
}

void MediaRoom::nameConfirmed(const QString& name)
{
    // Ids are collected first because finishNameRequest() erases from the vector being walked.
    std::vector<uint32_t> confirmed;
    for (const NameRequest& request : nameRequests_)
        if (request.name == name)
            confirmed.push_back(request.requestId);
    for (const uint32_t requestId : confirmed)
        finishNameRequest(requestId, std::nullopt);
}

void MediaRoom::nameAnswered(const MediaRoomSignal::RequestResult& result)
{
    // An OK is followed by the participant update, which completes the request.
    if (result.reason == 0)
        return;
    QString message = QStringLiteral("the room server refused the name (reason %1)").arg(result.reason);
    if (!result.message.isEmpty())
        message += QStringLiteral(": ") + result.message;
    finishNameRequest(result.requestId, MediaRoomError{Kind::refused, message});
}

void MediaRoom::finishNameRequest(uint32_t requestId, const std::optional<MediaRoomError>& error)
{
    const auto request = std::find_if(nameRequests_.begin(), nameRequests_.end(),
                                      [requestId](const NameRequest& r) { return r.requestId == requestId; });
    if (request == nameRequests_.end())
        return;
    // Moved out before erase() invalidates the iterator.
    MediaRoomCompletion completion = std::move(request->completion);
    nameRequests_.erase(request);
    completeLater(std::move(completion), error);
}

void MediaRoom::endNameRequests(const MediaRoomError& error)
{
    // Exchanged out first, so nameRequests_ is already empty while the completions are queued.
    for (NameRequest& request : std::exchange(nameRequests_, {}))
        completeLater(std::move(request.completion), error);
}

void MediaRoom::fail(MediaRoomError error)
{
    const MediaRoomConnectionState before = state_;
    // fail() does nothing on a disconnected room, so late timers or events after the close have no
    // effect.
    if (before == MediaRoomConnectionState::disconnected)
        return;
    // Redacted before closeEverything(), which clears token_ and would leave nothing to redact
    // against.
    error.message = redacted(error.message);
    closeEverything(joined_, {});
    endNameRequests(error);
    setState(MediaRoomConnectionState::disconnected);
    // A failing attempt reaches only the waiting connect completions; the delegate hears of a
    // failure only after the room was connected.
    if (before == MediaRoomConnectionState::connecting) {
        finishConnect(error);
    } else if (const auto delegate = delegate_.lock()) {
        delegate->roomDidDisconnect(*this, error);
    }
}

void MediaRoom::disconnect(MediaRoomCompletion completion)
{
    const MediaRoomConnectionState before = state_;
    if (before == MediaRoomConnectionState::disconnected) {
        completeLater(std::move(completion), std::nullopt);
        return;
    }
    // The caller's completion is handed to closeEverything() so that it runs only once the
    // WebSocket has closed or the wait has run out.
    closeEverything(joined_, std::move(completion));
    endNameRequests({Kind::cancelled, QStringLiteral("the room was left before the server answered the name")});
    setState(MediaRoomConnectionState::disconnected);
    if (before == MediaRoomConnectionState::connecting) {
        finishConnect(MediaRoomError{Kind::cancelled, QStringLiteral("the connection was given up")});
    } else if (const auto delegate = delegate_.lock()) {
        delegate->roomDidDisconnect(*this, std::nullopt);
    }
}

void MediaRoom::closeEverything(bool sendLeave, MediaRoomCompletion closed)
{
    joinTimer_->stop();
    transportTimer_->stop();
    pingTimer_->stop();
    if (subscriber_) {
        // Closed in both branches; only the deletion differs.
        subscriber_->close();
        // Otherwise this may run inside one of the subscriber's own events.
        if (destroying_)
            subscriber_.reset();
        else
            subscriber_.release()->deleteLater();
    }
    // socket_ is null from here on, so send() fails and a later fail() or destructor finds no
    // socket to close.
    QWebSocket* socket = std::exchange(socket_, nullptr);
    joined_ = false;
    token_.clear();
    if (!socket) {
        // Without a socket the completion is still queued, keeping every outcome asynchronous.
        completeLater(std::move(closed), std::nullopt);
        return;
    }
    socket->disconnect(this);
    // Leave goes out only for a joined session on a socket still open.
    if (sendLeave && socket->isValid()) {
        socket->sendBinaryMessage(MediaRoomSignal::encodeLeave(
            {false, int(MediaRoomSignal::DisconnectReason::clientInitiated), int(MediaRoomSignal::LeaveAction::disconnect)}));
    }
    // The socket closes on its own, so that the leave goes out even when the room is released now.
    socket->setParent(nullptr);
    // Shared between the close signal and the wait timer so that whichever comes first runs the
    // completion, and the exchange leaves nothing for the second.
    auto done = std::make_shared<MediaRoomCompletion>(std::move(closed));
    const auto finish = [socket, done] {
        if (*done)
            std::exchange(*done, {})(std::nullopt);
        socket->deleteLater();
    };
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        // The socket is the context of every timer and handler here, so they stop with the socket
        // once it is deleted.
        QTimer::singleShot(0, socket, finish);
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, finish);
    QTimer::singleShot(kSocketCloseWaitMs, socket, finish);
    // Closed only after the handlers are connected, so its disconnected signal cannot be missed.
    socket->close(QWebSocketProtocol::CloseCodeNormal);
}

// The exchange leaves pendingConnect_ empty for the next attempt before any completion is queued.
void MediaRoom::finishConnect(const std::optional<MediaRoomError>& error)
{
    // Queued: a completion may release the room or connect it again.
    for (MediaRoomCompletion& completion : std::exchange(pendingConnect_, {}))
        completeLater(std::move(completion), error);
}
