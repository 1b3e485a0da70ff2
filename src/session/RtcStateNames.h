#pragma once

#include "platform/rtc/RTCPeerConnectionState.h"

#include <QString>

// The state names the driver writes to the log.
QString signalingStateName(RTCSignalingState state);
QString iceConnectionStateName(RTCIceConnectionState state);
QString iceGatheringStateName(RTCIceGatheringState state);
