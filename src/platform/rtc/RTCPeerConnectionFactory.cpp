#include "platform/rtc/RTCPeerConnectionFactory.h"

#include "platform/rtc/RTCAudioDevice.h"
#include "platform/rtc/RTCPeerConnection.h"

class RTCFactoryCore {};

RTCPeerConnectionFactory::RTCPeerConnectionFactory(std::shared_ptr<RTCAudioDevice>)
    : core_(std::make_shared<RTCFactoryCore>())
{
}

RTCPeerConnectionFactory::~RTCPeerConnectionFactory() = default;

std::shared_ptr<RTCPeerConnection> RTCPeerConnectionFactory::peerConnectionWithConfiguration(const RTCConfiguration&,
                                                                                             const RTCMediaConstraints&,
                                                                                             RTCPeerConnectionDelegate*)
{
    return nullptr; // engine not built yet
}
