/*
 * Builds peer connections on one shared core that carries the audio device; each connection gets
 * its own GStreamer engine, made from that core and the given configuration.
 */
#include "platform/rtc/RTCPeerConnectionFactory.h"

#include "platform/rtc/GstPeerConnectionEngine.h"
#include "platform/rtc/GstRuntime.h"
#include "platform/rtc/RTCAudioDevice.h"
#include "platform/rtc/RTCFactoryCore.h"
#include "platform/rtc/RTCPeerConnection.h"

RTCPeerConnectionFactory::RTCPeerConnectionFactory(std::shared_ptr<RTCAudioDevice> audioDevice)
{
    // GStreamer must be initialised before the core or any engine creates elements.
    ensureGstInitialized();
    core_ = std::make_shared<RTCFactoryCore>(std::move(audioDevice));
}

RTCPeerConnectionFactory::~RTCPeerConnectionFactory() = default;

std::shared_ptr<RTCPeerConnection> RTCPeerConnectionFactory::peerConnectionWithConfiguration(const RTCConfiguration& configuration,
                                                                                             const RTCMediaConstraints&,
                                                                                             RTCPeerConnectionDelegate* delegate)
{
    auto engine = GstPeerConnectionEngine::create(core_, configuration);
    // The engine could not be built, so no connection is made and the caller gets null.
    if (!engine)
        return nullptr;
    auto peerConnection = std::make_shared<RTCPeerConnection>(engine);
    // The engine gets the connection as owner before the delegate is set, so the first event
    // delivered can name it.
    engine->attach(peerConnection);
    peerConnection->setDelegate(delegate);
    return peerConnection;
}
