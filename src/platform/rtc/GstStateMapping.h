#pragma once

// webrtcbin's states in the engine's terms, by meaning (not for use outside this folder).

#include "platform/rtc/RTCPeerConnectionState.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

RTCSignalingState signalingStateFromGst(GstWebRTCSignalingState state);
RTCIceConnectionState iceConnectionStateFromGst(GstWebRTCICEConnectionState state);
RTCIceGatheringState iceGatheringStateFromGst(GstWebRTCICEGatheringState state);
RTCPeerConnectionState peerConnectionStateFromGst(GstWebRTCPeerConnectionState state);
