#pragma once

#include "platform/rtc/RTCIceCandidate.h"
#include "platform/rtc/RTCPeerConnectionState.h"

#include <memory>
#include <vector>

class RTCDataChannel;
class RTCMediaStream;
class RTCPeerConnection;

// Events of one peer connection. Every method is called on the factory's signalling thread, one at
// a time and in the order the events happened, with the peer connection that raised it. After
// RTCPeerConnection::setDelegate(nullptr) or close() has returned, no method runs any more.
// Every method has an empty default.
class RTCPeerConnectionDelegate {
public:
    virtual ~RTCPeerConnectionDelegate() = default;

    virtual void peerConnectionDidChangeSignalingState(const std::shared_ptr<RTCPeerConnection>&, RTCSignalingState) {}
    // A remote stream appeared: called when the remote description that brings it has been set,
    // with all its tracks present (so its audio tracks are known), before the set-remote-description
    // completion.
    virtual void peerConnectionDidAddStream(const std::shared_ptr<RTCPeerConnection>&, const std::shared_ptr<RTCMediaStream>&) {}
    // A remote stream is gone from a later remote description.
    virtual void peerConnectionDidRemoveStream(const std::shared_ptr<RTCPeerConnection>&, const std::shared_ptr<RTCMediaStream>&) {}
    virtual void peerConnectionShouldNegotiate(const std::shared_ptr<RTCPeerConnection>&) {}
    virtual void peerConnectionDidChangeIceConnectionState(const std::shared_ptr<RTCPeerConnection>&, RTCIceConnectionState) {}
    // ICE and DTLS together: connected once media and data can flow. Failed also when receiving
    // stopped on an error (a stream that cannot be decoded); failed is final.
    virtual void peerConnectionDidChangeConnectionState(const std::shared_ptr<RTCPeerConnection>&, RTCPeerConnectionState) {}
    virtual void peerConnectionDidChangeIceGatheringState(const std::shared_ptr<RTCPeerConnection>&, RTCIceGatheringState) {}
    // A local candidate, with sdpMid taken from the local description (none when it cannot be found).
    virtual void peerConnectionDidGenerateIceCandidate(const std::shared_ptr<RTCPeerConnection>&, const RTCIceCandidate&) {}
    virtual void peerConnectionDidRemoveIceCandidates(const std::shared_ptr<RTCPeerConnection>&, const std::vector<RTCIceCandidate>&) {}
    virtual void peerConnectionDidOpenDataChannel(const std::shared_ptr<RTCPeerConnection>&, const std::shared_ptr<RTCDataChannel>&) {}
};
