#pragma once

#include <gst/gst.h>

#include <utility>
#include <vector>

// Takes every decoder of caps out of decodebin's choice while it lives, as if its plug-in were
// missing.
class DecodersMissing {
public:
    explicit DecodersMissing(const char* caps)
    {
        GstCaps* wanted = gst_caps_from_string(caps);
        GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_NONE);
        GList* decoders = gst_element_factory_list_filter(all, wanted, GST_PAD_SINK, FALSE);
        for (GList* d = decoders; d; d = d->next) {
            auto* feature = GST_PLUGIN_FEATURE(gst_object_ref(d->data));
            ranks_.emplace_back(feature, gst_plugin_feature_get_rank(feature));
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
        }
        gst_plugin_feature_list_free(decoders);
        gst_plugin_feature_list_free(all);
        gst_caps_unref(wanted);
    }
    ~DecodersMissing()
    {
        for (const auto& [feature, rank] : ranks_) {
            gst_plugin_feature_set_rank(feature, rank);
            gst_object_unref(feature);
        }
    }
    DecodersMissing(const DecodersMissing&) = delete;
    DecodersMissing& operator=(const DecodersMissing&) = delete;
    size_t count() const { return ranks_.size(); }

private:
    std::vector<std::pair<GstPluginFeature*, guint>> ranks_;
};

