// The media side of GstPeerConnectionEngine: webrtcbin's source pads become decoding branches
// bound to the remote tracks, and the pipeline's bus messages reach the branches.
#include "platform/rtc/GstPeerConnectionEngine.h"

#include "platform/rtc/AudioPlayoutMixer.h"
#include "platform/rtc/AudioReceiveBranch.h"
#include "platform/rtc/RTCFactoryCore.h"
#include "platform/rtc/RtcConsoleLog.h"
#include "platform/rtc/VideoReceiveBranch.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

namespace {

// Gives an empty string when the caps have no "media" field.
QString kindOfCaps(const GstStructure* structure)
{
    const char* media = gst_structure_get_string(structure, "media");
    return media ? QString::fromUtf8(media) : QString();
}

} // namespace

// Describes the new pad from its caps and its transceiver's mid, then binds it to a remote track
// through remoteStreams_. A video binding gets a VideoReceiveBranch; an audio binding gets a mixer
// source plus an AudioReceiveBranch. A pad with no binding, or whose branch cannot be built, is
// linked to a fakesink.
void GstPeerConnectionEngine::handleSourcePad(GstPad* pad)
{
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    ReceivedStreamInfo info;
    if (caps && gst_caps_get_size(caps) > 0) {
        const GstStructure* structure = gst_caps_get_structure(caps, 0);
        info.kind = kindOfCaps(structure);
        guint ssrc = 0;
        // Any field missing from the caps leaves its value untouched: ssrc stays 0 and the others
        // keep their defaults in ReceivedStreamInfo.
        gst_structure_get_uint(structure, "ssrc", &ssrc);
        info.ssrc = ssrc;
        gst_structure_get_int(structure, "payload", &info.payloadType);
        gst_structure_get_int(structure, "clock-rate", &info.clockRate);
        if (const char* name = gst_structure_get_string(structure, "encoding-name"))
            info.encodingName = QString::fromUtf8(name);
        if (const char* params = gst_structure_get_string(structure, "encoding-params"))
            info.channels = QString::fromUtf8(params).toInt();
    }
    if (caps)
        gst_caps_unref(caps);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // Not every pad class has a "transceiver" property. Without it the mid stays empty, and
    // binding rests on kind and payload type.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver"))
        g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        gchar* mid = nullptr;
        g_object_get(transceiver, "mid", &mid, nullptr);
        info.mid = QString::fromUtf8(mid);
        g_free(mid);
        // g_object_get returned a reference, which is released once the mid is copied.
        gst_object_unref(transceiver);
    }

    std::optional<RemoteStreamSet::Binding> binding;
    {
        // The pad comes on a pooled streaming thread, which may have been handed this engine only
        // through GStreamer's own locks. The engine is read from here on, under the lock the remote
        // description was applied under, so the race checker sees the hand-over too.
        std::lock_guard lock(mediaMutex_);
        // Once closing has begun, no branch or sink is built for the pad.
        if (closing_)
            return;
        binding = remoteStreams_.bind(info.mid, info.kind, info.payloadType);
    }
    if (binding)
        info.mid = binding->mid;
    std::unique_ptr<ReceiveBranch> branch;
    if (binding && binding->video) {
        branch = VideoReceiveBranch::create(pipeline_, pad, info, binding->video);
    } else if (binding && binding->audio) {
        auto playout = core_->mixer()->addSource(binding->audio);
        branch = AudioReceiveBranch::create(pipeline_, pad, info, playout);
        // If the branch cannot be made, the mixer source added just above is removed, so the mixer
        // keeps no source without a branch.
        if (branch)
            post([](GstPeerConnectionEngine& self) { self.startAudioPlayout(); });
        else
            core_->mixer()->removeSource(playout);
    }
    if (!branch) {
        // Nothing to show this stream on: let it flow into a sink so that the session keeps running.
        rtcConsoleLog(RTCLoggingSeverity::Warning, QStringLiteral("Received %1 stream %2 has no track; dropped").arg(info.kind, info.mid));
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        // With sync and async off, the sink neither waits on the clock nor holds back the
        // pipeline's state change.
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(pipeline_), sink);
        gst_element_sync_state_with_parent(sink);
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
        return;
    }
    // branches_ is shared with handleBusMessage, which walks it under the same lock.
    std::lock_guard lock(branchesMutex_);
    branches_.push_back(std::move(branch));
}

void GstPeerConnectionEngine::startAudioPlayout()
{
    std::lock_guard lock(callbackMutex_);
    // Because it runs under callbackMutex_, this cannot start after close(), and the flag limits
    // audioReceiverStarted() to one call per engine.
    if (closed_ || audioPlayoutStarted_)
        return;
    audioPlayoutStarted_ = true;
    core_->audioReceiverStarted();
}

void GstPeerConnectionEngine::streamingFailed()
{
    // exchange lets only the first error through, so Failed is posted once. Nothing is posted once
    // closing has begun.
    if (closing_ || streamingFailed_.exchange(true))
        return;
    // Stored before posting, so connectionState() reports Failed before the delegate hears it.
    connectionState_ = RTCPeerConnectionState::Failed;
    post([](GstPeerConnectionEngine& engine) { engine.deliverConnectionState(RTCPeerConnectionState::Failed); });
}

GstBusSyncReply GstPeerConnectionEngine::handleBusMessage(GstMessage* message)
{
    // Runs synchronously on the posting thread. Errors are logged and fail the connection,
    // warnings are only logged, and QOS and element messages go to the branches.
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &error, &debug);
        else
            gst_message_parse_warning(message, &error, &debug);
        rtcConsoleLog(GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ? RTCLoggingSeverity::Error : RTCLoggingSeverity::Warning,
                      QStringLiteral("%1: %2").arg(QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))),
                                                   error ? QString::fromUtf8(error->message) : QString()));
        g_clear_error(&error);
        g_free(debug);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            streamingFailed();
        break;
    }
    case GST_MESSAGE_QOS:
    case GST_MESSAGE_ELEMENT: {
        std::lock_guard lock(branchesMutex_);
        for (const auto& branch : branches_) {
            // The first branch that claims the message stops the walk, so at most one branch
            // handles it.
            if (branch->handleBusMessage(message))
                break;
        }
        break;
    }
    default:
        break;
    }
    // Every message is dropped here, so none is queued on the bus.
    return GST_BUS_DROP;
}
