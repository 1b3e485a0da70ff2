/*
 * Turns each connection-state enumeration into the name written to logs. Each function has one
 * switch that returns a fixed text for every named value, and any other value falls through to
 * rawName, which writes its number.
 */
#include "platform/rtc/RTCStateNames.h"

namespace {

// A value outside the enumeration is written as its number.
template <class Enum>
QString rawName(Enum value)
{
    // Casts to int, so an RTCIceGatheringState holding 7 is written as "7".
    return QString::number(static_cast<int>(value));
}

} // namespace

QString signalingStateName(RTCSignalingState state)
{
    switch (state) {
    case RTCSignalingState::Stable: return QStringLiteral("stable");
    // Two-word states are written in camel case, as haveLocalOffer, not with hyphens.
    case RTCSignalingState::HaveLocalOffer: return QStringLiteral("haveLocalOffer");
    case RTCSignalingState::HaveLocalPrAnswer: return QStringLiteral("haveLocalPrAnswer");
    case RTCSignalingState::HaveRemoteOffer: return QStringLiteral("haveRemoteOffer");
    case RTCSignalingState::HaveRemotePrAnswer: return QStringLiteral("haveRemotePrAnswer");
    case RTCSignalingState::Closed: return QStringLiteral("closed");
    }
    // The switch has no default, so every value outside the listed ones reaches this line instead.
    return rawName(state);
}

QString iceConnectionStateName(RTCIceConnectionState state)
{
    switch (state) {
    case RTCIceConnectionState::New: return QStringLiteral("new");
    case RTCIceConnectionState::Checking: return QStringLiteral("checking");
    case RTCIceConnectionState::Connected: return QStringLiteral("connected");
    case RTCIceConnectionState::Completed: return QStringLiteral("completed");
    case RTCIceConnectionState::Failed: return QStringLiteral("failed");
    case RTCIceConnectionState::Disconnected: return QStringLiteral("disconnected");
    case RTCIceConnectionState::Closed: return QStringLiteral("closed");
    // Count is a member of the enumeration, so it gets its own name rather than its number.
    case RTCIceConnectionState::Count: return QStringLiteral("count");
    }
    return rawName(state);
}

QString iceGatheringStateName(RTCIceGatheringState state)
{
    switch (state) {
    case RTCIceGatheringState::New: return QStringLiteral("new");
    case RTCIceGatheringState::Gathering: return QStringLiteral("gathering");
    case RTCIceGatheringState::Complete: return QStringLiteral("complete");
    }
    return rawName(state);
}

QString peerConnectionStateName(RTCPeerConnectionState state)
{
    switch (state) {
    case RTCPeerConnectionState::New: return QStringLiteral("new");
    case RTCPeerConnectionState::Connecting: return QStringLiteral("connecting");
    case RTCPeerConnectionState::Connected: return QStringLiteral("connected");
    case RTCPeerConnectionState::Disconnected: return QStringLiteral("disconnected");
    case RTCPeerConnectionState::Failed: return QStringLiteral("failed");
    case RTCPeerConnectionState::Closed: return QStringLiteral("closed");
    }
    // As in the other functions, an out-of-range peer connection state is logged as its number.
    return rawName(state);
}
