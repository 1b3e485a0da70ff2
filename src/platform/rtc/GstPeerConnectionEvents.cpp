// webrtcbin's events for GstPeerConnectionEngine: each runs on a webrtcbin, libnice or streaming
// thread and hands its work to the signalling thread (pads excepted, which are linked at once).
#include "platform/rtc/GstPeerConnectionEngine.h"

#include "platform/rtc/GstStateMapping.h"
#include "platform/rtc/RTCDataChannel.h"
#include "platform/rtc/RTCPeerConnectionDelegate.h"

// Runs on a webrtcbin thread and only posts. The check and the delegate call both run later on the
// signalling thread, so they see localSections_ as it stands by then: no
// peerConnectionShouldNegotiate is delivered while there are no local sections yet.
void GstPeerConnectionEngine::onNegotiationNeeded(GstElement*, gpointer data)
{
    auto* self = static_cast<GstPeerConnectionEngine*>(data);
    self->post([](GstPeerConnectionEngine& engine) {
        // The receive transceivers added for a remote offer make webrtcbin ask for negotiation
        // before that offer is answered; the answer is that negotiation.
        {
            // The lock covers only the check and is released before deliverEvent, which runs the
            // delegate under callbackMutex_.
            std::lock_guard lock(engine.mediaMutex_);
            if (engine.localSections_.empty())
                return;
        }
        engine.deliverEvent([](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionShouldNegotiate(pc); });
    });
}

void GstPeerConnectionEngine::onIceCandidate(GstElement*, guint mLineIndex, gchar* candidate, gpointer data)
{
    auto* self = static_cast<GstPeerConnectionEngine*>(data);
    // The signal's string is copied into a QString here, so the posted work does not keep a
    // pointer to it.
    const QString line = QString::fromUtf8(candidate);
    // An empty candidate line produces no event.
    if (line.isEmpty())
        return;
    self->post([line, mLineIndex](GstPeerConnectionEngine& engine) {
        // The mid is looked up on the signalling thread from the local description's sections;
        // localMidForMLine gives an optional, so the candidate can carry no mid for an index with
        // no local section.
        const RTCIceCandidate iceCandidate(line, int(mLineIndex), engine.localMidForMLine(int(mLineIndex)));
        engine.deliverEvent([&](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionDidGenerateIceCandidate(pc, iceCandidate); });
    });
}

void GstPeerConnectionEngine::onSignalingStateNotify(GstElement* webrtc, GParamSpec*, gpointer data)
{
    auto* self = static_cast<GstPeerConnectionEngine*>(data);
    GstWebRTCSignalingState gstState = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(webrtc, "signaling-state", &gstState, nullptr);
    const RTCSignalingState state = signalingStateFromGst(gstState);
    // The atomic is stored on the event thread, so signalingState() reflects the change at once,
    // before the delegate hears of it. Unlike the ICE and connection states, every notification is
    // passed on, with no check for repeats.
    self->signalingState_ = state;
    self->post([state](GstPeerConnectionEngine& engine) {
        engine.deliverEvent([state](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionDidChangeSignalingState(pc, state); });
    });
}

void GstPeerConnectionEngine::onIceConnectionStateNotify(GstElement* webrtc, GParamSpec*, gpointer data)
{
    auto* self = static_cast<GstPeerConnectionEngine*>(data);
    GstWebRTCICEConnectionState gstState = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &gstState, nullptr);
    const RTCIceConnectionState state = iceConnectionStateFromGst(gstState);
    self->iceConnectionState_ = state;
    self->post([state](GstPeerConnectionEngine& engine) {
        std::vector<RTCIceConnectionState> states;
        {
            std::lock_guard lock(engine.callbackMutex_);
            // The last delivered state, not the atomic, decides whether anything is sent, so
            // repeated notifications reach the delegate once.
            if (engine.deliveredIceState_ == state)
                return;
            // webrtcbin may go from checking straight to completed; completed always follows connected.
            if (state == RTCIceConnectionState::Completed && engine.deliveredIceState_ != RTCIceConnectionState::Connected)
                states.push_back(RTCIceConnectionState::Connected);
            // Example: delivered Checking and now Completed gives states {Connected, Completed},
            // delivered in that order after the lock is released. The delivered state becomes
            // Completed.
            states.push_back(state);
            engine.deliveredIceState_ = state;
        }
        for (const RTCIceConnectionState next : states)
            engine.deliverEvent([next](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionDidChangeIceConnectionState(pc, next); });
    });
}

void GstPeerConnectionEngine::onIceGatheringStateNotify(GstElement* webrtc, GParamSpec*, gpointer data)
{
    auto* self = static_cast<GstPeerConnectionEngine*>(data);
    GstWebRTCICEGatheringState gstState = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &gstState, nullptr);
    const RTCIceGatheringState state = iceGatheringStateFromGst(gstState);
    self->iceGatheringState_ = state;
    self->post([state](GstPeerConnectionEngine& engine) {
        {
            std::lock_guard lock(engine.callbackMutex_);
            // As for ICE, a repeated gathering state is not delivered again.
            if (engine.deliveredGatheringState_ == state)
                return;
            engine.deliveredGatheringState_ = state;
        }
        engine.deliverEvent([state](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionDidChangeIceGatheringState(pc, state); });
    });
}

void GstPeerConnectionEngine::onConnectionStateNotify(GstElement* webrtc, GParamSpec*, gpointer data)
{
    auto* self = static_cast<GstPeerConnectionEngine*>(data);
    GstWebRTCPeerConnectionState gstState = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &gstState, nullptr);
    const RTCPeerConnectionState state = peerConnectionStateFromGst(gstState);
    // Storing first means connectionState() follows webrtcbin until the failure flag is seen. The
    // lines below then put it back to Failed.
    self->connectionState_ = state;
    // After a streaming error the connection stays failed, whatever ICE and DTLS do (checked after
    // the store: a failure that comes in between is not overwritten).
    if (self->streamingFailed_) {
        self->connectionState_ = RTCPeerConnectionState::Failed;
        return;
    }
    self->post([state](GstPeerConnectionEngine& engine) { engine.deliverConnectionState(state); });
}

// Runs on the signalling thread. Failed ends delivery: once Failed is delivered, later states are
// dropped. Example: Failed after a streaming error, then webrtcbin reports Connected, and the
// delegate hears nothing more.
void GstPeerConnectionEngine::deliverConnectionState(RTCPeerConnectionState state)
{
    {
        std::lock_guard lock(callbackMutex_);
        if (deliveredConnectionState_ == state || deliveredConnectionState_ == RTCPeerConnectionState::Failed)
            return;
        deliveredConnectionState_ = state;
    }
    deliverEvent([state](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionDidChangeConnectionState(pc, state); });
}

void GstPeerConnectionEngine::onPadAdded(GstElement*, GstPad* pad, gpointer data)
{
    auto* self = static_cast<GstPeerConnectionEngine*>(data);
    // Only source pads carry received media; sink pads are ignored.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // Runs on the streaming thread that added the pad, with no hop to the signalling thread.
    self->handleSourcePad(pad);
}

void GstPeerConnectionEngine::onDataChannel(GstElement*, GObject* channel, gpointer data)
{
    auto* self = static_cast<GstPeerConnectionEngine*>(data);
    gchar* label = nullptr;
    gint id = -1;
    // The label and id are read here on the event thread; the label is freed as soon as the
    // QString copy is made.
    g_object_get(channel, "label", &label, "id", &id, nullptr);
    auto dataChannel = std::make_shared<RTCDataChannel>(QString::fromUtf8(label), id);
    g_free(label);
    // The channel object is created before posting, and the delegate receives it on the signalling
    // thread.
    self->post([dataChannel](GstPeerConnectionEngine& engine) {
        engine.deliverEvent([&](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionDidOpenDataChannel(pc, dataChannel); });
    });
}

GstBusSyncReply GstPeerConnectionEngine::onBusMessage(GstBus*, GstMessage* message, gpointer data)
{
    // Sync-handler trampoline: runs on whichever thread posted the message to the bus.
    return static_cast<GstPeerConnectionEngine*>(data)->handleBusMessage(message);
}
