#pragma once

#include "platform/rtc/RTCError.h"
#include "platform/rtc/RTCIceCandidate.h"
#include "platform/rtc/RTCMediaConstraints.h"
#include "platform/rtc/RTCPeerConnectionState.h"
#include "platform/rtc/RTCSessionDescription.h"
#include "platform/rtc/RTCStatisticsReport.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class RTCPeerConnectionDelegate;
class RTCPeerConnectionEngine;

// One receive-side WebRTC peer connection (made by RTCPeerConnectionFactory).
//
// Every operation may be called from any thread and returns at once. Completions run on the
// factory's signalling thread, in order with the delegate's events; callers hop to their own
// thread. After close() has returned, no completion and no delegate method runs any more (pending
// completions are dropped, operations on the closed connection do nothing), no frame reaches a
// renderer and no sound reaches the audio device. Do not call close() from a renderer's
// renderFrame or wait in a delegate method for a thread that may be calling close().
class RTCPeerConnection : public std::enable_shared_from_this<RTCPeerConnection> {
public:
    using Completion = std::function<void(const std::optional<RTCError>& error)>;
    using SessionDescriptionCompletion =
        std::function<void(const std::optional<RTCSessionDescription>& description, const std::optional<RTCError>& error)>;
    using StatisticsCompletion = std::function<void(const RTCStatisticsReport& report)>;

    ~RTCPeerConnection();
    RTCPeerConnection(const RTCPeerConnection&) = delete;
    RTCPeerConnection& operator=(const RTCPeerConnection&) = delete;

    // Delegate held by plain pointer. Setting a new one (or none) waits for an event being
    // delivered to the old one; afterwards the old delegate is not called again.
    void setDelegate(RTCPeerConnectionDelegate* delegate);
    RTCPeerConnectionDelegate* delegate() const;

    // Applies a remote offer (or answer). Receive-only audio/video transceivers are added for the
    // offer's media sections first. New remote streams are reported with didAddStream before the
    // completion runs. An offer from a new remote peer (other ICE credentials or certificate) is
    // taken as a restart of ICE and DTLS with that peer: the streams it no longer sends are
    // removed, its own added, and the delegate hears the new ICE and connection states.
    void setRemoteDescription(const RTCSessionDescription& description, Completion completion);
    // Creates the answer to the remote offer.
    void answerForConstraints(const RTCMediaConstraints& constraints, SessionDescriptionCompletion completion);
    // Applies our own answer (it may differ from the created text, e.g. rewritten fmtp lines).
    void setLocalDescription(const RTCSessionDescription& description, Completion completion);
    // Adds a remote candidate to the section named by sdpMid or, without one, by sdpMLineIndex.
    // Fails for a malformed line or a section the remote description does not have.
    void addIceCandidate(const RTCIceCandidate& candidate, Completion completion);
    // One statistics report (see RTCStatisticsReport), delivered on the signalling thread.
    // candidate-pair entries carry no currentRoundTripTime: a receive-only connection of this
    // engine has no measure of it.
    void statisticsWithCompletionHandler(StatisticsCompletion completion);
    // Stops media and ICE; see the class comment. Idempotent.
    void close();

    std::optional<RTCSessionDescription> localDescription() const;
    std::optional<RTCSessionDescription> remoteDescription() const;
    RTCSignalingState signalingState() const;
    RTCIceConnectionState iceConnectionState() const;
    RTCIceGatheringState iceGatheringState() const;
    RTCPeerConnectionState connectionState() const;

    // Made by the factory only.
    explicit RTCPeerConnection(std::shared_ptr<RTCPeerConnectionEngine> engine);

private:
    std::shared_ptr<RTCPeerConnectionEngine> engine() const;
    // Hands the connection to a fresh engine for a new remote peer; the engine to apply the offer
    // to (the current one when no fresh one starts).
    std::shared_ptr<RTCPeerConnectionEngine> engineForNewRemotePeer(const std::shared_ptr<RTCPeerConnectionEngine>& current);

    // Guarded by mutex_, never held while an engine is called but to hand it the delegate before it
    // is used.
    mutable std::mutex mutex_;
    std::shared_ptr<RTCPeerConnectionEngine> engine_;
    RTCPeerConnectionDelegate* delegate_ = nullptr;
    bool closed_ = false;
};
