/*
 * Decodes one received RTP audio stream in GStreamer and feeds it to playout. build adds
 * decodebin, audioconvert, audioresample, capsfilter and appsink to the pipeline and links the RTP
 * pad into decodebin. Decodebin's decoded pad appears later, and onDecodedPad links it to
 * audioconvert. onNewSample, called from GStreamer's streaming thread, writes each 48 kHz S16
 * block into the shared AudioRingBuffer, feeds the peak meter and bumps the atomic counters that
 * counters() reads.
 */
#include "platform/rtc/AudioReceiveBranch.h"

#include "platform/rtc/AudioRingBuffer.h"
#include "platform/rtc/DecodeBinSetup.h"
#include "platform/rtc/RtcConsoleLog.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr const char* kPlayoutCaps = "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, channels=(int)2";
// The level reported in the statistics is the peak of each 100 ms of sound.
constexpr int kLevelIntervalFrames = 48000 / 10;

} // namespace

// Splits the input at interval boundaries so that each interval of intervalFrames_ frames yields
// one peak, and the peak and frame count carry over between calls. Example with 4800-frame
// intervals: if 4000 frames are already counted and 1000 are added, the first 800 complete the
// interval and set the level, and the last 200 start the next. Only the last completed interval's
// level is returned, and none if no interval ended.
std::optional<double> AudioPeakMeter::add(const int16_t* interleaved, int frameCount, int channels)
{
    std::optional<double> level;
    while (frameCount > 0) {
        const int run = std::min(frameCount, intervalFrames_ - framesInInterval_);
        int peak = peak_;
        const int16_t* end = interleaved + ptrdiff_t(run) * channels;
        for (const int16_t* sample = interleaved; sample != end; ++sample)
            peak = std::max(peak, std::abs(int(*sample)));
        peak_ = peak;
        interleaved = end;
        frameCount -= run;
        framesInInterval_ += run;
        if (framesInInterval_ == intervalFrames_) {
            // abs is taken on int, so -32768 gives 32768 and a level of 1.0.
            level = double(peak_) / 32768.0;
            peak_ = 0;
            framesInInterval_ = 0;
        }
    }
    return level;
}

AudioReceiveBranch::AudioReceiveBranch(ReceivedStreamInfo info, std::shared_ptr<AudioRingBuffer> playout)
    : ReceiveBranch(std::move(info))
    , playout_(std::move(playout))
    , peakMeter_(kLevelIntervalFrames)
{
}

std::unique_ptr<AudioReceiveBranch> AudioReceiveBranch::create(GstElement* pipeline, GstPad* rtpPad, ReceivedStreamInfo info,
                                                               std::shared_ptr<AudioRingBuffer> playout)
{
    auto branch = std::make_unique<AudioReceiveBranch>(std::move(info), std::move(playout));
    if (!branch->build(pipeline, rtpPad))
        return nullptr;
    return branch;
}

bool AudioReceiveBranch::build(GstElement* pipeline, GstPad* rtpPad)
{
    GstElement* decodebin = makeReceiveDecodeBin({});
    convert_ = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!decodebin || !convert_ || !resample || !filter || !sink) {
        // The made elements are still floating and unparented, so ref_sink followed by unref
        // releases them. convert_ is reset so the object keeps no pointer to a freed element.
        for (GstElement* element : {decodebin, convert_, resample, filter, sink}) {
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        }
        convert_ = nullptr;
        rtcConsoleLog(RTCLoggingSeverity::Error, QStringLiteral("Audio decoding elements are missing"));
        return false;
    }
    GstCaps* caps = gst_caps_from_string(kPlayoutCaps);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // With sync off, samples are handed over as they arrive rather than at their timestamps. With
    // async off, the sink does not hold up state changes. No last sample is kept.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &AudioReceiveBranch::onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);

    // Once the elements are in the bin, the pipeline owns them. Decodebin is not linked here
    // because its output pad exists only after it sees the stream, so that link is made in
    // onDecodedPad.
    gst_bin_add_many(GST_BIN(pipeline), decodebin, convert_, resample, filter, sink, nullptr);
    if (!gst_element_link_many(convert_, resample, filter, sink, nullptr)) {
        rtcConsoleLog(RTCLoggingSeverity::Error, QStringLiteral("Audio playout path could not be linked"));
        return false;
    }
    g_signal_connect(decodebin, "pad-added", G_CALLBACK(&AudioReceiveBranch::onDecodedPad), this);
    // States are synced from the sink upstream and the RTP pad is linked last, so data flows only
    // into elements that are already running.
    for (GstElement* element : {sink, filter, resample, convert_, decodebin})
        gst_element_sync_state_with_parent(element);
    GstPad* decodeSink = gst_element_get_static_pad(decodebin, "sink");
    const GstPadLinkReturn linked = gst_pad_link(rtpPad, decodeSink);
    gst_object_unref(decodeSink);
    if (linked != GST_PAD_LINK_OK) {
        rtcConsoleLog(RTCLoggingSeverity::Error, QStringLiteral("Audio stream %1 could not be linked").arg(info().mid));
        return false;
    }
    return true;
}

void AudioReceiveBranch::onDecodedPad(GstElement*, GstPad* pad, gpointer data)
{
    auto* self = static_cast<AudioReceiveBranch*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    // Only the first raw-audio pad is linked; any other pad, and any pad that arrives after
    // audioconvert's sink is linked, is ignored.
    const bool isAudio = caps && gst_caps_get_size(caps) > 0
        && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/x-raw");
    if (caps)
        gst_caps_unref(caps);
    if (!isAudio)
        return;
    GstPad* convertSink = gst_element_get_static_pad(self->convert_, "sink");
    if (!gst_pad_is_linked(convertSink) && gst_pad_link(pad, convertSink) != GST_PAD_LINK_OK)
        rtcConsoleLog(RTCLoggingSeverity::Error, QStringLiteral("Decoded audio of %1 could not be linked").arg(self->info().mid));
    gst_object_unref(convertSink);
}

GstFlowReturn AudioReceiveBranch::onNewSample(GstAppSink* sink, gpointer data)
{
    auto* self = static_cast<AudioReceiveBranch*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // frames equals bytes divided by 2 bytes times channels; for example, with 2 channels,
        // 3840 bytes give 960 frames, or 20 ms at 48 kHz. GST_FLOW_OK is returned even when a
        // sample cannot be read, so one bad buffer does not stop the stream.
        const int frames = int(map.size / (sizeof(int16_t) * AudioRingBuffer::kChannels));
        const auto* samples = reinterpret_cast<const int16_t*>(map.data);
        self->playout_->write(samples, frames);
        if (const auto level = self->peakMeter_.add(samples, frames, AudioRingBuffer::kChannels))
            self->audioLevel_.store(*level, std::memory_order_relaxed);
        self->framesDecoded_.fetch_add(frames, std::memory_order_relaxed);
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

bool AudioReceiveBranch::handleBusMessage(GstMessage*)
{
    // The branch handles no bus message and returns false for every one.
    return false;
}

ReceiveBranchCounters AudioReceiveBranch::counters() const
{
    ReceiveBranchCounters counters;
    counters.audioLevel = audioLevel_.load(std::memory_order_relaxed);
    // samplesReceived is filled with the frame count, so one frame counts once whatever its number
    // of channels.
    counters.samplesReceived = framesDecoded_.load(std::memory_order_relaxed);
    return counters;
}
