/*
 * Runs one peer connection on a GStreamer pipeline around a webrtcbin. start builds the pipeline
 * and sets it playing, and the SDP, candidate and statistics operations drive webrtcbin's action
 * signals with promises. Each promise reply is posted to the signalling thread, where the
 * completion or delegate call runs. Those calls run under callbackMutex_ and only while closed_ is
 * unset, so close waits for one in progress and silences the rest, while closing_ makes new
 * operations return at once. mediaMutex_ guards the remote and local section lists, remotePeer_
 * and the transceiver counts, and branchesMutex_ guards the receive branches. Posted work holds
 * the engine only weakly, so nothing runs after the engine is gone.
 */
#include "platform/rtc/GstPeerConnectionEngine.h"

#include "platform/rtc/AudioPlayoutMixer.h"
#include "platform/rtc/AudioReceiveBranch.h"
#include "platform/rtc/GstRuntime.h"
#include "platform/rtc/GstSessionDescriptions.h"
#include "platform/rtc/GstStatsReader.h"
#include "platform/rtc/IceServerUrls.h"
#include "platform/rtc/NiceSelectedPair.h"
#include "platform/rtc/RTCFactoryCore.h"
#include "platform/rtc/RTCPeerConnectionDelegate.h"
#include "platform/rtc/ReceiveCodecPreferences.h"
#include "platform/rtc/RtcConsoleLog.h"
#include "platform/rtc/StatsReportBuilder.h"

#include <QDateTime>

#include <algorithm>

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>


GstPeerConnectionEngine::GstPeerConnectionEngine(std::shared_ptr<RTCFactoryCore> core)
    : core_(std::move(core))
{
}

// Returns null when webrtcbin is missing or the pipeline does not reach PLAYING.
std::shared_ptr<GstPeerConnectionEngine> GstPeerConnectionEngine::create(std::shared_ptr<RTCFactoryCore> core,
                                                                         const RTCConfiguration& configuration)
{
    ensureGstInitialized();
    auto engine = std::make_shared<GstPeerConnectionEngine>(std::move(core));
    // Must be set before start, because start hands it to applyIceConfiguration.
    engine->configuration_ = configuration;
    if (!engine->start())
        return nullptr;
    return engine;
}

GstPeerConnectionEngine::~GstPeerConnectionEngine()
{
    // Stops the pipeline and joins its threads before the element references below are dropped.
    close();
    if (pipeline_)
        gst_object_unref(pipeline_);
    if (webrtc_)
        gst_object_unref(webrtc_);
}

bool GstPeerConnectionEngine::start()
{
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!webrtc_) {
        rtcConsoleLog(RTCLoggingSeverity::Error, QStringLiteral("webrtcbin is not installed"));
        return false;
    }
    // Sinking the floating references gives the engine its own reference to each element, dropped
    // in the destructor; gst_bin_add then takes another for the pipeline.
    gst_object_ref_sink(webrtc_);
    pipeline_ = gst_pipeline_new(nullptr);
    gst_object_ref_sink(pipeline_);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    // Max-bundle carries every media section over one transport.
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    applyIceConfiguration(configuration_);
    connectSignals();
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    // A sync handler runs on whichever thread posts the message; stopPipeline removes it again so
    // that no message reaches this engine after close.
    gst_bus_set_sync_handler(bus, &GstPeerConnectionEngine::onBusMessage, this, nullptr);
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        rtcConsoleLog(RTCLoggingSeverity::Error, QStringLiteral("The peer connection pipeline did not start"));
        // Marks the engine closing so later operations return at once.
        closing_ = true;
        stopPipeline();
        return false;
    }
    return true;
}

void GstPeerConnectionEngine::applyIceConfiguration(const RTCConfiguration& configuration)
{
    // The configured servers are sorted into one STUN server, TURN servers and those webrtcbin
    // cannot take, which are only logged.
    const WebRtcBinIceServers servers = webrtcbinIceServers(configuration.iceServers);
    for (const QString& ignored : servers.ignored)
        rtcConsoleLog(RTCLoggingSeverity::Warning, QStringLiteral("ICE server not used: %1").arg(ignored));
    if (!servers.stunServer.isEmpty())
        g_object_set(webrtc_, "stun-server", servers.stunServer.toUtf8().constData(), nullptr);
    for (const QString& turn : servers.turnServers) {
        gboolean added = FALSE;
        // add-turn-server reports through its out argument whether webrtcbin accepted the URI.
        g_signal_emit_by_name(webrtc_, "add-turn-server", turn.toUtf8().constData(), &added);
        if (!added)
            rtcConsoleLog(RTCLoggingSeverity::Warning, QStringLiteral("TURN server refused: %1").arg(redactedIceServerUri(turn)));
    }
    // Relay is passed on and All is webrtcbin's default; None and NoHost cannot be expressed, so
    // every candidate is used.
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
    // With no local addresses from the core, the ICE agent keeps the addresses it finds itself.
    const QStringList addresses = core_->localAddresses();
    if (addresses.isEmpty())
        return;
    GstObject* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    // Reaches the libnice agent only if the ICE object has an "agent" property; otherwise the
    // addresses are silently not added.
    if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        for (const QString& text : addresses) {
            NiceAddress address;
            nice_address_init(&address);
            // An address that does not parse as IP is logged and skipped; the rest are still
            // added.
            if (nice_address_set_from_string(&address, text.toUtf8().constData()))
                nice_agent_add_local_address(agent, &address);
            else
                rtcConsoleLog(RTCLoggingSeverity::Warning, QStringLiteral("Local address %1 is not an IP address").arg(text));
        }
        // g_object_get returned a reference for each object property, released here and below.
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
    g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(&GstPeerConnectionEngine::onConnectionStateNotify), this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&GstPeerConnectionEngine::onPadAdded), this);
    g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(&GstPeerConnectionEngine::onDataChannel), this);
}

void GstPeerConnectionEngine::attach(const std::weak_ptr<RTCPeerConnection>& owner)
{
    // Held weakly so the engine never keeps its peer connection alive; deliverEvent skips events
    // once the owner is gone.
    owner_ = owner;
}

void GstPeerConnectionEngine::setDelegate(RTCPeerConnectionDelegate* delegate)
{
    std::lock_guard lock(callbackMutex_);
    // After close the delegate stays null, so no event can reach a delegate set later.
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
    // Captures a weak reference, so work posted before the engine is destroyed is dropped instead
    // of running on a dead object.
    core_->signaling().post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    });
}

// Holds callbackMutex_ for the whole call, which is how close waits for it; since std::mutex is
// not recursive, a delegate must not call setDelegate, delegate or close from inside the call.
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

// Posts the failure, so the completion always runs later on the signalling thread, never inside
// the caller's own call.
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
    // Counts the audio and video sections the offer does not reject.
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
        // Only the shortfall is added: an offer with two audio and one video section against one
        // existing audio transceiver adds one audio and one video; the counts are reserved under
        // the lock and the signals emitted after it.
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
            // Each new transceiver only receives and offers receiveCodecCaps; the reference the
            // signal returns is dropped at once.
            g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
            gst_caps_unref(caps);
            if (transceiver)
                gst_object_unref(transceiver);
        }
    }
}

void GstPeerConnectionEngine::setRemoteDescription(const RTCSessionDescription& description, RTCPeerConnection::Completion completion)
{
    // Once closing, the completion is never called.
    if (closing_)
        return;
    QString error;
    GstWebRTCSessionDescription* gstDesc = gstDescription(description, &error);
    if (!gstDesc) {
        failLater(std::move(completion), error);
        return;
    }
    // Parsed now, but applied to remoteStreams_ only if webrtcbin accepts the description.
    auto sections = std::make_shared<std::vector<SdpMediaSection>>(parseSdpMediaSections(description.sdp));
    // Receive transceivers must exist before webrtcbin sees the offer so that it can pair them
    // with its sections; an answer needs none.
    if (description.type == RTCSdpType::Offer)
        ensureReceiveTransceivers(*sections);
    auto shared = std::make_shared<RTCPeerConnection::Completion>(std::move(completion));
    GstPromise* promise = makePromise([core = core_, weak = weak_from_this(), sections, shared,
                                       remotePeer = sdpRemotePeerIdentity(description.sdp)](GstPromise* p) {
        const auto failure = promiseError(p);
        core->signaling().post([weak, sections, shared, failure, remotePeer] {
            auto self = weak.lock();
            if (!self)
                return;
            if (!failure)
                self->remoteDescriptionApplied(*sections, remotePeer);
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

void GstPeerConnectionEngine::remoteDescriptionApplied(const std::vector<SdpMediaSection>& sections, const QString& remotePeer)
{
    RemoteStreamSet::Changes changes;
    {
        // Computes the added and removed streams under mediaMutex_ and delivers them after
        // releasing it, so a delegate may call engine methods that take that lock.
        std::lock_guard lock(mediaMutex_);
        changes = remoteStreams_.apply(sections);
        remotePeer_ = remotePeer;
    }
    for (const auto& stream : changes.removed)
        deliverEvent([&](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionDidRemoveStream(pc, stream); });
    for (const auto& stream : changes.added)
        deliverEvent([&](RTCPeerConnectionDelegate& d, const auto& pc) { d.peerConnectionDidAddStream(pc, stream); });
}

void GstPeerConnectionEngine::createAnswer(const RTCMediaConstraints&, RTCPeerConnection::SessionDescriptionCompletion completion)
{
    if (closing_)
        return;
    // Codec preferences must be on the transceivers before create-answer, because webrtcbin builds
    // the answer from them.
    std::vector<int> unreceivable = preferReceivableCodecs();
    auto shared = std::make_shared<RTCPeerConnection::SessionDescriptionCompletion>(std::move(completion));
    GstPromise* promise = makePromise([core = core_, weak = weak_from_this(), shared, unreceivable = std::move(unreceivable)](GstPromise* p) {
        std::optional<QString> failure = promiseError(p);
        std::optional<RTCSessionDescription> answer;
        if (!failure) {
            GstWebRTCSessionDescription* gstAnswer = nullptr;
            const GstStructure* reply = gst_promise_get_reply(p);
            if (reply)
                gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &gstAnswer, nullptr);
            if (gstAnswer) {
                // The answer text is rewritten so that each section index in unreceivable is
                // marked inactive.
                answer = RTCSessionDescription(RTCSdpType::Answer, sdpWithInactiveSections(sdpText(gstAnswer->sdp), unreceivable));
                gst_webrtc_session_description_free(gstAnswer);
            }
        }
        // Answer and failure are copied out of the promise before posting, because the reply
        // belongs to the promise.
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

std::vector<int> GstPeerConnectionEngine::preferReceivableCodecs()
{
    // Copies the sections, so the webrtcbin calls below run without mediaMutex_.
    std::vector<SdpMediaSection> sections;
    {
        std::lock_guard lock(mediaMutex_);
        sections = remoteStreams_.sections();
    }
    GArray* transceivers = nullptr;
    g_signal_emit_by_name(webrtc_, "get-transceivers", &transceivers);
    if (!transceivers)
        return {};
    // A transceiver answers the section it was bound to before; the others, in order, answer the
    // next unbound section of their kind, as webrtcbin pairs them (the first whose codecs fit).
    std::vector<GstWebRTCRTPTransceiver*> unbound;
    std::vector<bool> bound(sections.size(), false);
    std::vector<std::pair<GstWebRTCRTPTransceiver*, size_t>> pairs;
    for (guint i = 0; i < transceivers->len; ++i) {
        GstWebRTCRTPTransceiver* transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
        // G_MAXUINT stays when the property is left unset; any index outside the sections counts
        // as unbound.
        guint mLineIndex = G_MAXUINT;
        g_object_get(transceiver, "mlineindex", &mLineIndex, nullptr);
        if (mLineIndex < sections.size()) {
            bound[mLineIndex] = true;
            pairs.emplace_back(transceiver, mLineIndex);
        } else {
            unbound.push_back(transceiver);
        }
    }
    // Pairs in transceiver order: with sections audio 0, video 1 and audio 2, a video transceiver
    // bound to 1 and an unbound audio one, the audio one takes section 0.
    for (GstWebRTCRTPTransceiver* transceiver : unbound) {
        GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
        g_object_get(transceiver, "kind", &kind, nullptr);
        const QLatin1String kindName(kind == GST_WEBRTC_KIND_AUDIO ? "audio" : kind == GST_WEBRTC_KIND_VIDEO ? "video" : "");
        for (size_t index = 0; index < sections.size(); ++index) {
            if (!bound[index] && !sections[index].isRejected() && sections[index].kind == kindName) {
                bound[index] = true;
                pairs.emplace_back(transceiver, index);
                break;
            }
        }
    }
    // Sections other than audio and video keep webrtcbin's defaults.
    for (const auto& [transceiver, index] : pairs) {
        const SdpMediaSection& section = sections[index];
        if (section.kind != QLatin1String("audio") && section.kind != QLatin1String("video"))
            continue;
        // webrtcbin answers with the codecs both sides list; only one whose receive chain is
        // installed may be among them, the first the offer lists.
        GstCaps* caps = answerCodecCaps(section);
        // Replaces any preference the transceiver had, so answerCodecCaps decides the answer's
        // codecs for that section.
        g_object_set(transceiver, "codec-preferences", caps, nullptr);
        gst_caps_unref(caps);
    }
    g_array_unref(transceivers);
    // With nothing it can take, webrtcbin answers with the offer's own codecs: such a section is
    // answered inactive instead, so that nothing is sent on it.
    std::vector<int> unreceivable;
    // Checked over every section, paired or not, using the section's own SDP index.
    for (const SdpMediaSection& section : sections) {
        if (section.isRejected() || (section.kind != QLatin1String("audio") && section.kind != QLatin1String("video")))
            continue;
        const bool receivable = std::any_of(section.codecs.begin(), section.codecs.end(), [&](const SdpCodec& codec) {
            return isReceivableCodec(section.kind, codec.encodingName, codec.clockRate);
        });
        if (!receivable)
            unreceivable.push_back(section.index);
    }
    return unreceivable;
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
    // Stored in localSections_ only on success, for localMidForMLine to read.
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
    // Accepts the candidate line with or without a leading "a=" and surrounding spaces; an empty
    // line marks the end of candidates.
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
    // A candidate line has foundation, component, transport, priority, address, port, "typ" and
    // type, so at least eight fields with "typ" as the seventh.
    if (!line.startsWith(QLatin1String("candidate:")) || fields.size() < 8 || fields[6] != QLatin1String("typ")) {
        failLater(std::move(completion), QStringLiteral("Malformed ICE candidate"));
        return;
    }
    std::optional<int> mLineIndex;
    {
        std::lock_guard lock(mediaMutex_);
        // remoteStreams_ has sections only after a remote description was applied.
        if (remoteStreams_.sections().empty()) {
            failLater(std::move(completion), QStringLiteral("No remote description is set"));
            return;
        }
        // A non-empty mid takes precedence: if it names no section the call fails even when
        // sdpMLineIndex is valid.
        if (candidate.sdpMid && !candidate.sdpMid->isEmpty()) {
            mLineIndex = sdpSectionIndexForMid(remoteStreams_.sections(), *candidate.sdpMid);
            if (!mLineIndex) {
                failLater(std::move(completion), QStringLiteral("No media section with mid %1").arg(*candidate.sdpMid));
                return;
            }
        } else if (candidate.sdpMLineIndex >= 0 && candidate.sdpMLineIndex < int(remoteStreams_.sections().size())) {
            mLineIndex = candidate.sdpMLineIndex;
        } else {
            failLater(std::move(completion), QStringLiteral("No media section %1").arg(candidate.sdpMLineIndex));
            return;
        }
    }
    // Emitted after mediaMutex_ is released. The completion reports success as soon as the
    // candidate is handed to webrtcbin.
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
    // The reply structure is copied in the promise handler because it belongs to the promise; the
    // copy is freed when the last posted capture drops it.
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
            // The report uses microseconds since the epoch.
            const int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
            std::vector<StatsBranchInput> inputs;
            {
                // Takes branchesMutex_ before mediaMutex_.
                std::lock_guard branchesLock(self->branchesMutex_);
                std::lock_guard mediaLock(self->mediaMutex_);
                for (const auto& branch : self->branches_) {
                    StatsBranchInput input{branch->info(), branch->counters(), {}, {}};
                    // A branch gets the SDP encoding name and fmtp of its payload type only when
                    // its mid and payload type are in the remote sections; otherwise both stay
                    // empty.
                    if (auto index = sdpSectionIndexForMid(self->remoteStreams_.sections(), branch->info().mid)) {
                        if (const SdpCodec* codec = self->remoteStreams_.sections()[size_t(*index)].codec(branch->info().payloadType)) {
                            input.sdpEncodingName = codec->encodingName;
                            input.sdpFmtp = codec->fmtp;
                        }
                    }
                    inputs.push_back(input);
                }
            }
            const RTCStatisticsReport report = buildStatisticsReport(now, readWebRtcBinStats(stats.get(), now), inputs,
                                                                     self->closing_ ? std::nullopt : selectedCandidatePair(self->webrtc_));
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
        // A second close returns here, so close can run from both the peer connection and the
        // destructor.
        if (closed_)
            return;
        closed_ = true;
        delegate_ = nullptr;
        // Taken under callbackMutex_, as startSuccessor moves the flag under the same lock, so
        // only one engine reports playout stopped.
        stopAudio = audioPlayoutStarted_;
        audioPlayoutStarted_ = false;
    }
    // Set only after callbacks are silenced; from here new operations return at once.
    closing_ = true;
    stopPipeline();
    {
        std::lock_guard lock(branchesMutex_);
        // Audio buffers leave the mixer only after the pipeline is stopped, when no decoder is
        // still writing to them.
        for (const auto& branch : branches_) {
            if (auto* audio = dynamic_cast<AudioReceiveBranch*>(branch.get()))
                core_->mixer()->removeSource(audio->playoutBuffer());
        }
    }
    if (stopAudio)
        core_->audioReceiverStopped();
    // The states become Closed without any notification, because the delegate is already cleared.
    signalingState_ = RTCSignalingState::Closed;
    iceConnectionState_ = RTCIceConnectionState::Closed;
    connectionState_ = RTCPeerConnectionState::Closed;
}

void GstPeerConnectionEngine::stopPipeline()
{
    // pipeline_ is still null when start found no webrtcbin.
    if (!pipeline_)
        return;
    // sctpdec adds a new stream's pad before starting its task, and its stop removes every pad
    // without refusing input first: a message read meanwhile would leave a task on a removed pad.
    // Shutting its input first waits for a message being read and refuses the rest.
    const auto shutInput = [](const GValue* item, gpointer) {
        GstPad* input = gst_element_get_static_pad(GST_ELEMENT(g_value_get_object(item)), "sink");
        gst_pad_set_active(input, FALSE);
        gst_object_unref(input);
    };
    GstIterator* decoders = gst_bin_iterate_all_by_element_factory_name(GST_BIN(webrtc_), "sctpdec");
    // On RESYNC the walk starts over; a pad shut twice stays inactive.
    while (gst_iterator_foreach(decoders, shutInput, nullptr) == GST_ITERATOR_RESYNC)
        gst_iterator_resync(decoders);
    gst_iterator_free(decoders);
    // Joins every streaming thread: no frame is handed to a renderer after this.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    // A branch built while the state changed may have come up again.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    // webrtcbin keeps the data-channel elements (SCTP and the channels' sources) out of its own
    // state changes; left running, their threads would outlive the connection.
    stopRunningElements();
    // Disconnects every webrtcbin handler that was given this engine, so no signal reaches it
    // after close.
    g_signal_handlers_disconnect_by_data(webrtc_, this);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    // Removes the sync handler that start installed.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
}

void GstPeerConnectionEngine::stopRunningElements()
{
    // Elements are collected with a reference and stopped only after the walk ends; a RESYNC drops
    // the partial list and starts over.
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc_));
    GValue item = G_VALUE_INIT;
    std::vector<GstElement*> running;
    for (bool done = false; !done;) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            // An element counts as running if it is out of NULL or has a state change pending.
            const bool active = GST_STATE(element) != GST_STATE_NULL || GST_STATE_PENDING(element) != GST_STATE_VOID_PENDING;
            if (active)
                running.push_back(GST_ELEMENT(gst_object_ref(element)));
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            for (GstElement* element : running)
                gst_object_unref(element);
            running.clear();
            gst_iterator_resync(it);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    for (GstElement* element : running) {
        // Clears the locked state so that setting NULL stops the element, and its threads with it.
        gst_element_set_locked_state(element, FALSE);
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    }
}

std::optional<RTCSessionDescription> GstPeerConnectionEngine::localDescription() const
{
    GstWebRTCSessionDescription* description = nullptr;
    // The property returns a copy of the description, freed once it is converted.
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
    // Same as localDescription, for the remote side.
    g_object_get(webrtc_, "remote-description", &description, nullptr);
    if (!description)
        return std::nullopt;
    RTCSessionDescription result(rtcSdpType(description->type), sdpText(description->sdp));
    gst_webrtc_session_description_free(description);
    return result;
}

RTCSignalingState GstPeerConnectionEngine::signalingState() const
{
    // Read atomically, so any thread may call these getters without a lock.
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

RTCPeerConnectionState GstPeerConnectionEngine::connectionState() const
{
    return connectionState_.load();
}

bool GstPeerConnectionEngine::isNewRemotePeer(const RTCSessionDescription& offer) const
{
    // Only an offer can bring a new peer.
    if (offer.type != RTCSdpType::Offer)
        return false;
    const QString identity = sdpRemotePeerIdentity(offer.sdp);
    std::lock_guard lock(mediaMutex_);
    // True only when both identities are known and differ; before any remote description
    // remotePeer_ is empty and this is false.
    return !remotePeer_.isEmpty() && !identity.isEmpty() && identity != remotePeer_;
}

std::shared_ptr<RTCPeerConnectionEngine> GstPeerConnectionEngine::startSuccessor()
{
    // webrtcbin keeps its first DTLS session and ICE credentials for good: a new remote peer needs
    // a webrtcbin of its own.
    std::shared_ptr<GstPeerConnectionEngine> successor = create(core_, configuration_);
    if (!successor)
        return nullptr;
    {
        // scoped_lock takes both mutexes without a fixed order, so two engines doing this at once
        // cannot deadlock.
        std::scoped_lock lock(mediaMutex_, successor->mediaMutex_);
        successor->remoteStreams_ = remoteStreams_;
        // The successor keeps the known remote streams, with the copy's bindings released.
        successor->remoteStreams_.releaseBindings();
    }
    {
        // Playout goes on without a stop: the successor ends it when it closes.
        std::scoped_lock lock(callbackMutex_, successor->callbackMutex_);
        // Moves the flag instead of copying it, so only the successor calls audioReceiverStopped,
        // when it closes.
        successor->audioPlayoutStarted_ = audioPlayoutStarted_;
        audioPlayoutStarted_ = false;
    }
    return successor;
}

std::optional<QString> GstPeerConnectionEngine::localMidForMLine(int mLineIndex) const
{
    std::lock_guard lock(mediaMutex_);
    // Gives no mid for an index outside the local description or a section whose mid is empty.
    if (mLineIndex >= 0 && mLineIndex < int(localSections_.size()) && !localSections_[size_t(mLineIndex)].mid.isEmpty())
        return localSections_[size_t(mLineIndex)].mid;
    return std::nullopt;
}
