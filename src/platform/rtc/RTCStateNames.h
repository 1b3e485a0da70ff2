/*
 * Declares the log name of each of the four connection-state enumerations; a value without a name
 * is logged as its number.
 */
#pragma once

#include "platform/rtc/RTCPeerConnectionState.h"

#include <QString>

// The state names written to logs.
QString signalingStateName(RTCSignalingState state);
QString iceConnectionStateName(RTCIceConnectionState state);
QString iceGatheringStateName(RTCIceGatheringState state);
QString peerConnectionStateName(RTCPeerConnectionState state);
