/*
 * Works out, once per process, which RTP codecs the installed GStreamer plugins can receive. A
 * codec counts when some depayloader accepts its RTP caps and a software decoder accepts that
 * depayloader's output, either directly or after a parser. The result backs isReceivableCodec, the
 * per-media caps from receiveCodecCaps, and the single codec that answerCodecCaps picks from an
 * offer's media section.
 */
#include "platform/rtc/ReceiveCodecPreferences.h"

#include "platform/rtc/GstRuntime.h"

#include <array>
#include <cstring>

namespace {

// The codecs a receive transceiver may accept, each only when its receive chain is installed.
struct ReceiveCodec {
    const char* media;
    const char* encodingName;
    int clockRate;
    // A payload type the codec is sent with, so that depayloaders known only by another static
    // payload type do not count.
    int payloadType;
};

// Rows are matched by media, name and clock rate; 96 is a dynamic payload type, while PCMU and
// PCMA use their static 0 and 8.
constexpr std::array<ReceiveCodec, 8> kReceiveCodecs{{
    {"video", "VP8", 90000, 96},
    {"video", "VP9", 90000, 96},
    {"video", "H264", 90000, 96},
    {"video", "H265", 90000, 96},
    {"video", "AV1", 90000, 96},
    {"audio", "OPUS", 48000, 96},
    {"audio", "PCMU", 8000, 0},
    {"audio", "PCMA", 8000, 8},
}};

GstCaps* rtpCaps(const char* media, const char* encodingName, int clockRate)
{
    // These caps have no payload field; the probe in receivable() adds one.
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, media, "encoding-name", G_TYPE_STRING, encodingName,
                               "clock-rate", G_TYPE_INT, clockRate, nullptr);
}

bool isHardware(GstElementFactory* factory)
{
    // The receive decodebin never plugs hardware decoders.
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    // Matches any klass string that contains "Hardware"; a factory with no klass counts as
    // software.
    return klass && std::strstr(klass, "Hardware");
}

// Source caps of every always-present source pad of the factories.
GstCaps* sourceCaps(GList* factories)
{
    // gst_caps_merge consumes both arguments, so caps is reassigned on each merge and each
    // template's caps need no separate unref.
    GstCaps* caps = gst_caps_new_empty();
    for (GList* f = factories; f; f = f->next) {
        for (const GList* t = gst_element_factory_get_static_pad_templates(GST_ELEMENT_FACTORY(f->data)); t; t = t->next) {
            auto* pad = static_cast<GstStaticPadTemplate*>(t->data);
            if (pad->direction == GST_PAD_SRC)
                caps = gst_caps_merge(caps, gst_static_pad_template_get_caps(pad));
        }
    }
    return caps;
}

class Registry {
public:
    // Lists only factories of rank marginal or higher, fetched once and then filtered per query.
    Registry()
        : depayloaders_(gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DEPAYLOADER, GST_RANK_MARGINAL))
        , parsers_(gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_PARSER, GST_RANK_MARGINAL))
        , decoders_(gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL))
    {
    }
    ~Registry()
    {
        gst_plugin_feature_list_free(depayloaders_);
        gst_plugin_feature_list_free(parsers_);
        gst_plugin_feature_list_free(decoders_);
    }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // A depayloader for the RTP caps, then a decoder for what it gives, directly or through a parser.
    bool canReceive(GstCaps* rtp) const
    {
        // FALSE asks for factories whose sink pads can take some of the caps, not necessarily all
        // of them.
        GList* depayloaders = gst_element_factory_list_filter(depayloaders_, rtp, GST_PAD_SINK, FALSE);
        GstCaps* payload = sourceCaps(depayloaders);
        gst_plugin_feature_list_free(depayloaders);
        bool found = hasDecoder(payload);
        // A parser is tried only when no decoder takes the depayloader output directly and there
        // was some output to parse.
        if (!found && !gst_caps_is_empty(payload)) {
            GList* parsers = gst_element_factory_list_filter(parsers_, payload, GST_PAD_SINK, FALSE);
            GstCaps* parsed = sourceCaps(parsers);
            gst_plugin_feature_list_free(parsers);
            found = hasDecoder(parsed);
            gst_caps_unref(parsed);
        }
        gst_caps_unref(payload);
        return found;
    }

private:
    bool hasDecoder(GstCaps* caps) const
    {
        if (gst_caps_is_empty(caps))
            return false;
        GList* decoders = gst_element_factory_list_filter(decoders_, caps, GST_PAD_SINK, FALSE);
        bool found = false;
        // Stops at the first decoder that is not hardware; if only hardware decoders match, the
        // result is false.
        for (GList* d = decoders; d && !found; d = d->next)
            found = !isHardware(GST_ELEMENT_FACTORY(d->data));
        gst_plugin_feature_list_free(decoders);
        return found;
    }

    GList* depayloaders_;
    GList* parsers_;
    GList* decoders_;
};

const std::array<bool, kReceiveCodecs.size()>& receivable()
{
    // A function-local static: it is probed on the first call, C++ guarantees a single
    // initialisation across threads, and the result is kept for the life of the process.
    static const std::array<bool, kReceiveCodecs.size()> found = [] {
        ensureGstInitialized();
        const Registry registry;
        std::array<bool, kReceiveCodecs.size()> result{};
        for (size_t i = 0; i < kReceiveCodecs.size(); ++i) {
            const ReceiveCodec& codec = kReceiveCodecs[i];
            GstCaps* caps = rtpCaps(codec.media, codec.encodingName, codec.clockRate);
            // Set only on the probe caps; the caps built by receiveCodecCaps and answerCodecCaps
            // carry no payload field.
            gst_caps_set_simple(caps, "payload", G_TYPE_INT, codec.payloadType, nullptr);
            result[i] = registry.canReceive(caps);
            gst_caps_unref(caps);
        }
        return result;
    }();
    return found;
}

} // namespace

bool isReceivableCodec(const QString& media, const QString& encodingName, int clockRate)
{
    for (size_t i = 0; i < kReceiveCodecs.size(); ++i) {
        const ReceiveCodec& codec = kReceiveCodecs[i];
        // Media and clock rate must match exactly, and the name may differ in case: "opus" at
        // 48000 matches OPUS, while "opus" at 16000 matches nothing and gives false.
        if (media == QLatin1String(codec.media) && encodingName.compare(QLatin1String(codec.encodingName), Qt::CaseInsensitive) == 0
            && clockRate == codec.clockRate)
            return receivable()[i];
    }
    return false;
}

GstCaps* receiveCodecCaps(const char* media)
{
    // Returns the union of every receivable codec of that media, or empty caps when there is none;
    // the caller owns the result.
    GstCaps* caps = gst_caps_new_empty();
    for (size_t i = 0; i < kReceiveCodecs.size(); ++i) {
        const ReceiveCodec& codec = kReceiveCodecs[i];
        if (std::strcmp(codec.media, media) == 0 && receivable()[i])
            caps = gst_caps_merge(caps, rtpCaps(codec.media, codec.encodingName, codec.clockRate));
    }
    return caps;
}

GstCaps* answerCodecCaps(const SdpMediaSection& section)
{
    // The first receivable codec in the section's order wins, with its name upper-cased, so vp8
    // becomes VP8.
    for (const SdpCodec& codec : section.codecs) {
        if (isReceivableCodec(section.kind, codec.encodingName, codec.clockRate)) {
            const QByteArray media = section.kind.toUtf8();
            const QByteArray name = codec.encodingName.toUpper().toUtf8();
            return rtpCaps(media.constData(), name.constData(), codec.clockRate);
        }
    }
    // webrtcbin reads empty preferences as none at all and would take the offer's codecs; a codec
    // no offer names leaves it nothing to accept.
    return rtpCaps(section.kind.toUtf8().constData(), "X-NONE", 90000);
}
