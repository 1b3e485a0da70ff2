/*
 * Builds a GStreamer launch description from the options: a test picture and/or a sine tone,
 * encoded and payloaded into one webrtcbin named "send". It then drives that element as a sending
 * WebRTC peer. start builds and plays the pipeline, asks webrtcbin for an offer and arms a
 * gathering timer. The static callbacks pass their results into postToMain, and member state is
 * changed only inside those posted lambdas. offerReady is emitted once per offer, at the first
 * gatheringFinished call after the local offer text is stored. Remote candidates wait in
 * pendingCandidates_ until applyAnswer has set the remote description.
 */
#include "RtcSenderPipeline.h"

#include "diagnostics/MainThread.h"
#include "platform/rtc/GstRuntime.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

namespace {

// Longest wait for ICE gathering before the offer goes out with the candidates found so far.
constexpr int kGatheringTimeoutMs = 3000;

// Each branch ends in "send.", which links it to the webrtcbin. With the defaults (320x240 at 30
// fps) size reads "width=320,height=240,framerate=30/1" and a key frame comes at least every 60
// frames.
QString videoBranch(const RtcSenderOptions& o)
{
    const QString size = QStringLiteral("width=%1,height=%2,framerate=%3/1").arg(o.width).arg(o.height).arg(o.framesPerSecond);
    QString source = QStringLiteral("videotestsrc is-live=true pattern=smpte horizontal-speed=4 ! ");
    // With a band, the test picture is drawn topBand rows shorter and videobox's negative top adds
    // that many black rows back. For example, height 240 with a band of 40 draws 200 rows, and the
    // output is 240 rows.
    if (o.clock || o.topBand > 0) {
        // Clock and band are drawn on 8-bit pictures; the format caps after them convert as needed.
        source += QStringLiteral("video/x-raw,width=%1,height=%2,framerate=%3/1 ! ")
                      .arg(o.width).arg(o.height - o.topBand).arg(o.framesPerSecond);
        if (o.clock) {
            source += QStringLiteral("clockoverlay time-format=\"%H:%M:%S\" halignment=center valignment=center "
                                     "shaded-background=true font-desc=\"Sans Bold %1\" ! ")
                          .arg(std::max(10, o.height / 18));
        }
        if (o.topBand > 0)
            source += QStringLiteral("videobox top=-%1 fill=black ! ").arg(o.topBand);
        source += QStringLiteral("videoconvert ! ");
    }
    // Two seconds' worth of frames between key frames.
    const int keyInterval = o.framesPerSecond * 2;
    switch (o.videoCodec) {
    case RtcSenderOptions::VideoCodec::VP8:
        return source + QStringLiteral("video/x-raw,format=I420,%1 ! queue max-size-buffers=2 ! "
                                       "vp8enc deadline=1 cpu-used=8 threads=2 end-usage=cbr target-bitrate=%2 "
                                       "keyframe-max-dist=%3 error-resilient=partitions ! "
                                       "rtpvp8pay pt=96 picture-id-mode=15-bit ! "
                                       "application/x-rtp,media=video,encoding-name=VP8,payload=96 ! send.")
                            .arg(size).arg(o.videoBitrateKbps * 1000).arg(keyInterval);
    case RtcSenderOptions::VideoCodec::H264:
        return source + QStringLiteral("video/x-raw,format=I420,%1 ! queue max-size-buffers=2 ! "
                                       "x264enc tune=zerolatency speed-preset=ultrafast bitrate=%2 key-int-max=%3 threads=2 ! "
                                       "video/x-h264,profile=constrained-baseline ! "
                                       "rtph264pay pt=102 config-interval=-1 aggregate-mode=zero-latency ! "
                                       "application/x-rtp,media=video,encoding-name=H264,payload=102 ! send.")
                            .arg(size).arg(o.videoBitrateKbps).arg(keyInterval);
    case RtcSenderOptions::VideoCodec::H265Main10: {
        // The transfer setting is used only here: Pq and Hlg pick BT.2100 colorimetry, and Sdr
        // picks bt709.
        const QString colorimetry = o.transfer == RtcSenderOptions::Transfer::Pq    ? QStringLiteral("bt2100-pq")
                                    : o.transfer == RtcSenderOptions::Transfer::Hlg ? QStringLiteral("bt2100-hlg")
                                                                                    : QStringLiteral("bt709");
        return source + QStringLiteral("video/x-raw,format=I420_10LE,colorimetry=%1,%2 ! queue max-size-buffers=2 ! "
                                       "x265enc tune=zerolatency speed-preset=ultrafast bitrate=%3 key-int-max=%4 ! "
                                       "rtph265pay pt=104 config-interval=-1 aggregate-mode=zero-latency ! "
                                       "application/x-rtp,media=video,encoding-name=H265,payload=104 ! send.")
                            .arg(colorimetry, size).arg(o.videoBitrateKbps).arg(keyInterval);
    }
    }
    // Reached only for a codec value outside the enumerators; it yields an empty branch.
    return {};
}

QString audioBranch(const RtcSenderOptions& o)
{
    // The Opus format parameters are those that media servers usually offer.
    return QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1 volume=0.5 ! audioconvert ! audioresample ! "
                          "audio/x-raw,rate=48000,channels=2 ! opusenc frame-size=20 ! rtpopuspay pt=110 ! "
                          "application/x-rtp,media=audio,encoding-name=OPUS,payload=110,clock-rate=48000,"
                          "minptime=(string)10,useinbandfec=(string)1 ! send.")
        .arg(o.audioFrequencyHz);
}

// GStreamer elements the options need.
QStringList requiredElements(const RtcSenderOptions& o)
{
    QStringList names{QStringLiteral("webrtcbin")};
    // Video elements are checked only when video is sent, matching build, which leaves out the
    // whole video branch otherwise.
    if (o.sendVideo) {
        names << QStringLiteral("videotestsrc");
        if (o.clock)
            names << QStringLiteral("clockoverlay");
        if (o.topBand > 0)
            names << QStringLiteral("videobox");
        if (o.clock || o.topBand > 0)
            names << QStringLiteral("videoconvert");
        switch (o.videoCodec) {
        case RtcSenderOptions::VideoCodec::VP8: names << QStringLiteral("vp8enc") << QStringLiteral("rtpvp8pay"); break;
        case RtcSenderOptions::VideoCodec::H264: names << QStringLiteral("x264enc") << QStringLiteral("rtph264pay"); break;
        case RtcSenderOptions::VideoCodec::H265Main10: names << QStringLiteral("x265enc") << QStringLiteral("rtph265pay"); break;
        }
    }
    if (o.sendAudio)
        names << QStringLiteral("audiotestsrc") << QStringLiteral("opusenc") << QStringLiteral("rtpopuspay");
    return names;
}

} // namespace

RtcSenderPipeline::RtcSenderPipeline(RtcSenderOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
{
    // GStreamer must be initialized before any factory lookup or gst_parse_launch.
    ensureGstInitialized();
}

QStringList RtcSenderPipeline::missingElements(const RtcSenderOptions& options)
{
    ensureGstInitialized();
    QStringList missing;
    for (const QString& name : requiredElements(options)) {
        // gst_element_factory_find returns a reference that must be released; null means no
        // installed plugin provides the element.
        GstElementFactory* factory = gst_element_factory_find(name.toUtf8().constData());
        if (factory)
            gst_object_unref(factory);
        else
            missing << name;
    }
    return missing;
}

RtcSenderPipeline::~RtcSenderPipeline()
{
    // Only a built pipeline holds references. Going to the NULL state stops streaming, and
    // disconnecting the handlers keeps webrtcbin callbacks from reaching this object afterwards.
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        g_signal_handlers_disconnect_by_data(webrtc_, this);
        gst_object_unref(webrtc_);
        gst_object_unref(pipeline_);
    }
}

bool RtcSenderPipeline::build()
{
    // max-bundle puts all media on one transport, which is why remote candidates can be addressed
    // by index alone.
    QString description = QStringLiteral("webrtcbin name=send bundle-policy=max-bundle ");
    if (options_.sendVideo)
        description += videoBranch(options_) + QLatin1Char(' ');
    if (options_.sendAudio)
        description += audioBranch(options_);
    GError* error = nullptr;
    // gst_parse_launch can return a pipeline and still set error for problems it worked around;
    // that case is handled below.
    pipeline_ = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline_) {
        Q_EMIT failed(QStringLiteral("Could not build the sender: %1").arg(error ? QString::fromUtf8(error->message) : QString()));
        g_clear_error(&error);
        return false;
    }
    if (error) {
        // A missing element or property that parse-launch could work around still means a wrong stream.
        Q_EMIT failed(QStringLiteral("Sender pipeline incomplete: %1").arg(QString::fromUtf8(error->message)));
        g_clear_error(&error);
        return false;
    }
    // gst_bin_get_by_name returns a new reference, released in the destructor.
    webrtc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "send");
    // Runs before start sets PLAYING and creates the offer, so the address is registered before
    // any gathering.
    restrictIceToLocalAddress();
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(&RtcSenderPipeline::onIceCandidate), this);
    g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(&RtcSenderPipeline::onGatheringStateChanged), this);
    g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(&RtcSenderPipeline::onConnectionStateChanged), this);
    return true;
}

void RtcSenderPipeline::restrictIceToLocalAddress()
{
    GstObject* ice = nullptr;
    // Both the ICE object and, below, its NiceAgent come back as new references from g_object_get,
    // and each is released here.
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        NiceAddress address;
        nice_address_init(&address);
        // Once a local address is added, libnice gathers only on the addresses added. If the text
        // does not parse, nothing is added and the agent keeps its own address discovery.
        if (nice_address_set_from_string(&address, options_.localAddress.toUtf8().constData()))
            nice_agent_add_local_address(agent, &address);
        // TCP candidates are switched off, leaving UDP only.
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
        g_object_unref(agent);
    }
    gst_object_unref(ice);
}

void RtcSenderPipeline::start()
{
    // start runs once: a second call finds pipeline_ set and returns. A failed build has already
    // emitted failed.
    if (pipeline_ || !build())
        return;
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        Q_EMIT failed(QStringLiteral("Sender pipeline did not start"));
        return;
    }
    // The promise carries this as user data and has no destroy function; onOfferCreated takes it
    // over and unrefs it.
    GstPromise* promise = gst_promise_new_with_change_func(&RtcSenderPipeline::onOfferCreated, this, nullptr);
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
    // Caps the wait for gathering: when it fires, an offer already stored goes out with the
    // candidates collected so far. With this as context, the timer does not fire after
    // destruction.
    QTimer::singleShot(kGatheringTimeoutMs, this, [this] { gatheringFinished(); });
}

void RtcSenderPipeline::renegotiate()
{
    // Allowed only after the first offer went out; before that, the original offer is still
    // pending.
    if (!webrtc_ || !offerSent_)
        return;
    offerSent_ = false;
    offerSet_ = false;
    // Because gathering is marked complete, onOfferCreated sends the new offer as soon as it is
    // stored, with no new wait; candidates_ still holds those gathered for the first offer.
    gatheringComplete_ = true; // the first offer's candidates stand
    GstPromise* promise = gst_promise_new_with_change_func(&RtcSenderPipeline::onOfferCreated, this, nullptr);
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
}

void RtcSenderPipeline::onOfferCreated(GstPromise* promise, gpointer data)
{
    auto* self = static_cast<RtcSenderPipeline*>(data);
    // The reply holds the offer under the "offer" key, and gst_structure_get copies it out. That
    // copy is freed below, after the reply's promise is released.
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* offer = nullptr;
    if (reply)
        gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_promise_unref(promise);
    if (!offer) {
        postToMain(self, [self] { Q_EMIT self->failed(QStringLiteral("The sender could not create an offer")); });
        return;
    }
    gchar* text = gst_sdp_message_as_text(offer->sdp);
    QString sdp = QString::fromUtf8(text);
    g_free(text);
    // Offer the Opus parameters that media servers usually write (the payloader adds its own).
    static const QRegularExpression opusFormat(QStringLiteral("a=fmtp:110 [^\r\n]*"));
    sdp.replace(opusFormat, QStringLiteral("a=fmtp:110 minptime=10;useinbandfec=1"));
    // Both tracks belong to one stream, as a media server announces them.
    static const QRegularExpression midLine(QStringLiteral("a=mid:(\\w+)\r\n"));
    sdp.replace(midLine, QStringLiteral("a=mid:\\1\r\na=msid:tavrix-test-stream \\1-track\r\n"));
    // The local description given to webrtcbin is the offer as created; only the SDP text handed
    // to offerReady carries the edits. Setting it starts candidate gathering.
    g_signal_emit_by_name(self->webrtc_, "set-local-description", offer, nullptr);
    gst_webrtc_session_description_free(offer);
    postToMain(self, [self, sdp] {
        self->offerSdp_ = sdp;
        self->offerSet_ = true;
        // If gathering completed before the offer text was stored, the offer goes out right here.
        if (self->gatheringComplete_)
            self->gatheringFinished();
    });
}

void RtcSenderPipeline::onIceCandidate(GstElement*, unsigned mLineIndex, char* candidate, gpointer data)
{
    auto* self = static_cast<RtcSenderPipeline*>(data);
    const QString line = QString::fromUtf8(candidate);
    // candidateGathered filters and stores the candidate once the posted lambda runs.
    postToMain(self, [self, line, mLineIndex] { self->candidateGathered(line, int(mLineIndex)); });
}

void RtcSenderPipeline::onGatheringStateChanged(GstElement* webrtc, void*, gpointer data)
{
    auto* self = static_cast<RtcSenderPipeline*>(data);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    // Only the COMPLETE state matters; NEW and GATHERING notifications are ignored.
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
        postToMain(self, [self] {
            self->gatheringComplete_ = true;
            self->gatheringFinished();
        });
    }
}

void RtcSenderPipeline::onConnectionStateChanged(GstElement* webrtc, void*, gpointer data)
{
    auto* self = static_cast<RtcSenderPipeline*>(data);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    // The enum's nickname (for example "connected") becomes the state string. The class reference
    // is held only for the lookup, and an unknown value falls back to its number.
    GEnumClass* enumClass = G_ENUM_CLASS(g_type_class_ref(GST_TYPE_WEBRTC_PEER_CONNECTION_STATE));
    GEnumValue* value = g_enum_get_value(enumClass, state);
    const QString name = value ? QString::fromUtf8(value->value_nick) : QString::number(state);
    g_type_class_unref(enumClass);
    postToMain(self, [self, name] {
        self->connectionState_ = name;
        Q_EMIT self->connectionStateChanged(name);
    });
}

void RtcSenderPipeline::candidateGathered(const QString& candidate, int mLineIndex)
{
    // Candidates that arrive after the offer went out are not added, and an empty candidate string
    // is skipped.
    if (offerSent_ || candidate.isEmpty())
        return;
    // Only candidates of the chosen address are offered, so that media stays on it.
    if (!candidate.contains(QLatin1Char(' ') + options_.localAddress + QLatin1Char(' ')))
        return;
    QJsonObject entry;
    entry.insert(QStringLiteral("candidate"), candidate);
    entry.insert(QStringLiteral("sdpMLineIndex"), mLineIndex);
    // midForMLine reads the stored offer text, so a candidate that arrives before offerSdp_ is set
    // gets its index number as its mid.
    entry.insert(QStringLiteral("sdpMid"), midForMLine(mLineIndex));
    candidates_.append(entry);
}

void RtcSenderPipeline::gatheringFinished()
{
    if (offerSent_ || !offerSet_)
        return;
    // Set before emitting, so a later call from the timer or the completion notice sends nothing
    // more.
    offerSent_ = true;
    Q_EMIT offerReady(offerSdp_, candidates_);
}

QString RtcSenderPipeline::midForMLine(int mLineIndex) const
{
    // index counts m= lines from 0, so the a=mid inside the mLineIndex-th media section is
    // returned: with sections whose mids are a and b, index 1 yields b.
    int index = -1;
    for (const QString& line : offerSdp_.split(QStringLiteral("\r\n"))) {
        if (line.startsWith(QLatin1String("m=")))
            ++index;
        else if (index == mLineIndex && line.startsWith(QLatin1String("a=mid:")))
            return line.mid(6);
    }
    return QString::number(mLineIndex);
}

void RtcSenderPipeline::applyAnswer(const QString& sdp)
{
    if (!webrtc_)
        return;
    GstSDPMessage* message = nullptr;
    // Both a failed parse and an SDP with no media sections count as unusable.
    gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message);
    if (!message || gst_sdp_message_medias_len(message) == 0) {
        if (message)
            gst_sdp_message_free(message);
        Q_EMIT failed(QStringLiteral("The answer is not a usable session description"));
        return;
    }
    GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    g_signal_emit_by_name(webrtc_, "set-remote-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
    // Candidates queued before the answer are now added in the order they arrived.
    answerApplied_ = true;
    for (const auto& [candidate, mLineIndex] : pendingCandidates_)
        g_signal_emit_by_name(webrtc_, "add-ice-candidate", unsigned(mLineIndex), candidate.toUtf8().constData());
    pendingCandidates_.clear();
}

void RtcSenderPipeline::addRemoteCandidate(const QString& candidate, int mLineIndex)
{
    // A missing sdpMLineIndex arrives here as -1 from RtcTestSender and is ignored.
    if (!webrtc_ || candidate.isEmpty() || mLineIndex < 0)
        return;
    // Checks go only to the chosen address.
    if (!candidate.contains(QLatin1Char(' ') + options_.localAddress + QLatin1Char(' ')))
        return;
    // Candidates that come before the answer wait for it.
    if (!answerApplied_) {
        pendingCandidates_.push_back({candidate, mLineIndex});
        return;
    }
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", unsigned(mLineIndex), candidate.toUtf8().constData());
}
