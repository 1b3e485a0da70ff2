#include "platform/rtc/GstPeerConnectionEngine.h"

#include "platform/rtc/AudioPlayoutMixer.h"
#include "platform/rtc/AudioReceiveBranch.h"
#include "platform/rtc/GstRuntime.h"
#include "platform/rtc/GstStateMapping.h"
#include "platform/rtc/GstStatsReader.h"
#include "platform/rtc/IceServerUrls.h"
#include "platform/rtc/RTCDataChannel.h"
#include "platform/rtc/RTCFactoryCore.h"
#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RTCPeerConnectionDelegate.h"
#include "platform/rtc/RtcConsoleLog.h"
#include "platform/rtc/StatsReportBuilder.h"
#include "platform/rtc/VideoReceiveBranch.h"

#include <QDateTime>

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

namespace {

// Codecs the receive transceivers accept, each only when a decoder for it is installed.
struct ReceiveCodec {
    const char* media;
    const char* encodingName;
    int clockRate;
    std::initializer_list<const char*> decoders;
};

const ReceiveCodec kReceiveCodecs[] = {
    {"video", "VP8", 90000, {"vp8dec", "avdec_vp8"}},
    {"video", "VP9", 90000, {"vp9dec", "avdec_vp9"}},
    {"video", "H264", 90000, {"avdec_h264", "openh264dec"}},
    {"video", "H265", 90000, {"avdec_h265", "libde265dec"}},
    {"video", "AV1", 90000, {"dav1ddec", "av1dec", "avdec_av1"}},
    {"audio", "OPUS", 48000, {"opusdec"}},
    {"audio", "PCMU", 8000, {"mulawdec"}},
    {"audio", "PCMA", 8000, {"alawdec"}},
};

GstCaps* receiveCodecCaps(const char* media)
{
    GstCaps* caps = gst_caps_new_empty();
    for (const ReceiveCodec& codec : kReceiveCodecs) {
        if (std::strcmp(codec.media, media) != 0)
            continue;
        bool decodable = false;
        for (const char* decoder : codec.decoders) {
            if (GstElementFactory* factory = gst_element_factory_find(decoder)) {
                gst_object_unref(factory);
                decodable = true;
                break;
            }
        }
        if (decodable) {
            gst_caps_append_structure(caps, gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, media, "encoding-name",
                                                              G_TYPE_STRING, codec.encodingName, "clock-rate", G_TYPE_INT,
                                                              codec.clockRate, nullptr));
        }
    }
    return caps;
}

std::optional<GstWebRTCSDPType> gstSdpType(RTCSdpType type)
{
    switch (type) {
    case RTCSdpType::Offer: return GST_WEBRTC_SDP_TYPE_OFFER;
    case RTCSdpType::PrAnswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case RTCSdpType::Answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
    case RTCSdpType::Rollback: return std::nullopt; // not supported by this engine
    }
    return std::nullopt;
}

RTCSdpType rtcSdpType(GstWebRTCSDPType type)
{
    switch (type) {
    case GST_WEBRTC_SDP_TYPE_OFFER: return RTCSdpType::Offer;
    case GST_WEBRTC_SDP_TYPE_PRANSWER: return RTCSdpType::PrAnswer;
    case GST_WEBRTC_SDP_TYPE_ANSWER: return RTCSdpType::Answer;
    case GST_WEBRTC_SDP_TYPE_ROLLBACK: return RTCSdpType::Rollback;
    }
    return RTCSdpType::Offer;
}

QString sdpText(const GstSDPMessage* message)
{
    gchar* text = gst_sdp_message_as_text(message);
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

// A webrtcbin description of text, or none when the text is not a description with media.
GstWebRTCSessionDescription* gstDescription(const RTCSessionDescription& description, QString* error)
{
    const auto type = gstSdpType(description.type);
    if (!type) {
        *error = QStringLiteral("Session descriptions of type %1 are not supported").arg(RTCSessionDescription::stringForType(description.type));
        return nullptr;
    }
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(description.sdp.toUtf8().constData(), &message) != GST_SDP_OK || !message
        || !description.sdp.startsWith(QLatin1String("v=")) || gst_sdp_message_medias_len(message) == 0) {
        if (message)
            gst_sdp_message_free(message);
        *error = QStringLiteral("The session description could not be parsed");
        return nullptr;
    }
    return gst_webrtc_session_description_new(*type, message);
}

// The error text of a finished promise, or none when it succeeded.
std::optional<QString> promiseError(GstPromise* promise)
{
    const GstPromiseResult result = gst_promise_wait(promise);
    if (result != GST_PROMISE_RESULT_REPLIED)
        return QStringLiteral("The operation was interrupted");
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("Unknown error");
        g_clear_error(&error);
        return text;
    }
    return std::nullopt;
}

// A promise whose reply is handed to onReply on webrtcbin's thread.
GstPromise* makePromise(std::function<void(GstPromise*)> onReply)
{
    auto* handler = new std::function<void(GstPromise*)>(std::move(onReply));
    return gst_promise_new_with_change_func([](GstPromise* promise, gpointer data) { (*static_cast<std::function<void(GstPromise*)>*>(data))(promise); },
                                           handler, [](gpointer data) { delete static_cast<std::function<void(GstPromise*)>*>(data); });
}

QString niceCandidateTypeName(NiceCandidateType type)
{
    switch (type) {
    case NICE_CANDIDATE_TYPE_HOST: return QStringLiteral("host");
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return QStringLiteral("srflx");
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return QStringLiteral("prflx");
    case NICE_CANDIDATE_TYPE_RELAYED: return QStringLiteral("relay");
    }
    return QStringLiteral("host");
}

StatsCandidateInput niceCandidateInput(const NiceCandidate* candidate)
{
    StatsCandidateInput input;
    input.candidateType = niceCandidateTypeName(candidate->type);
    gchar address[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&candidate->addr, address);
    input.address = QString::fromUtf8(address);
    input.port = int(nice_address_get_port(&candidate->addr));
    input.protocol = candidate->transport == NICE_CANDIDATE_TRANSPORT_UDP ? QStringLiteral("udp") : QStringLiteral("tcp");
    return input;
}

// The selected pair of the (bundled) ICE stream, read from libnice.
std::optional<StatsSelectedPairInput> selectedPair(GstElement* webrtc)
{
    GstObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return std::nullopt;
    NiceAgent* agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    gst_object_unref(ice);
    if (!agent)
        return std::nullopt;
    std::optional<StatsSelectedPairInput> pair;
    for (guint streamId = 1; streamId <= 16 && !pair; ++streamId) {
        NiceCandidate* local = nullptr;
        NiceCandidate* remote = nullptr;
        if (nice_agent_get_selected_pair(agent, streamId, NICE_COMPONENT_TYPE_RTP, &local, &remote) && local && remote)
            pair = StatsSelectedPairInput{niceCandidateInput(local), niceCandidateInput(remote), std::nullopt};
    }
    g_object_unref(agent);
    return pair;
}

QString kindOfCaps(const GstStructure* structure)
{
    const char* media = gst_structure_get_string(structure, "media");
    return media ? QString::fromUtf8(media) : QString();
}

} // namespace

GstPeerConnectionEngine::GstPeerConnectionEngine(std::shared_ptr<RTCFactoryCore> core)
    : core_(std::move(core))
{
}

std::shared_ptr<GstPeerConnectionEngine> GstPeerConnectionEngine::create(std::shared_ptr<RTCFactoryCore> core,
                                                                         const RTCConfiguration& configuration)
{
    ensureGstInitialized();
    auto engine = std::make_shared<GstPeerConnectionEngine>(std::move(core));
    if (!engine->start(configuration))
        return nullptr;
    return engine;
}

GstPeerConnectionEngine::~GstPeerConnectionEngine()
{
    close();
    if (pipeline_)
        gst_object_unref(pipeline_);
    if (webrtc_)
        gst_object_unref(webrtc_);
}

bool GstPeerConnectionEngine::start(const RTCConfiguration& configuration)
{
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!webrtc_) {
        rtcConsoleLog(RTCLoggingSeverity::Error, QStringLiteral("webrtcbin is not installed"));
        return false;
    }
    gst_object_ref_sink(webrtc_);
    pipeline_ = gst_pipeline_new(nullptr);
    gst_object_ref_sink(pipeline_);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    applyIceConfiguration(configuration);
    connectSignals();
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_set_sync_handler(bus, &GstPeerConnectionEngine::onBusMessage, this, nullptr);
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        rtcConsoleLog(RTCLoggingSeverity::Error, QStringLiteral("The peer connection pipeline did not start"));
        closing_ = true;
        stopPipeline();
        return false;
    }
    return true;
}

void GstPeerConnectionEngine::applyIceConfiguration(const RTCConfiguration& configuration)
{
    const WebRtcBinIceServers servers = webrtcbinIceServers(configuration.iceServers);
    for (const QString& ignored : servers.ignored)
        rtcConsoleLog(RTCLoggingSeverity::Warning, QStringLiteral("ICE server not used: %1").arg(ignored));
    if (!servers.stunServer.isEmpty())
        g_object_set(webrtc_, "stun-server", servers.stunServer.toUtf8().constData(), nullptr);
    for (const QString& turn : servers.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", turn.toUtf8().constData(), &added);
        if (!added)
            rtcConsoleLog(RTCLoggingSeverity::Warning, QStringLiteral("TURN server refused: %1").arg(redactedIceServerUri(turn)));
    }
    switch (configuration.iceTransportPolicy) {
    case RTCIceTransportPolicy::Relay:
        g_object_set(webrtc_, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
        break;
    case RTCIceTransportPolicy::All:
        break;
    case RTCIceTransportPolicy::None:
    case RTCIceTransportPolicy::NoHost:
        rtcConsoleLog(RTCLoggingSeverity::Warning, QStringLiteral("ICE transport policy %1 not supported; all candidates are used")
                                                       .arg(int(configuration.iceTransportPolicy)));
        break;
    }
    const QStringList addresses = core_->localAddresses();
    if (addresses.isEmpty())
        return;
    GstObject* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        for (const QString& text : addresses) {
            NiceAddress address;
            nice_address_init(&address);
            if (nice_address_set_from_string(&address, text.toUtf8().constData()))
                nice_agent_add_local_address(agent, &address);
            else
                rtcConsoleLog(RTCLoggingSeverity::Warning, QStringLiteral("Local address %1 is not an IP address").arg(text));
        }
        g_object_unref(agent);
    }
    if (ice)
        gst_object_unref(ice);
}

void GstPeerConnectionEngine::connectSignals()
{
    g_signal_connect(webrtc_, "on-negotiation-needed", G_CALLBACK(&GstPeerConnectionEngine::onNegotiationNeeded), this);
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(&GstPeerConnectionEngine::onIceCandidate), this);
    g_signal_connect(webrtc_, "notify::signaling-state", G_CALLBACK(&GstPeerConnectionEngine::onSignalingStateNotify), this);
    g_signal_connect(webrtc_, "notify::ice-connection-state", G_CALLBACK(&GstPeerConnectionEngine::onIceConnectionStateNotify), this);
    g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(&GstPeerConnectionEngine::onIceGatheringStateNotify), this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&GstPeerConnectionEngine::onPadAdded), this);
    g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(&GstPeerConnectionEngine::onDataChannel), this);
}

void GstPeerConnectionEngine::attach(const std::weak_ptr<RTCPeerConnection>& owner)
{
    owner_ = owner;
}

void GstPeerConnectionEngine::setDelegate(RTCPeerConnectionDelegate* delegate)
{
    std::lock_guard lock(callbackMutex_);
    delegate_ = closed_ ? nullptr : delegate;
}

RTCPeerConnectionDelegate* GstPeerConnectionEngine::delegate() const
{
    std::lock_guard lock(callbackMutex_);
    return delegate_;
}

// ---- signalling thread ----

void GstPeerConnectionEngine::post(std::function<void(GstPeerConnectionEngine&)> work)
{
    core_->signaling().post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    });
}

void GstPeerConnectionEngine::deliverEvent(const DelegateCall& call)
{
    std::lock_guard lock(callbackMutex_);
    if (closed_ || !delegate_)
        return;
    const std::shared_ptr<RTCPeerConnection> owner = owner_.lock();
    if (owner)
        call(*delegate_, owner);
}

void GstPeerConnectionEngine::deliverCompletion(const std::function<void()>& completion)
{
    std::lock_guard lock(callbackMutex_);
    if (!closed_ && completion)
        completion();
}

void GstPeerConnectionEngine::failLater(RTCPeerConnection::Completion completion, const QString& reason)
{
    post([completion = std::move(completion), reason](GstPeerConnectionEngine& self) {
        self.deliverCompletion([&] {
            if (completion)
                completion(RTCError{reason});
        });
    });
}

// ---- operations ----

void GstPeerConnectionEngine::ensureReceiveTransceivers(const std::vector<SdpMediaSection>& sections)
{
    int audio = 0;
    int video = 0;
    for (const SdpMediaSection& section : sections) {
        if (section.isRejected())
            continue;
        if (section.kind == QLatin1String("audio"))
            ++audio;
        else if (section.kind == QLatin1String("video"))
            ++video;
    }
    int addAudio = 0;
    int addVideo = 0;
    {
        std::lock_guard lock(mediaMutex_);
        addAudio = std::max(0, audio - audioTransceivers_);
        addVideo = std::max(0, video - videoTransceivers_);
        audioTransceivers_ += addAudio;
        videoTransceivers_ += addVideo;
    }
    for (const auto& [media, count] : {std::pair{"audio", addAudio}, std::pair{"video", addVideo}}) {
        for (int i = 0; i < count; ++i) {
            GstCaps* caps = receiveCodecCaps(media);
            GstWebRTCRTPTransceiver* transceiver = nullptr;
            g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
            gst_caps_unref(caps);
            if (transceiver)
                gst_object_unref(transceiver);
        }
    }
}

void GstPeerConnectionEngine::setRemoteDescription(const RTCSessionDescription& description, RTCPeerConnection::Completion completion)
{
    if (closing_)
        return;
    QString error;
    GstWebRTCSessionDescription* gstDesc = gstDescription(description, &error);
    if (!gstDesc) {
        failLater(std::move(completion), error);
        return;
    }
    auto sections = std::make_shared<std::vector<SdpMediaSection>>(parseSdpMediaSections(description.sdp));
    if (description.type == RTCSdpType::Offer)
        ensureReceiveTransceivers(*sections);
    auto shared = std::make_shared<RTCPeerConnection::Completion>(std::move(completion));
    GstPromise* promise = makePromise([core = core_, weak = weak_from_this(), sections, shared](GstPromise* p) {
        const auto failure = promiseError(p);
        core->signaling().post([weak, sections, shared, failure] {
            auto self = weak.lock();
            if (!self)
                return;
            if (!failure)
                self->remoteDescriptionApplied(*sections);
            self->deliverCompletion([&] {
                if (*shared)
                    (*shared)(failure ? std::optional<RTCError>(RTCError{*failure}) : std::nullopt);
            });
        });
    });
    g_signal_emit_by_name(webrtc_, "set-remote-description", gstDesc, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(gstDesc);
}

void GstPeerConnectionEngine::remoteDescriptionApplied(const std::vector<SdpMediaSection>& sections)
{
    std::vector<std::shared_ptr<RTCMediaStream>> added;
    std::vector<std::shared_ptr<RTCMediaStream>> removed;
    {
        std::lock_guard lock(mediaMutex_);
        remoteSections_ = sections;
        std::map<QString, std::shared_ptr<RTCMediaStream>> streams;
        std::map<QString, TrackEntry> tracks;
        for (const SdpMediaSection& section : sections) {
            const bool audio = section.kind == QLatin1String("audio");
            if ((!audio && section.kind != QLatin1String("video")) || !section.writerSends())
                continue;
            const QString mid = section.mid.isEmpty() ? QString::number(section.index) : section.mid;
            const QString streamId = section.streamId.isEmpty() ? QStringLiteral("default") : section.streamId;
            const QString trackId = section.trackId.isEmpty() ? section.kind + QLatin1Char('_') + mid : section.trackId;
            TrackEntry entry;
            const auto known = tracksByMid_.find(mid);
            if (known != tracksByMid_.end() && known->second.kind == section.kind)
                entry = known->second;
            entry.kind = section.kind;
            entry.streamId = streamId;
            if (audio && !entry.audio) {
                const SdpCodec* codec = section.codecs.empty() ? nullptr : &section.codecs.front();
                const QString codecText = codec ? QStringLiteral(", %1/%2").arg(codec->encodingName).arg(codec->clockRate) : QString();
                entry.audio = RTCAudioTrack::create(
                    trackId, std::make_shared<RTCAudioSource>(QStringLiteral("RTCAudioSource(remote, mid %1%2)").arg(mid, codecText)));
            } else if (!audio && !entry.video) {
                entry.video = RTCVideoTrack::create(trackId);
            }
            auto& stream = streams[streamId];
            if (!stream) {
                const auto existing = streams_.find(streamId);
                stream = existing != streams_.end() ? existing->second : std::make_shared<RTCMediaStream>(streamId);
            }
            if (entry.audio)
                stream->addAudioTrack(entry.audio);
            if (entry.video)
                stream->addVideoTrack(entry.video);
            tracks[mid] = entry;
        }
        // Tracks that are no longer sent leave their stream.
        for (const auto& [mid, entry] : tracksByMid_) {
            if (tracks.count(mid))
                continue;
            const auto stream = streams_.find(entry.streamId);
            if (stream == streams_.end())
                continue;
            if (entry.audio)
                stream->second->removeAudioTrack(entry.audio);
            if (entry.video)
                stream->second->removeVideoTrack(entry.video);
        }
        for (const auto& [id, stream] : streams) {
            if (!streams_.count(id))
                added.push_back(stream);
        }
        for (const auto& [id, stream] : streams_) {
            if (!streams.count(id))
                removed.push_back(stream);
        }
        streams_ = std::move(streams);
        tracksByMid_ = std::move(tracks);
    }
    for (const auto& stream : removed)
        deliverEvent([&](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionDidRemoveStream(pc, stream); });
    for (const auto& stream : added)
        deliverEvent([&](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionDidAddStream(pc, stream); });
}

void GstPeerConnectionEngine::createAnswer(const RTCMediaConstraints&, RTCPeerConnection::SessionDescriptionCompletion completion)
{
    if (closing_)
        return;
    auto shared = std::make_shared<RTCPeerConnection::SessionDescriptionCompletion>(std::move(completion));
    GstPromise* promise = makePromise([core = core_, weak = weak_from_this(), shared](GstPromise* p) {
        std::optional<QString> failure = promiseError(p);
        std::optional<RTCSessionDescription> answer;
        if (!failure) {
            GstWebRTCSessionDescription* gstAnswer = nullptr;
            const GstStructure* reply = gst_promise_get_reply(p);
            if (reply)
                gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &gstAnswer, nullptr);
            if (gstAnswer) {
                answer = RTCSessionDescription(RTCSdpType::Answer, sdpText(gstAnswer->sdp));
                gst_webrtc_session_description_free(gstAnswer);
            }
        }
        core->signaling().post([weak, shared, failure, answer] {
            if (auto self = weak.lock()) {
                self->deliverCompletion([&] {
                    if (*shared)
                        (*shared)(answer, failure ? std::optional<RTCError>(RTCError{*failure}) : std::nullopt);
                });
            }
        });
    });
    g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
    gst_promise_unref(promise);
}

void GstPeerConnectionEngine::setLocalDescription(const RTCSessionDescription& description, RTCPeerConnection::Completion completion)
{
    if (closing_)
        return;
    QString error;
    GstWebRTCSessionDescription* gstDesc = gstDescription(description, &error);
    if (!gstDesc) {
        failLater(std::move(completion), error);
        return;
    }
    auto sections = std::make_shared<std::vector<SdpMediaSection>>(parseSdpMediaSections(description.sdp));
    auto shared = std::make_shared<RTCPeerConnection::Completion>(std::move(completion));
    GstPromise* promise = makePromise([core = core_, weak = weak_from_this(), sections, shared](GstPromise* p) {
        const auto failure = promiseError(p);
        core->signaling().post([weak, sections, shared, failure] {
            auto self = weak.lock();
            if (!self)
                return;
            if (!failure) {
                std::lock_guard lock(self->mediaMutex_);
                self->localSections_ = *sections;
            }
            self->deliverCompletion([&] {
                if (*shared)
                    (*shared)(failure ? std::optional<RTCError>(RTCError{*failure}) : std::nullopt);
            });
        });
    });
    g_signal_emit_by_name(webrtc_, "set-local-description", gstDesc, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(gstDesc);
}

void GstPeerConnectionEngine::addIceCandidate(const RTCIceCandidate& candidate, RTCPeerConnection::Completion completion)
{
    if (closing_)
        return;
    QString line = candidate.sdp.trimmed();
    if (line.startsWith(QLatin1String("a=")))
        line = line.mid(2);
    if (line.isEmpty()) {
        // End of candidates: nothing to add.
        post([completion = std::move(completion)](GstPeerConnectionEngine& self) {
            self.deliverCompletion([&] {
                if (completion)
                    completion(std::nullopt);
            });
        });
        return;
    }
    const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!line.startsWith(QLatin1String("candidate:")) || fields.size() < 8 || fields[6] != QLatin1String("typ")) {
        failLater(std::move(completion), QStringLiteral("Malformed ICE candidate"));
        return;
    }
    std::optional<int> mLineIndex;
    {
        std::lock_guard lock(mediaMutex_);
        if (remoteSections_.empty()) {
            failLater(std::move(completion), QStringLiteral("No remote description is set"));
            return;
        }
        if (candidate.sdpMid && !candidate.sdpMid->isEmpty()) {
            mLineIndex = sdpSectionIndexForMid(remoteSections_, *candidate.sdpMid);
            if (!mLineIndex) {
                failLater(std::move(completion), QStringLiteral("No media section with mid %1").arg(*candidate.sdpMid));
                return;
            }
        } else if (candidate.sdpMLineIndex >= 0 && candidate.sdpMLineIndex < int(remoteSections_.size())) {
            mLineIndex = candidate.sdpMLineIndex;
        } else {
            failLater(std::move(completion), QStringLiteral("No media section %1").arg(candidate.sdpMLineIndex));
            return;
        }
    }
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", guint(*mLineIndex), line.toUtf8().constData());
    post([completion = std::move(completion)](GstPeerConnectionEngine& self) {
        self.deliverCompletion([&] {
            if (completion)
                completion(std::nullopt);
        });
    });
}

void GstPeerConnectionEngine::statistics(RTCPeerConnection::StatisticsCompletion completion)
{
    if (closing_)
        return;
    auto shared = std::make_shared<RTCPeerConnection::StatisticsCompletion>(std::move(completion));
    GstPromise* promise = makePromise([core = core_, weak = weak_from_this(), shared](GstPromise* p) {
        std::shared_ptr<GstStructure> stats;
        if (!promiseError(p)) {
            if (const GstStructure* reply = gst_promise_get_reply(p))
                stats.reset(gst_structure_copy(reply), gst_structure_free);
        }
        core->signaling().post([weak, shared, stats] {
            auto self = weak.lock();
            if (!self)
                return;
            const int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
            std::vector<StatsBranchInput> inputs;
            {
                std::lock_guard branchesLock(self->branchesMutex_);
                std::lock_guard mediaLock(self->mediaMutex_);
                for (const auto& branch : self->branches_) {
                    StatsBranchInput input{branch->info(), branch->counters(), {}, {}};
                    if (auto index = sdpSectionIndexForMid(self->remoteSections_, branch->info().mid)) {
                        if (const SdpCodec* codec = self->remoteSections_[size_t(*index)].codec(branch->info().payloadType)) {
                            input.sdpEncodingName = codec->encodingName;
                            input.sdpFmtp = codec->fmtp;
                        }
                    }
                    inputs.push_back(input);
                }
            }
            const RTCStatisticsReport report = buildStatisticsReport(now, readWebRtcBinStats(stats.get(), now), inputs,
                                                                     self->closing_ ? std::nullopt : selectedPair(self->webrtc_));
            self->deliverCompletion([&] {
                if (*shared)
                    (*shared)(report);
            });
        });
    });
    g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

void GstPeerConnectionEngine::close()
{
    bool stopAudio = false;
    {
        // Waits for a delegate event or completion in progress on the signalling thread.
        std::lock_guard lock(callbackMutex_);
        if (closed_)
            return;
        closed_ = true;
        delegate_ = nullptr;
        stopAudio = audioPlayoutStarted_;
        audioPlayoutStarted_ = false;
    }
    closing_ = true;
    stopPipeline();
    {
        std::lock_guard lock(branchesMutex_);
        for (const auto& branch : branches_) {
            if (auto* audio = dynamic_cast<AudioReceiveBranch*>(branch.get()))
                core_->mixer()->removeSource(audio->playoutBuffer());
        }
    }
    if (stopAudio)
        core_->audioReceiverStopped();
    signalingState_ = RTCSignalingState::Closed;
    iceConnectionState_ = RTCIceConnectionState::Closed;
}

void GstPeerConnectionEngine::stopPipeline()
{
    if (!pipeline_)
        return;
    // Joins every streaming thread: no frame is handed to a renderer after this.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    // A branch built while the state changed may have come up again.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    g_signal_handlers_disconnect_by_data(webrtc_, this);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
}

std::optional<RTCSessionDescription> GstPeerConnectionEngine::localDescription() const
{
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(webrtc_, "local-description", &description, nullptr);
    if (!description)
        return std::nullopt;
    RTCSessionDescription result(rtcSdpType(description->type), sdpText(description->sdp));
    gst_webrtc_session_description_free(description);
    return result;
}

std::optional<RTCSessionDescription> GstPeerConnectionEngine::remoteDescription() const
{
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(webrtc_, "remote-description", &description, nullptr);
    if (!description)
        return std::nullopt;
    RTCSessionDescription result(rtcSdpType(description->type), sdpText(description->sdp));
    gst_webrtc_session_description_free(description);
    return result;
}

RTCSignalingState GstPeerConnectionEngine::signalingState() const
{
    return signalingState_.load();
}

RTCIceConnectionState GstPeerConnectionEngine::iceConnectionState() const
{
    return iceConnectionState_.load();
}

RTCIceGatheringState GstPeerConnectionEngine::iceGatheringState() const
{
    return iceGatheringState_.load();
}

std::optional<QString> GstPeerConnectionEngine::localMidForMLine(int mLineIndex) const
{
    std::lock_guard lock(mediaMutex_);
    if (mLineIndex >= 0 && mLineIndex < int(localSections_.size()) && !localSections_[size_t(mLineIndex)].mid.isEmpty())
        return localSections_[size_t(mLineIndex)].mid;
    return std::nullopt;
}

// ---- media ----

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
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver"))
        g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        gchar* mid = nullptr;
        g_object_get(transceiver, "mid", &mid, nullptr);
        info.mid = QString::fromUtf8(mid);
        g_free(mid);
        gst_object_unref(transceiver);
    }

    TrackEntry entry;
    {
        std::lock_guard lock(mediaMutex_);
        auto it = tracksByMid_.find(info.mid);
        if (it == tracksByMid_.end() || it->second.kind != info.kind || boundMids_.count(info.mid)) {
            // With bundle, webrtcbin can tie a stream to the wrong transceiver; its caps tell the
            // truth: take the first unbound section of that kind that carries its payload type.
            it = tracksByMid_.end();
            for (const SdpMediaSection& section : remoteSections_) {
                if (section.kind == info.kind && section.codec(info.payloadType) && tracksByMid_.count(section.mid)
                    && !boundMids_.count(section.mid)) {
                    info.mid = section.mid;
                    it = tracksByMid_.find(section.mid);
                    break;
                }
            }
        }
        if (it != tracksByMid_.end()) {
            entry = it->second;
            boundMids_.insert(info.mid);
        }
    }
    std::unique_ptr<ReceiveBranch> branch;
    if (entry.video && info.kind == QLatin1String("video")) {
        branch = VideoReceiveBranch::create(pipeline_, pad, info, entry.video);
    } else if (entry.audio && info.kind == QLatin1String("audio")) {
        auto playout = core_->mixer()->addSource(entry.audio);
        branch = AudioReceiveBranch::create(pipeline_, pad, info, playout);
        if (branch)
            post([](GstPeerConnectionEngine& self) { self.startAudioPlayout(); });
        else
            core_->mixer()->removeSource(playout);
    }
    if (!branch) {
        // Nothing to show this stream on: let it flow into a sink so that the session keeps running.
        rtcConsoleLog(RTCLoggingSeverity::Warning, QStringLiteral("Received %1 stream %2 has no track; dropped").arg(info.kind, info.mid));
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(pipeline_), sink);
        gst_element_sync_state_with_parent(sink);
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
        return;
    }
    std::lock_guard lock(branchesMutex_);
    branches_.push_back(std::move(branch));
}

void GstPeerConnectionEngine::startAudioPlayout()
{
    std::lock_guard lock(callbackMutex_);
    if (closed_ || audioPlayoutStarted_)
        return;
    audioPlayoutStarted_ = true;
    core_->audioReceiverStarted();
}

GstBusSyncReply GstPeerConnectionEngine::handleBusMessage(GstMessage* message)
{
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
        break;
    }
    case GST_MESSAGE_QOS:
    case GST_MESSAGE_ELEMENT: {
        std::lock_guard lock(branchesMutex_);
        for (const auto& branch : branches_) {
            if (branch->handleBusMessage(message))
                break;
        }
        break;
    }
    default:
        break;
    }
    return GST_BUS_DROP;
}

// ---- webrtcbin callbacks ----

void GstPeerConnectionEngine::onNegotiationNeeded(GstElement*, gpointer data)
{
    auto* self = static_cast<GstPeerConnectionEngine*>(data);
    self->post([](GstPeerConnectionEngine& engine) {
        engine.deliverEvent([](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionShouldNegotiate(pc); });
    });
}

void GstPeerConnectionEngine::onIceCandidate(GstElement*, guint mLineIndex, gchar* candidate, gpointer data)
{
    auto* self = static_cast<GstPeerConnectionEngine*>(data);
    const QString line = QString::fromUtf8(candidate);
    if (line.isEmpty())
        return;
    self->post([line, mLineIndex](GstPeerConnectionEngine& engine) {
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
            if (engine.deliveredIceState_ == state)
                return;
            // webrtcbin may go from checking straight to completed; completed always follows connected.
            if (state == RTCIceConnectionState::Completed && engine.deliveredIceState_ != RTCIceConnectionState::Connected)
                states.push_back(RTCIceConnectionState::Connected);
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
            if (engine.deliveredGatheringState_ == state)
                return;
            engine.deliveredGatheringState_ = state;
        }
        engine.deliverEvent([state](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionDidChangeIceGatheringState(pc, state); });
    });
}

void GstPeerConnectionEngine::onPadAdded(GstElement*, GstPad* pad, gpointer data)
{
    auto* self = static_cast<GstPeerConnectionEngine*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || self->closing_)
        return;
    self->handleSourcePad(pad);
}

void GstPeerConnectionEngine::onDataChannel(GstElement*, GObject* channel, gpointer data)
{
    auto* self = static_cast<GstPeerConnectionEngine*>(data);
    gchar* label = nullptr;
    gint id = -1;
    g_object_get(channel, "label", &label, "id", &id, nullptr);
    auto dataChannel = std::make_shared<RTCDataChannel>(QString::fromUtf8(label), id);
    g_free(label);
    self->post([dataChannel](GstPeerConnectionEngine& engine) {
        engine.deliverEvent([&](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionDidOpenDataChannel(pc, dataChannel); });
    });
}

GstBusSyncReply GstPeerConnectionEngine::onBusMessage(GstBus*, GstMessage* message, gpointer data)
{
    return static_cast<GstPeerConnectionEngine*>(data)->handleBusMessage(message);
}
