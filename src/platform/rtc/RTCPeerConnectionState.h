#pragma once

// Peer-connection states, in the usual WebRTC order (the engine maps its own states by meaning).
enum class RTCSignalingState {
    Stable = 0,
    HaveLocalOffer = 1,
    HaveLocalPrAnswer = 2,
    HaveRemoteOffer = 3,
    HaveRemotePrAnswer = 4,
    Closed = 5,
};

enum class RTCIceConnectionState {
    New = 0,
    Checking = 1,
    Connected = 2,
    Completed = 3,
    Failed = 4,
    Disconnected = 5,
    Closed = 6,
    Count = 7,
};

enum class RTCIceGatheringState { New = 0, Gathering = 1, Complete = 2 };

// The whole connection: ICE and DTLS together.
enum class RTCPeerConnectionState {
    New = 0,
    Connecting = 1,
    Connected = 2,
    Disconnected = 3,
    Failed = 4,
    Closed = 5,
};
