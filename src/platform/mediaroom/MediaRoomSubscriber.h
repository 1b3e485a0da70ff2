#pragma once

#include "platform/rtc/RTCConfiguration.h"
#include "platform/rtc/RTCIceCandidate.h"
#include "platform/rtc/RTCPeerConnectionDelegate.h"
#include "platform/rtc/RTCPeerConnectionState.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class RTCPeerConnection;
class RTCPeerConnectionFactory;

// The subscriber transport of a media room: the peer connection that the server offers, answered on
// our rtc layer (its data channels included). It receives nothing unless something is subscribed.
// Lives on the main thread; the peer connection's events are moved there.
class MediaRoomSubscriber : public QObject, private RTCPeerConnectionDelegate {
    Q_OBJECT
public:
    struct Events {
        std::function<void(const QString& sdp)> answerReady;       // send it to the server
        std::function<void(const QString& candidateInit)> localCandidate; // the same
        std::function<void(RTCPeerConnectionState)> connectionStateChanged;
        std::function<void(const QString& reason)> failed;       // the offer could not be answered
    };

    // Null, with the reason in *error, when the engine cannot make a peer connection.
    static std::unique_ptr<MediaRoomSubscriber> create(RTCPeerConnectionFactory& factory, const RTCConfiguration& configuration,
                                                       Events events, QString* error);
    ~MediaRoomSubscriber() override;

    // Applies a server offer and answers it.
    void applyOffer(const QString& sdp);
    // A server candidate (JSON text); kept until the offer is applied. False when it does not decode.
    bool addRemoteCandidate(const QString& candidateInit);
    // Ends the peer connection; no event follows. Idempotent.
    void close();

    RTCPeerConnectionState connectionState() const { return state_; }

    // The candidate JSON of the protocol: {"candidate", "sdpMid", "sdpMLineIndex"}.
    static QString candidateInitJson(const RTCIceCandidate& candidate);
    static std::optional<RTCIceCandidate> candidateFromInitJson(const QString& json);

private:
    explicit MediaRoomSubscriber(Events events);

    void peerConnectionDidGenerateIceCandidate(const std::shared_ptr<RTCPeerConnection>&, const RTCIceCandidate&) override;
    void peerConnectionDidChangeConnectionState(const std::shared_ptr<RTCPeerConnection>&, RTCPeerConnectionState) override;

    // Runs on the main thread unless the subscriber is gone by then.
    void onMain(std::function<void(MediaRoomSubscriber&)> work);
    void offerApplied(uint64_t generation);
    void fail(const QString& reason);

    Events events_;
    std::shared_ptr<RTCPeerConnection> peerConnection_;
    RTCPeerConnectionState state_ = RTCPeerConnectionState::New;
    // Server candidates that arrived before the offer was applied.
    std::vector<RTCIceCandidate> pendingCandidates_;
    bool remoteDescriptionSet_ = false;
    // Each offer's completions carry its number; those of an older offer are dropped.
    uint64_t offerGeneration_ = 0;
    bool closed_ = false;
};
