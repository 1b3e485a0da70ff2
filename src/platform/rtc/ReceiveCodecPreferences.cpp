#include "platform/rtc/ReceiveCodecPreferences.h"

#include <cstring>
#include <initializer_list>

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

} // namespace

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
