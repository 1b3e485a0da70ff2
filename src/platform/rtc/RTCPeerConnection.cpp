#include "platform/rtc/RTCPeerConnection.h"

#include "platform/rtc/RTCPeerConnectionEngine.h"

RTCPeerConnection::RTCPeerConnection(std::shared_ptr<RTCPeerConnectionEngine> engine)
    : engine_(std::move(engine))
{
}

RTCPeerConnection::~RTCPeerConnection()
{
    engine_->close();
}

void RTCPeerConnection::setDelegate(RTCPeerConnectionDelegate* delegate)
{
    engine_->setDelegate(delegate);
}

RTCPeerConnectionDelegate* RTCPeerConnection::delegate() const
{
    return engine_->delegate();
}

void RTCPeerConnection::setRemoteDescription(const RTCSessionDescription& description, Completion completion)
{
    engine_->setRemoteDescription(description, std::move(completion));
}

void RTCPeerConnection::answerForConstraints(const RTCMediaConstraints& constraints, SessionDescriptionCompletion completion)
{
    engine_->createAnswer(constraints, std::move(completion));
}

void RTCPeerConnection::setLocalDescription(const RTCSessionDescription& description, Completion completion)
{
    engine_->setLocalDescription(description, std::move(completion));
}

void RTCPeerConnection::addIceCandidate(const RTCIceCandidate& candidate, Completion completion)
{
    engine_->addIceCandidate(candidate, std::move(completion));
}

void RTCPeerConnection::statisticsWithCompletionHandler(StatisticsCompletion completion)
{
    engine_->statistics(std::move(completion));
}

void RTCPeerConnection::close()
{
    engine_->close();
}

std::optional<RTCSessionDescription> RTCPeerConnection::localDescription() const
{
    return engine_->localDescription();
}

std::optional<RTCSessionDescription> RTCPeerConnection::remoteDescription() const
{
    return engine_->remoteDescription();
}

RTCSignalingState RTCPeerConnection::signalingState() const
{
    return engine_->signalingState();
}

RTCIceConnectionState RTCPeerConnection::iceConnectionState() const
{
    return engine_->iceConnectionState();
}

RTCIceGatheringState RTCPeerConnection::iceGatheringState() const
{
    return engine_->iceGatheringState();
}

RTCPeerConnectionState RTCPeerConnection::connectionState() const
{
    return engine_->connectionState();
}
