#pragma once

// What the factory's peer connections share: the signalling thread, the playout mixer and the
// audio device (not for use outside this folder).

#include "platform/rtc/AudioPlayoutMixer.h"
#include "platform/rtc/SignalingThread.h"

#include <QStringList>

#include <memory>
#include <mutex>

class RTCAudioDevice;

class RTCFactoryCore {
public:
    explicit RTCFactoryCore(std::shared_ptr<RTCAudioDevice> audioDevice);
    // Stops and terminates the audio device, then ends the signalling thread.
    ~RTCFactoryCore();

    SignalingThread& signaling() { return *signaling_; }
    const std::shared_ptr<AudioPlayoutMixer>& mixer() const { return mixer_; }

    // A peer connection began or ended receiving audio; playout runs while at least one does.
    void audioReceiverStarted();
    void audioReceiverStopped();

    // Addresses ICE gathers host candidates on (TAVRIX_RTC_LOCAL_ADDRESSES, comma-separated);
    // empty: every interface.
    QStringList localAddresses() const { return localAddresses_; }

private:
    std::unique_ptr<SignalingThread> signaling_;
    const std::shared_ptr<RTCAudioDevice> audioDevice_;
    const std::shared_ptr<AudioPlayoutMixer> mixer_;
    const QStringList localAddresses_;

    // Guarded by playoutMutex_.
    std::mutex playoutMutex_;
    int audioReceivers_ = 0;
};
