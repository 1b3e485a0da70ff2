/*
 * Builds a decodebin for received RTP in which autoplug-select passes over factories whose class
 * metadata contains "Hardware". As decodebin plugs elements in, its element-added handler sets
 * live-stream properties on depayloaders and decoders and passes each decoder to the caller's
 * callback on the streaming thread. The callback lives in a heap context owned by the
 * element-added connection, and that connection's destroy notify frees it.
 */
#include "platform/rtc/DecodeBinSetup.h"

#include <cstring>

namespace {

// Values of decodebin's autoplug-select result.
enum AutoplugSelectResult { kAutoplugTry = 0, kAutoplugSkip = 2 };

// Carries the caller's callback to the element-added handler; the signal connection owns it.
struct DecodeBinContext {
    std::function<void(GstElement*)> decoderAdded;
};

// Plain substring match on the factory's klass string, so "Codec/Decoder/Audio" matches "Decoder";
// a factory without klass metadata matches nothing.
bool klassContains(GstElementFactory* factory, const char* word)
{
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return klass && std::strstr(klass, word);
}

// kAutoplugSkip makes decodebin try its next candidate factory, so a factory marked Hardware is
// passed over in favour of the next one that fits.
int onAutoplugSelect(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer)
{
    return klassContains(factory, "Hardware") ? kAutoplugSkip : kAutoplugTry;
}

// Depayloaders and decoders differ in the properties they expose, so a boolean is set only where
// the element's class has it.
void setIfPresent(GstElement* element, const char* property, gboolean value)
{
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property))
        g_object_set(element, property, value, nullptr);
}

void onElementAdded(GstBin*, GstElement* element, gpointer data)
{
    auto* context = static_cast<DecodeBinContext*>(data);
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory)
        return;
    // Checked before "Decoder", so an element whose klass names both gets only the depayloader
    // settings.
    if (klassContains(factory, "Depayloader")) {
        // Ask the sender for a key frame after loss and hand the decoder nothing before one.
        setIfPresent(element, "request-keyframe", TRUE);
        setIfPresent(element, "wait-for-keyframe", TRUE);
    } else if (klassContains(factory, "Decoder")) {
        // max-errors takes an int, not a gboolean, so setIfPresent cannot set it.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-errors"))
            g_object_set(element, "max-errors", -1, nullptr); // a corrupt frame must not end the stream
        setIfPresent(element, "automatic-request-sync-point", TRUE);
        setIfPresent(element, "discard-corrupted-frames", TRUE);
        // Runs on the streaming thread that plugged the decoder in, as the header states.
        if (context->decoderAdded)
            context->decoderAdded(element);
    }
}

} // namespace

GstElement* makeReceiveDecodeBin(std::function<void(GstElement* decoder)> decoderAdded)
{
    GstElement* decodebin = gst_element_factory_make("decodebin", nullptr);
    if (!decodebin)
        return nullptr;
    // Freed by the destroy notify below when the element-added handler is disconnected or the
    // decodebin is finalized.
    auto* context = new DecodeBinContext{std::move(decoderAdded)};
    // This handler keeps no state, so it needs no user data.
    g_signal_connect(decodebin, "autoplug-select", G_CALLBACK(onAutoplugSelect), nullptr);
    g_signal_connect_data(decodebin, "element-added", G_CALLBACK(onElementAdded), context,
                          [](gpointer data, GClosure*) { delete static_cast<DecodeBinContext*>(data); },
                          GConnectFlags(0));
    return decodebin;
}
