/*
 * Runs the subscriber side of a media room's WebRTC negotiation. The server's offer goes into
 * applyOffer, which sets it as the remote description; offerApplied then creates and sets the
 * answer, and events_.answerReady hands its SDP back for sending. Server ICE candidates that
 * arrive before the remote description is set wait in pendingCandidates_ and are added once it is.
 * Peer-connection completions and delegate events are reposted through onMain, which drops them
 * once closed_ is set, and offer completions carry offerGeneration_ so that a newer offer voids
 * older ones.
 */
#include "platform/mediaroom/MediaRoomSubscriber.h"

#include "platform/rtc/RTCPeerConnection.h"
#include "platform/rtc/RTCPeerConnectionFactory.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

MediaRoomSubscriber::MediaRoomSubscriber(Events events)
    : events_(std::move(events))
{
}

// The subscriber is the peer connection's delegate, so it is built first and passed as
// subscriber.get(). If the factory returns null, the half-made object is destroyed, and the reason
// is written only when error is non-null.
std::unique_ptr<MediaRoomSubscriber> MediaRoomSubscriber::create(RTCPeerConnectionFactory& factory,
                                                                 const RTCConfiguration& configuration, Events events,
                                                                 QString* error)
{
    std::unique_ptr<MediaRoomSubscriber> subscriber(new MediaRoomSubscriber(std::move(events)));
    subscriber->peerConnection_ = factory.peerConnectionWithConfiguration(configuration, {}, subscriber.get());
    if (!subscriber->peerConnection_) {
        if (error)
            *error = QStringLiteral("the subscriber peer connection could not be made");
        return nullptr;
    }
    return subscriber;
}

MediaRoomSubscriber::~MediaRoomSubscriber()
{
    close();
}

void MediaRoomSubscriber::close()
{
    // closed_ is set before the peer connection closes, so any work already queued through onMain
    // sees it and does nothing.
    closed_ = true;
    // After close() returns no event or completion of the peer connection runs any more.
    if (peerConnection_)
        peerConnection_->close();
}

// Posts work as a queued call on this object, so it runs later on the object's thread even when
// called from there. The closed_ check is made when the work runs, not when it is posted.
void MediaRoomSubscriber::onMain(std::function<void(MediaRoomSubscriber&)> work)
{
    QMetaObject::invokeMethod(
        this,
        [this, work = std::move(work)] {
            if (!closed_)
                work(*this);
        },
        Qt::QueuedConnection);
}

void MediaRoomSubscriber::fail(const QString& reason)
{
    if (events_.failed)
        events_.failed(reason);
}

void MediaRoomSubscriber::applyOffer(const QString& sdp)
{
    if (closed_)
        return;
    // Bumping the generation makes completions of any earlier offer return early, and clearing
    // remoteDescriptionSet_ makes new candidates wait for this offer. Example: if offers A
    // (generation 1) and B (generation 2) come in quick succession, A's completion sees 2 and is
    // dropped.
    const uint64_t generation = ++offerGeneration_;
    remoteDescriptionSet_ = false;
    peerConnection_->setRemoteDescription(
        RTCSessionDescription(RTCSdpType::Offer, sdp), [this, generation](const std::optional<RTCError>& error) {
            onMain([generation, error](MediaRoomSubscriber& self) {
                if (generation != self.offerGeneration_)
                    return;
                if (error)
                    self.fail(QStringLiteral("the server offer was not applied: ") + error->description);
                else
                    self.offerApplied(generation);
            });
        });
}

void MediaRoomSubscriber::offerApplied(uint64_t generation)
{
    // The flag is set before the queued candidates are flushed, and std::exchange empties
    // pendingCandidates_ so that each candidate is added once.
    remoteDescriptionSet_ = true;
    for (const RTCIceCandidate& candidate : std::exchange(pendingCandidates_, {}))
        peerConnection_->addIceCandidate(candidate, {});
    // Each nested completion hops back to the main thread and rechecks the generation, since a
    // newer offer may arrive between steps. The answer is reported only after setLocalDescription
    // succeeds.
    peerConnection_->answerForConstraints({}, [this, generation](const std::optional<RTCSessionDescription>& answer,
                                                                 const std::optional<RTCError>& error) {
        onMain([generation, answer, error](MediaRoomSubscriber& self) {
            if (generation != self.offerGeneration_)
                return;
            if (!answer) {
                self.fail(QStringLiteral("no answer to the server offer: ") + (error ? error->description : QString()));
                return;
            }
            self.peerConnection_->setLocalDescription(*answer, [&self, generation, answer](const std::optional<RTCError>& setError) {
                self.onMain([generation, answer, setError](MediaRoomSubscriber& me) {
                    if (generation != me.offerGeneration_)
                        return;
                    if (setError)
                        me.fail(QStringLiteral("the answer was not applied: ") + setError->description);
                    else if (me.events_.answerReady)
                        me.events_.answerReady(answer->sdp);
                });
            });
        });
    });
}

bool MediaRoomSubscriber::addRemoteCandidate(const QString& candidateInit)
{
    // Decoding comes first, so malformed JSON returns false even after close. A valid candidate
    // that arrives after close is dropped but still returns true.
    const std::optional<RTCIceCandidate> candidate = candidateFromInitJson(candidateInit);
    if (!candidate)
        return false;
    if (closed_)
        return true;
    if (!remoteDescriptionSet_)
        pendingCandidates_.push_back(*candidate);
    else
        peerConnection_->addIceCandidate(*candidate, {});
    return true;
}

void MediaRoomSubscriber::peerConnectionDidGenerateIceCandidate(const std::shared_ptr<RTCPeerConnection>&,
                                                                const RTCIceCandidate& candidate)
{
    // The JSON is built on the calling thread, so only a QString is captured by the queued work.
    const QString json = candidateInitJson(candidate);
    onMain([json](MediaRoomSubscriber& self) {
        if (self.events_.localCandidate)
            self.events_.localCandidate(json);
    });
}

void MediaRoomSubscriber::peerConnectionDidChangeConnectionState(const std::shared_ptr<RTCPeerConnection>&,
                                                                 RTCPeerConnectionState state)
{
    onMain([state](MediaRoomSubscriber& self) {
        // state_ is written only inside main-thread work, so connectionState() read there gives
        // the latest delivered state.
        self.state_ = state;
        if (self.events_.connectionStateChanged)
            self.events_.connectionStateChanged(state);
    });
}

QString MediaRoomSubscriber::candidateInitJson(const RTCIceCandidate& candidate)
{
    // Example: candidate sdp "candidate:..." with index 0 and mid "0" gives compact JSON holding
    // candidate, sdpMLineIndex 0 and sdpMid "0". sdpMid is left out when the candidate has none.
    QJsonObject object{{QStringLiteral("candidate"), candidate.sdp},
                       {QStringLiteral("sdpMLineIndex"), candidate.sdpMLineIndex}};
    if (candidate.sdpMid)
        object.insert(QStringLiteral("sdpMid"), *candidate.sdpMid);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<RTCIceCandidate> MediaRoomSubscriber::candidateFromInitJson(const QString& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue line = object.value(QStringLiteral("candidate"));
    if (!line.isString())
        return std::nullopt;
    std::optional<QString> mid;
    if (object.value(QStringLiteral("sdpMid")).isString())
        mid = object.value(QStringLiteral("sdpMid")).toString();
    const QJsonValue index = object.value(QStringLiteral("sdpMLineIndex"));
    // A missing or non-number sdpMLineIndex becomes -1, and a candidate needs either a string
    // sdpMid or an index of 0 or more. Thus {"candidate":"x","sdpMid":"0"} decodes with index -1,
    // while {"candidate":"x"} gives nullopt.
    const int mLineIndex = index.isDouble() ? index.toInt(-1) : -1;
    if (!mid && mLineIndex < 0)
        return std::nullopt;
    return RTCIceCandidate(line.toString(), mLineIndex, mid);
}
