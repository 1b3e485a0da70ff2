/*
 * Converts between the engine's SDP types and GStreamer's, builds webrtcbin session descriptions
 * from SDP text and turns parsed SDP back into text. It also adapts GstPromise: makePromise runs a
 * std::function when the promise changes, and promiseError turns a finished promise into an error
 * text or none.
 */
#include "platform/rtc/GstSessionDescriptions.h"

std::optional<GstWebRTCSDPType> gstSdpType(RTCSdpType type)
{
    switch (type) {
    case RTCSdpType::Offer: return GST_WEBRTC_SDP_TYPE_OFFER;
    case RTCSdpType::PrAnswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case RTCSdpType::Answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
    // gstDescription turns this empty result into its error for an unsupported type.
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
    // Values outside the four listed cases are read as Offer.
    return RTCSdpType::Offer;
}

QString sdpText(const GstSDPMessage* message)
{
    // The text GStreamer allocates is freed once it has been copied into the QString.
    gchar* text = gst_sdp_message_as_text(message);
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

// Returns null and sets *error on failure. On success the parsed message passes to the new
// description.
GstWebRTCSessionDescription* gstDescription(const RTCSessionDescription& description, QString* error)
{
    const auto type = gstSdpType(description.type);
    if (!type) {
        *error = QStringLiteral("Session descriptions of type %1 are not supported").arg(RTCSessionDescription::stringForType(description.type));
        return nullptr;
    }
    GstSDPMessage* message = nullptr;
    // Rejects text that fails to parse, text that does not begin with "v=", and text with no media
    // sections. Example: SDP with only session lines and no "m=" line is rejected.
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
    // Blocks until the promise is finished. Any result other than a reply, such as interruption or
    // expiry, gives the generic interruption text.
    const GstPromiseResult result = gst_promise_wait(promise);
    if (result != GST_PROMISE_RESULT_REPLIED)
        return QStringLiteral("The operation was interrupted");
    const GstStructure* reply = gst_promise_get_reply(promise);
    // A reply with an "error" field yields that error's message, or "Unknown error" when no GError
    // can be read from it.
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("Unknown error");
        g_clear_error(&error);
        return text;
    }
    return std::nullopt;
}

GstPromise* makePromise(std::function<void(GstPromise*)> onReply)
{
    // The function is moved to the heap; the promise owns it and deletes it through the destroy
    // callback when the promise is freed.
    auto* handler = new std::function<void(GstPromise*)>(std::move(onReply));
    return gst_promise_new_with_change_func([](GstPromise* promise, gpointer data) { (*static_cast<std::function<void(GstPromise*)>*>(data))(promise); },
                                           handler, [](gpointer data) { delete static_cast<std::function<void(GstPromise*)>*>(data); });
}
