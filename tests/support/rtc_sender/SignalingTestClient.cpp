/*
 * Drives the viewer side of the WebSocket signalling against a local sender. Once the socket
 * connects it asks for an offer, and each offer message starts a chain of engine callbacks: set
 * the remote description, create an answer, rewrite the Opus line, set the local description, add
 * the offer's candidates and send the answer. Every callback hops to the main thread through
 * onMain and checks a QPointer first, so results reach the public recording fields only while the
 * client still exists. Delegate methods count calls at once on the calling thread, record states,
 * streams and candidates on the main thread, and send each generated candidate to the server
 * tagged with the current offer id.
 */
#include "SignalingTestClient.h"

#include "diagnostics/MainThread.h"
#include "platform/rtc/RTCConfiguration.h"
#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RTCPeerConnection.h"
#include "platform/rtc/RTCPeerConnectionFactory.h"
#include "platform/rtc/RTCStateNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

// The rewrite in handleText replaces exactly this text, so an answer whose Opus fmtp line has
// another payload type or other parameters is set and sent unchanged.
const QString SignalingTestClient::kOpusLine = QStringLiteral("a=fmtp:110 minptime=10;useinbandfec=1");
const QString SignalingTestClient::kOpusStereoLine =
    QStringLiteral("a=fmtp:110 sprop-stereo=1;stereo=1;minptime=10;useinbandfec=1;maxaveragebitrate=510000");

SignalingTestClient::SignalingTestClient(RTCPeerConnectionFactory& factory, const RTCConfiguration& configuration)
{
    peerConnection_ = factory.peerConnectionWithConfiguration(configuration, {}, this);
    // Tied to the connected signal, so every successful open of the socket asks for an offer with
    // no further call.
    connect(&socket_, &QWebSocket::connected, this, &SignalingTestClient::requestOffer);
    connect(&socket_, &QWebSocket::textMessageReceived, this, &SignalingTestClient::handleText);
}

SignalingTestClient::~SignalingTestClient()
{
    // The delegate is cleared before close(), so closing cannot reach this object through the
    // delegate while it is being destroyed.
    if (peerConnection_) {
        peerConnection_->setDelegate(nullptr);
        peerConnection_->close();
    }
}

void SignalingTestClient::connectTo(const QUrl& url)
{
    socket_.open(url);
}

void SignalingTestClient::requestOffer()
{
    // Sent as a binary frame; the sender accepts request_offer as binary or text.
    socket_.sendBinaryMessage(QByteArrayLiteral("{\"command\":\"request_offer\"}"));
}

void SignalingTestClient::onMain(std::function<void()> fn)
{
    postToMain(this, std::move(fn));
}

void SignalingTestClient::sendJson(const QJsonObject& object)
{
    // Compact JSON in a binary frame, the form the sender takes for answer and candidate messages.
    socket_.sendBinaryMessage(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void SignalingTestClient::handleText(const QString& text)
{
    // Text that is not JSON gives an empty object, so it falls out at the command check along with
    // every non-offer message and any message arriving after the peer connection is gone.
    const QJsonObject offer = QJsonDocument::fromJson(text.toUtf8()).object();
    if (offer.value(QStringLiteral("command")).toString() != QLatin1String("offer") || !peerConnection_)
        return;
    // Overwritten at once, so anything sent later, including candidates from an earlier offer's
    // chain, carries the id of the newest offer.
    offerId_ = offer.value(QStringLiteral("id")).toInt();
    const QJsonArray candidates = offer.value(QStringLiteral("candidates")).toArray();
    // Only the nested sdp.sdp text is read; the offer's own type field is ignored and the
    // description is always built as an offer.
    const RTCSessionDescription remote(RTCSdpType::Offer, offer.value(QStringLiteral("sdp")).toObject().value(QStringLiteral("sdp")).toString());
    QPointer<SignalingTestClient> self(this);
    // Each stage captures self to check the object is still alive and pc, a copy of the shared
    // pointer, so the peer connection stays alive until the chain ends.
    auto pc = peerConnection_;
    pc->setRemoteDescription(remote, [this, self, pc, candidates](const std::optional<RTCError>& error) {
        onMain([this, self, pc, candidates, error] {
            if (!self)
                return;
            if (error) {
                errors.append(QStringLiteral("remote: ") + error->description);
                return;
            }
            RTCMediaConstraints constraints;
            // Asks the engine to receive both audio and video in the answer.
            constraints.mandatory.insert(kRTCMediaConstraintsOfferToReceiveAudio, kRTCMediaConstraintsValueTrue);
            constraints.mandatory.insert(kRTCMediaConstraintsOfferToReceiveVideo, kRTCMediaConstraintsValueTrue);
            pc->answerForConstraints(constraints, [this, self, pc, candidates](const auto& answer, const auto& answerError) {
                onMain([this, self, pc, candidates, answer, answerError] {
                    if (!self)
                        return;
                    if (answerError || !answer) {
                        errors.append(QStringLiteral("answer: ") + (answerError ? answerError->description : QString()));
                        return;
                    }
                    // createdAnswer keeps the engine's text; in rewritten, "a=fmtp:110
                    // minptime=10;useinbandfec=1" becomes the stereo line with
                    // maxaveragebitrate=510000, and that version is set locally and sent.
                    createdAnswer = answer->sdp;
                    QString rewritten = answer->sdp;
                    rewritten.replace(kOpusLine, kOpusStereoLine);
                    const RTCSessionDescription local(answer->type, rewritten);
                    pc->setLocalDescription(local, [this, self, pc, candidates, rewritten](const std::optional<RTCError>& localError) {
                        onMain([this, self, pc, candidates, rewritten, localError] {
                            if (!self)
                                return;
                            if (localError) {
                                errors.append(QStringLiteral("local: ") + localError->description);
                                return;
                            }
                            // Offer candidates are added only after the local description
                            // succeeded; sdpMid is passed as nullopt, so only sdpMLineIndex places
                            // each one, and a missing index reads as 0.
                            for (const QJsonValue& value : candidates) {
                                const QJsonObject c = value.toObject();
                                pc->addIceCandidate(RTCIceCandidate(c.value(QStringLiteral("candidate")).toString(),
                                                                    c.value(QStringLiteral("sdpMLineIndex")).toInt(), std::nullopt),
                                                    [this, self](const std::optional<RTCError>& addError) {
                                                        // A failed candidate is only recorded as an error
                                                        // and does not hold back the answer.
                                                        if (addError)
                                                            onMain([this, self, addError] {
                                                                if (self)
                                                                    errors.append(QStringLiteral("candidate: ") + addError->description);
                                                            });
                                                    });
                            }
                            // The answer is sent once the candidates are queued, without waiting
                            // for them to be added.
                            QJsonObject sdp;
                            sdp.insert(QStringLiteral("sdp"), rewritten);
                            sdp.insert(QStringLiteral("type"), QStringLiteral("answer"));
                            QJsonObject message;
                            message.insert(QStringLiteral("id"), offerId_);
                            message.insert(QStringLiteral("command"), QStringLiteral("answer"));
                            message.insert(QStringLiteral("sdp"), sdp);
                            sendJson(message);
                            sentAnswer = rewritten;
                            answerSent = true;
                            // Counts completed chains; requestOffer on the open socket leads to a
                            // second answer.
                            ++answersSent;
                        });
                    });
                });
            });
        });
    });
}

void SignalingTestClient::peerConnectionDidChangeSignalingState(const std::shared_ptr<RTCPeerConnection>&, RTCSignalingState state)
{
    // Incremented on the calling thread before the hop, so a test can see that a callback happened
    // before the main thread records it.
    ++delegateCalls;
    QPointer<SignalingTestClient> self(this);
    onMain([this, self, state] {
        if (self)
            signalingStates.append(QString::number(int(state)));
    });
}

void SignalingTestClient::peerConnectionDidAddStream(const std::shared_ptr<RTCPeerConnection>&, const std::shared_ptr<RTCMediaStream>& stream)
{
    ++delegateCalls;
    // Audio tracks are counted here on the calling thread; only the count of the first stream
    // added is kept.
    const int audioTracks = int(stream->audioTracks().size());
    QPointer<SignalingTestClient> self(this);
    onMain([this, self, stream, audioTracks] {
        if (!self)
            return;
        if (addedStreams.empty())
            addedStreamAudioTracks = audioTracks;
        addedStreams.push_back(stream);
    });
}

void SignalingTestClient::peerConnectionDidRemoveStream(const std::shared_ptr<RTCPeerConnection>&, const std::shared_ptr<RTCMediaStream>& stream)
{
    ++delegateCalls;
    QPointer<SignalingTestClient> self(this);
    onMain([this, self, stream] {
        if (self)
            removedStreams.push_back(stream);
    });
}

void SignalingTestClient::peerConnectionDidChangeIceConnectionState(const std::shared_ptr<RTCPeerConnection>&, RTCIceConnectionState state)
{
    ++delegateCalls;
    QPointer<SignalingTestClient> self(this);
    onMain([this, self, state] {
        if (self)
            iceStates.append(iceConnectionStateName(state));
    });
}

void SignalingTestClient::peerConnectionDidChangeConnectionState(const std::shared_ptr<RTCPeerConnection>&, RTCPeerConnectionState state)
{
    ++delegateCalls;
    QPointer<SignalingTestClient> self(this);
    onMain([this, self, state] {
        if (self)
            connectionStates.append(peerConnectionStateName(state));
    });
}

void SignalingTestClient::peerConnectionDidGenerateIceCandidate(const std::shared_ptr<RTCPeerConnection>&, const RTCIceCandidate& candidate)
{
    ++delegateCalls;
    QPointer<SignalingTestClient> self(this);
    onMain([this, self, candidate] {
        if (!self)
            return;
        // Each candidate goes out in its own message with a one-entry array, with sdpMid only when
        // the engine gave one, and with offerId_ as it stands when the main thread runs this.
        generatedCandidates.push_back(candidate);
        QJsonObject entry;
        entry.insert(QStringLiteral("sdpMLineIndex"), candidate.sdpMLineIndex);
        if (candidate.sdpMid)
            entry.insert(QStringLiteral("sdpMid"), *candidate.sdpMid);
        entry.insert(QStringLiteral("candidate"), candidate.sdp);
        QJsonObject message;
        message.insert(QStringLiteral("id"), offerId_);
        message.insert(QStringLiteral("command"), QStringLiteral("candidate"));
        message.insert(QStringLiteral("candidates"), QJsonArray{entry});
        sendJson(message);
    });
}
