#pragma once

#include "platform/rtc/RTCConfiguration.h"
#include "platform/rtc/RTCMediaConstraints.h"

#include <memory>

class RTCAudioDevice;
class RTCPeerConnection;
class RTCPeerConnectionDelegate;
class RTCFactoryCore;

// Makes peer connections that share one signalling thread and one audio device. Video is decoded
// in software (VP8, VP9, H.264, H.265, AV1 as the installed decoders allow); received audio is
// mixed to 48 kHz stereo 16-bit for the audio device.
//
// The device is initialised with the engine's delegate here; playout is initialised and started
// when the first received audio stream begins, stopped when the last peer connection with audio
// closes, and the device is terminated when the factory and all its peer connections are gone.
class RTCPeerConnectionFactory {
public:
    // audioDevice may be null: received audio is then decoded and dropped.
    explicit RTCPeerConnectionFactory(std::shared_ptr<RTCAudioDevice> audioDevice);
    ~RTCPeerConnectionFactory();
    RTCPeerConnectionFactory(const RTCPeerConnectionFactory&) = delete;
    RTCPeerConnectionFactory& operator=(const RTCPeerConnectionFactory&) = delete;

    // A new peer connection, or null when the engine cannot build one (configuration rejected,
    // media elements missing; the reason goes to the console).
    std::shared_ptr<RTCPeerConnection> peerConnectionWithConfiguration(const RTCConfiguration& configuration,
                                                                       const RTCMediaConstraints& constraints,
                                                                       RTCPeerConnectionDelegate* delegate);

private:
    std::shared_ptr<RTCFactoryCore> core_;
};
