#define QT_NO_KEYWORDS
#include "DataChannelOfferer.h"

#include <mutex>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

struct DataChannelOfferer::State {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    std::vector<GObject*> channels;

    mutable std::mutex mutex;
    QString offer;
    QString problem;
    std::vector<std::pair<int, QString>> candidates;
    QStringList open;
    bool connected = false;

    static void onCandidate(GstElement*, guint mLineIndex, gchar* candidate, gpointer data)
    {
        auto* self = static_cast<State*>(data);
        std::lock_guard lock(self->mutex);
        self->candidates.emplace_back(int(mLineIndex), QString::fromUtf8(candidate));
    }

    static void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data)
    {
        auto* self = static_cast<State*>(data);
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        std::lock_guard lock(self->mutex);
        self->connected = state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
    }

    static void onChannelState(GObject* channel, GParamSpec*, gpointer data)
    {
        auto* self = static_cast<State*>(data);
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
        gchar* label = nullptr;
        g_object_get(channel, "ready-state", &state, "label", &label, nullptr);
        std::lock_guard lock(self->mutex);
        if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && !self->open.contains(QString::fromUtf8(label)))
            self->open.append(QString::fromUtf8(label));
        g_free(label);
    }

    // Runs a webrtcbin action and waits for its reply.
    const GstStructure* await(GstPromise* promise)
    {
        gst_promise_wait(promise);
        return gst_promise_get_reply(promise);
    }
};

DataChannelOfferer::DataChannelOfferer()
    : state_(std::make_unique<State>())
{
}

DataChannelOfferer::~DataChannelOfferer()
{
    if (state_->pipeline) {
        gst_element_set_state(state_->pipeline, GST_STATE_NULL);
        g_signal_handlers_disconnect_by_data(state_->webrtc, state_.get());
        for (GObject* channel : state_->channels) {
            g_signal_handlers_disconnect_by_data(channel, state_.get());
            g_object_unref(channel);
        }
        // webrtcbin ends its threads through GLib's own locks, which the race checker does not see;
        // the lock they wrote under orders their last writes before the state goes.
        std::lock_guard lock(state_->mutex);
        gst_object_unref(state_->webrtc);
        gst_object_unref(state_->pipeline);
    }
}

bool DataChannelOfferer::start()
{
    gst_init(nullptr, nullptr);
    State& s = *state_;
    s.pipeline = gst_pipeline_new(nullptr);
    s.webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!s.webrtc) {
        s.problem = QStringLiteral("webrtcbin is not installed");
        return false;
    }
    gst_object_ref(s.webrtc);
    gst_bin_add(GST_BIN(s.pipeline), s.webrtc);
    g_object_set(s.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    GstObject* ice = nullptr;
    g_object_get(s.webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        NiceAgent* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            NiceAddress address;
            nice_address_init(&address);
            nice_address_set_from_string(&address, "127.0.0.1");
            nice_agent_add_local_address(agent, &address);
            g_object_unref(agent);
        }
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
        gst_object_unref(ice);
    }
    g_signal_connect(s.webrtc, "on-ice-candidate", G_CALLBACK(&State::onCandidate), &s);
    g_signal_connect(s.webrtc, "notify::connection-state", G_CALLBACK(&State::onConnectionState), &s);
    if (gst_element_set_state(s.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        s.problem = QStringLiteral("the offerer's pipeline did not start");
        return false;
    }

    GstStructure* reliable = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
    GstStructure* lossy = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits", G_TYPE_INT, 0, nullptr);
    for (const auto& [label, options] : {std::pair{"_reliable", reliable}, std::pair{"_lossy", lossy}}) {
        GObject* channel = nullptr;
        g_signal_emit_by_name(s.webrtc, "create-data-channel", label, options, &channel);
        gst_structure_free(options);
        if (!channel) {
            s.problem = QStringLiteral("no data channel %1").arg(QLatin1String(label));
            return false;
        }
        g_signal_connect(channel, "notify::ready-state", G_CALLBACK(&State::onChannelState), &s);
        s.channels.push_back(channel);
    }

    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(s.webrtc, "create-offer", nullptr, promise);
    GstWebRTCSessionDescription* offer = nullptr;
    if (const GstStructure* reply = s.await(promise))
        gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_promise_unref(promise);
    if (!offer) {
        s.problem = QStringLiteral("no offer");
        return false;
    }
    promise = gst_promise_new();
    g_signal_emit_by_name(s.webrtc, "set-local-description", offer, promise);
    s.await(promise);
    gst_promise_unref(promise);
    gchar* text = gst_sdp_message_as_text(offer->sdp);
    {
        std::lock_guard lock(s.mutex);
        s.offer = QString::fromUtf8(text);
    }
    g_free(text);
    gst_webrtc_session_description_free(offer);
    return true;
}

QString DataChannelOfferer::offerSdp() const
{
    std::lock_guard lock(state_->mutex);
    return state_->offer;
}

bool DataChannelOfferer::setAnswer(const QString& sdp)
{
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()), guint(text.size()), message) != GST_SDP_OK) {
        gst_sdp_message_free(message);
        return false;
    }
    GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(state_->webrtc, "set-remote-description", answer, promise);
    const GstStructure* reply = state_->await(promise);
    const bool ok = !(reply && gst_structure_has_field(reply, "error"));
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(answer);
    return ok;
}

void DataChannelOfferer::addRemoteCandidate(int mLineIndex, const QString& candidate)
{
    QString line = candidate;
    if (line.startsWith(QLatin1String("a=")))
        line = line.mid(2);
    g_signal_emit_by_name(state_->webrtc, "add-ice-candidate", guint(mLineIndex), line.toUtf8().constData());
}

bool DataChannelOfferer::openChannel(const QString& label)
{
    GObject* channel = nullptr;
    g_signal_emit_by_name(state_->webrtc, "create-data-channel", label.toUtf8().constData(), nullptr, &channel);
    if (!channel)
        return false;
    g_signal_connect(channel, "notify::ready-state", G_CALLBACK(&State::onChannelState), state_.get());
    state_->channels.push_back(channel);
    return true;
}

GstElement* DataChannelOfferer::pipeline() const
{
    return state_->pipeline;
}

std::vector<std::pair<int, QString>> DataChannelOfferer::localCandidates() const
{
    std::lock_guard lock(state_->mutex);
    return state_->candidates;
}

QStringList DataChannelOfferer::openChannels() const
{
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

bool DataChannelOfferer::connected() const
{
    std::lock_guard lock(state_->mutex);
    return state_->connected;
}

QString DataChannelOfferer::problem() const
{
    std::lock_guard lock(state_->mutex);
    return state_->problem;
}
