#pragma once

// A peer connection on webrtcbin (not for use outside this folder).
//
// Threads: public operations come from any thread; webrtcbin and libnice raise events on their own
// threads, which only post work to the factory's signalling thread; pads appear on streaming
// threads, which build the decoding branches. Delegate events and completions run on the
// signalling thread under callbackMutex_, so close() (which takes it) waits for one in progress and
// nothing runs after it.

#include "platform/rtc/RTCConfiguration.h"
#include "platform/rtc/RTCPeerConnectionEngine.h"
#include "platform/rtc/RemoteStreamSet.h"
#include "platform/rtc/SdpMediaSections.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <gst/gst.h>

class RTCFactoryCore;
class ReceiveBranch;

class GstPeerConnectionEngine final : public RTCPeerConnectionEngine,
                                      public std::enable_shared_from_this<GstPeerConnectionEngine> {
public:
    // Null when webrtcbin cannot be made or started.
    static std::shared_ptr<GstPeerConnectionEngine> create(std::shared_ptr<RTCFactoryCore> core, const RTCConfiguration& configuration);
    ~GstPeerConnectionEngine() override;

    void attach(const std::weak_ptr<RTCPeerConnection>& owner) override;
    void setDelegate(RTCPeerConnectionDelegate* delegate) override;
    RTCPeerConnectionDelegate* delegate() const override;
    void setRemoteDescription(const RTCSessionDescription& description, RTCPeerConnection::Completion completion) override;
    void createAnswer(const RTCMediaConstraints& constraints, RTCPeerConnection::SessionDescriptionCompletion completion) override;
    void setLocalDescription(const RTCSessionDescription& description, RTCPeerConnection::Completion completion) override;
    void addIceCandidate(const RTCIceCandidate& candidate, RTCPeerConnection::Completion completion) override;
    void statistics(RTCPeerConnection::StatisticsCompletion completion) override;
    void close() override;
    std::optional<RTCSessionDescription> localDescription() const override;
    std::optional<RTCSessionDescription> remoteDescription() const override;
    RTCSignalingState signalingState() const override;
    RTCIceConnectionState iceConnectionState() const override;
    RTCIceGatheringState iceGatheringState() const override;
    RTCPeerConnectionState connectionState() const override;
    bool isNewRemotePeer(const RTCSessionDescription& offer) const override;
    std::shared_ptr<RTCPeerConnectionEngine> startSuccessor() override;

    explicit GstPeerConnectionEngine(std::shared_ptr<RTCFactoryCore> core);

private:
    using DelegateCall = std::function<void(RTCPeerConnectionDelegate&, const std::shared_ptr<RTCPeerConnection>&)>;

    bool start();
    void applyIceConfiguration(const RTCConfiguration& configuration);
    void connectSignals();
    void stopPipeline();
    // Stops the elements inside webrtcbin that are not stopped yet.
    void stopRunningElements();

    // Signalling-thread helpers.
    void post(std::function<void(GstPeerConnectionEngine&)> work);
    void deliverEvent(const DelegateCall& call);
    void deliverCompletion(const std::function<void()>& completion);
    void failLater(RTCPeerConnection::Completion completion, const QString& reason);
    void deliverConnectionState(RTCPeerConnectionState state);

    void ensureReceiveTransceivers(const std::vector<SdpMediaSection>& sections);
    void remoteDescriptionApplied(const std::vector<SdpMediaSection>& sections, const QString& remotePeer);
    // Narrows each offered section's transceiver to the codec the answer must take; returns the
    // indices of the sections that offer no codec received here.
    std::vector<int> preferReceivableCodecs();
    // A streaming thread stopped on an error: the connection has failed for its owner.
    void streamingFailed();
    std::optional<QString> localMidForMLine(int mLineIndex) const;
    void handleSourcePad(GstPad* pad);
    void startAudioPlayout();
    GstBusSyncReply handleBusMessage(GstMessage* message);

    // webrtcbin callbacks (their threads).
    static void onNegotiationNeeded(GstElement* webrtc, gpointer self);
    static void onIceCandidate(GstElement* webrtc, guint mLineIndex, gchar* candidate, gpointer self);
    static void onSignalingStateNotify(GstElement* webrtc, GParamSpec* property, gpointer self);
    static void onIceConnectionStateNotify(GstElement* webrtc, GParamSpec* property, gpointer self);
    static void onIceGatheringStateNotify(GstElement* webrtc, GParamSpec* property, gpointer self);
    static void onConnectionStateNotify(GstElement* webrtc, GParamSpec* property, gpointer self);
    static void onPadAdded(GstElement* webrtc, GstPad* pad, gpointer self);
    static void onDataChannel(GstElement* webrtc, GObject* channel, gpointer self);
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);

    const std::shared_ptr<RTCFactoryCore> core_;
    RTCConfiguration configuration_;
    std::weak_ptr<RTCPeerConnection> owner_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    std::atomic<bool> closing_{false};
    // Set once a streaming thread stopped on an error; the connection stays failed.
    std::atomic<bool> streamingFailed_{false};

    // Guarded by callbackMutex_ (recursive: a delegate may call back into the connection).
    mutable std::recursive_mutex callbackMutex_;
    RTCPeerConnectionDelegate* delegate_ = nullptr;
    bool closed_ = false;
    bool audioPlayoutStarted_ = false;
    RTCIceConnectionState deliveredIceState_ = RTCIceConnectionState::New;
    RTCIceGatheringState deliveredGatheringState_ = RTCIceGatheringState::New;
    RTCPeerConnectionState deliveredConnectionState_ = RTCPeerConnectionState::New;

    std::atomic<RTCSignalingState> signalingState_{RTCSignalingState::Stable};
    std::atomic<RTCIceConnectionState> iceConnectionState_{RTCIceConnectionState::New};
    std::atomic<RTCIceGatheringState> iceGatheringState_{RTCIceGatheringState::New};
    std::atomic<RTCPeerConnectionState> connectionState_{RTCPeerConnectionState::New};

    // Guarded by mediaMutex_: the remote streams with the remote description's sections and the
    // identity of its writer, the local description's sections, and the transceivers added for
    // receiving.
    mutable std::mutex mediaMutex_;
    RemoteStreamSet remoteStreams_;
    QString remotePeer_;
    std::vector<SdpMediaSection> localSections_;
    int audioTransceivers_ = 0;
    int videoTransceivers_ = 0;

    // Guarded by branchesMutex_ (never held while elements change state).
    mutable std::mutex branchesMutex_;
    std::vector<std::unique_ptr<ReceiveBranch>> branches_;
};
