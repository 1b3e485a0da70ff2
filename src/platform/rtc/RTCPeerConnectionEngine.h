#pragma once

// Engine side of RTCPeerConnection (not for use outside this folder).

#include "platform/rtc/RTCPeerConnection.h"

#include <memory>

class RTCPeerConnectionEngine {
public:
    virtual ~RTCPeerConnectionEngine() = default;
    virtual void attach(const std::weak_ptr<RTCPeerConnection>& owner) = 0;
    virtual void setDelegate(RTCPeerConnectionDelegate* delegate) = 0;
    virtual RTCPeerConnectionDelegate* delegate() const = 0;
    virtual void setRemoteDescription(const RTCSessionDescription& description, RTCPeerConnection::Completion completion) = 0;
    virtual void createAnswer(const RTCMediaConstraints& constraints, RTCPeerConnection::SessionDescriptionCompletion completion) = 0;
    virtual void setLocalDescription(const RTCSessionDescription& description, RTCPeerConnection::Completion completion) = 0;
    virtual void addIceCandidate(const RTCIceCandidate& candidate, RTCPeerConnection::Completion completion) = 0;
    virtual void statistics(RTCPeerConnection::StatisticsCompletion completion) = 0;
    virtual void close() = 0;
    virtual std::optional<RTCSessionDescription> localDescription() const = 0;
    virtual std::optional<RTCSessionDescription> remoteDescription() const = 0;
    virtual RTCSignalingState signalingState() const = 0;
    virtual RTCIceConnectionState iceConnectionState() const = 0;
    virtual RTCIceGatheringState iceGatheringState() const = 0;
    virtual RTCPeerConnectionState connectionState() const = 0;

    // The offer comes from another remote peer than the current remote description: other ICE
    // credentials or another certificate. False before any remote description.
    virtual bool isNewRemotePeer(const RTCSessionDescription& offer) const = 0;
    // A fresh engine with this one's configuration, for a new remote peer: it keeps this one's
    // remote streams and tracks (so renderers stay on them) and takes over its audio playout.
    // Owner and delegate are not set. Null when it cannot start.
    virtual std::shared_ptr<RTCPeerConnectionEngine> startSuccessor() = 0;
};
