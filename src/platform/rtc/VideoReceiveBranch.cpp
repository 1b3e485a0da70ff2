/*
 * Decodes one received RTP video stream inside a shared GStreamer pipeline and passes each frame
 * to an RTCVideoTrack. create builds decodebin, videoconvert, a capsfilter and an appsink, and
 * links the last three at once. decodebin's raw-video pad is linked to videoconvert later, when
 * decodebin adds it. Buffer probes on the chosen decoder count frames going in and out and record
 * the time each PTS entered, so deliverSample on the appsink thread can attach a decode start
 * time. counters reads atomics and a one-second window of decode times under timingMutex_, and
 * handleBusMessage takes drop counts from the decoder's QoS messages.
 */
#include "platform/rtc/VideoReceiveBranch.h"

#include "platform/rtc/DecodeBinSetup.h"
#include "platform/rtc/GstVideoFrames.h"
#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoTrack.h"
#include "platform/rtc/RtcConsoleLog.h"

#include <chrono>

namespace {

// The steady clock is monotonic, so the one-second window arithmetic is not disturbed by
// wall-clock changes.
int64_t steadyNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Width of the window used for the frame rate: entries at least this old (one second in
// microseconds) are pruned.
constexpr int64_t kRateWindowUs = 1000000;

} // namespace

VideoReceiveBranch::VideoReceiveBranch(ReceivedStreamInfo info, std::shared_ptr<RTCVideoTrack> track)
    : ReceiveBranch(std::move(info))
    , track_(std::move(track))
{
}

VideoReceiveBranch::~VideoReceiveBranch()
{
    if (lastCaps_)
        gst_caps_unref(lastCaps_);
}

// The branch is constructed first so that build can pass this to the callbacks. Any build failure
// returns null instead of a half-built branch.
std::unique_ptr<VideoReceiveBranch> VideoReceiveBranch::create(GstElement* pipeline, GstPad* rtpPad, ReceivedStreamInfo info,
                                                               std::shared_ptr<RTCVideoTrack> track)
{
    auto branch = std::make_unique<VideoReceiveBranch>(std::move(info), std::move(track));
    if (!branch->build(pipeline, rtpPad))
        return nullptr;
    return branch;
}

bool VideoReceiveBranch::build(GstElement* pipeline, GstPad* rtpPad)
{
    // The lambda captures this, so decoderAdded runs for whichever decoder decodebin creates.
    GstElement* decodebin = makeReceiveDecodeBin([this](GstElement* decoder) { decoderAdded(decoder); });
    convert_ = gst_element_factory_make("videoconvert", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!decodebin || !convert_ || !filter || !sink) {
        // Elements not yet added to a bin hold only a floating reference: ref_sink followed by
        // unref frees them.
        for (GstElement* element : {decodebin, convert_, filter, sink}) {
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        }
        // The freed converter must not stay reachable through convert_.
        convert_ = nullptr;
        rtcConsoleLog(RTCLoggingSeverity::Error, QStringLiteral("Video decoding elements are missing"));
        return false;
    }
    // The capsfilter limits what reaches the appsink to the formats in decodedVideoFormatsCaps.
    // videoconvert therefore converts only when the decoder's output is not already one of them.
    GstCaps* caps = gst_caps_from_string(decodedVideoFormatsCaps());
    g_object_set(filter, "caps", caps, nullptr);
    // The capsfilter keeps its own reference to the caps, so this one is released.
    gst_caps_unref(caps);
    // Frames go out as soon as they are decoded; the jitter buffer upstream has ordered them.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 2u, "drop", FALSE, "enable-last-sample", FALSE, nullptr);
    // The struct is zero-initialised, so new_sample is the only callback. this is passed without a
    // destroy notify, so the branch must outlive the sink's streaming.
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &VideoReceiveBranch::onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);

    // The pipeline takes ownership of the elements' floating references.
    gst_bin_add_many(GST_BIN(pipeline), decodebin, convert_, filter, sink, nullptr);
    // decodebin is not linked here because its source pad exists only once it has seen the stream;
    // onDecodedPad links it.
    if (!gst_element_link_many(convert_, filter, sink, nullptr)) {
        rtcConsoleLog(RTCLoggingSeverity::Error, QStringLiteral("Video frame path could not be linked"));
        return false;
    }
    g_signal_connect(decodebin, "pad-added", G_CALLBACK(&VideoReceiveBranch::onDecodedPad), this);
    // States are synced downstream first, so no element pushes data into one that is still
    // stopped.
    for (GstElement* element : {sink, filter, convert_, decodebin})
        gst_element_sync_state_with_parent(element);
    GstPad* decodeSink = gst_element_get_static_pad(decodebin, "sink");
    // The RTP pad is linked last, after the whole branch is running.
    const GstPadLinkReturn linked = gst_pad_link(rtpPad, decodeSink);
    gst_object_unref(decodeSink);
    if (linked != GST_PAD_LINK_OK) {
        rtcConsoleLog(RTCLoggingSeverity::Error, QStringLiteral("Video stream %1 could not be linked").arg(info().mid));
        return false;
    }
    return true;
}

// The pad's current caps are used when set, otherwise the caps it can produce. Only a pad whose
// first structure is video/x-raw is linked. A second raw pad is ignored because convert's sink pad
// is already linked.
void VideoReceiveBranch::onDecodedPad(GstElement*, GstPad* pad, gpointer data)
{
    auto* self = static_cast<VideoReceiveBranch*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const bool isVideo = caps && gst_caps_get_size(caps) > 0
        && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/x-raw");
    if (caps)
        gst_caps_unref(caps);
    if (!isVideo)
        return;
    GstPad* convertSink = gst_element_get_static_pad(self->convert_, "sink");
    if (!gst_pad_is_linked(convertSink) && gst_pad_link(pad, convertSink) != GST_PAD_LINK_OK)
        rtcConsoleLog(RTCLoggingSeverity::Error, QStringLiteral("Decoded video of %1 could not be linked").arg(self->info().mid));
    gst_object_unref(convertSink);
}

// The decoder is stored atomically because handleBusMessage reads it from the bus thread to
// recognise its messages. The sink probe sees coded frames and the source probe sees decoded ones.
void VideoReceiveBranch::decoderAdded(GstElement* decoder)
{
    decoder_.store(decoder);
    GstPad* sinkPad = gst_element_get_static_pad(decoder, "sink");
    GstPad* srcPad = gst_element_get_static_pad(decoder, "src");
    if (sinkPad) {
        gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER,
                          [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                              static_cast<VideoReceiveBranch*>(data)->frameEnteredDecoder(GST_PAD_PROBE_INFO_BUFFER(info));
                              return GST_PAD_PROBE_OK;
                          },
                          this, nullptr);
        gst_object_unref(sinkPad);
    }
    if (srcPad) {
        gst_pad_add_probe(srcPad, GST_PAD_PROBE_TYPE_BUFFER,
                          [](GstPad*, GstPadProbeInfo*, gpointer data) {
                              static_cast<VideoReceiveBranch*>(data)->frameLeftDecoder();
                              return GST_PAD_PROBE_OK;
                          },
                          this, nullptr);
        gst_object_unref(srcPad);
    }
}

// decodeStarts_ is a ring of 64 entries. The 65th frame overwrites slot 0, so a start time is
// found only while its frame is among the last 64 to enter.
void VideoReceiveBranch::frameEnteredDecoder(GstBuffer* buffer)
{
    framesReceived_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(timingMutex_);
    decodeStarts_[nextDecodeStart_] = DecodeStart{GST_BUFFER_PTS(buffer), steadyNowUs()};
    nextDecodeStart_ = (nextDecodeStart_ + 1) % decodeStarts_.size();
}

// Each decoded frame pushes its time and prunes the old ones. For example, at now = 5,000,000 µs,
// entries at or below 4,000,000 are removed.
void VideoReceiveBranch::frameLeftDecoder()
{
    framesDecoded_.fetch_add(1, std::memory_order_relaxed);
    const int64_t now = steadyNowUs();
    std::lock_guard lock(timingMutex_);
    decodedTimesUs_.push_back(now);
    while (!decodedTimesUs_.empty() && decodedTimesUs_.front() <= now - kRateWindowUs)
        decodedTimesUs_.pop_front();
}

// Lookup is a linear scan by PTS. It returns 0 for an invalid PTS, or when the entry has already
// been overwritten or was never recorded.
int64_t VideoReceiveBranch::decodeStartTimeUs(GstClockTime pts)
{
    if (!GST_CLOCK_TIME_IS_VALID(pts))
        return 0;
    std::lock_guard lock(timingMutex_);
    for (const DecodeStart& start : decodeStarts_) {
        if (start.pts == pts)
            return start.timeUs;
    }
    return 0;
}

// Returning OK even when no sample is pulled keeps the sink streaming.
GstFlowReturn VideoReceiveBranch::onNewSample(GstAppSink* sink, gpointer data)
{
    auto* self = static_cast<VideoReceiveBranch*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    self->deliverSample(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void VideoReceiveBranch::deliverSample(GstSample* sample)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    // Caps are compared by pointer, so the video info is re-parsed only when a different caps
    // object arrives. Width and height are stored atomically for counters on other threads.
    if (caps && caps != lastCaps_) {
        if (lastCaps_)
            gst_caps_unref(lastCaps_);
        lastCaps_ = gst_caps_ref(caps);
        videoInfoValid_ = gst_video_info_from_caps(&videoInfo_, caps);
        if (videoInfoValid_) {
            frameWidth_.store(GST_VIDEO_INFO_WIDTH(&videoInfo_));
            frameHeight_.store(GST_VIDEO_INFO_HEIGHT(&videoInfo_));
        }
    }
    // Samples are dropped while the current caps cannot be parsed into video info.
    if (!videoInfoValid_)
        return;
    auto buffer = wrapVideoSample(sample, videoInfo_);
    if (!buffer)
        return;
    GstBuffer* gstBuffer = gst_sample_get_buffer(sample);
    const GstClockTime pts = gstBuffer ? GST_BUFFER_PTS(gstBuffer) : GST_CLOCK_TIME_NONE;
    // An invalid PTS becomes timestamp 0, and it also yields a decode start of 0.
    const RTCVideoFrame frame(std::move(buffer), GST_CLOCK_TIME_IS_VALID(pts) ? int64_t(pts) : 0, decodeStartTimeUs(pts));
    track_->deliverFrame(frame);
}

ReceiveBranchCounters VideoReceiveBranch::counters() const
{
    ReceiveBranchCounters counters;
    counters.framesReceived = framesReceived_.load(std::memory_order_relaxed);
    counters.framesDecoded = framesDecoded_.load(std::memory_order_relaxed);
    counters.framesDropped = framesDropped_.load(std::memory_order_relaxed);
    counters.frameWidth = frameWidth_.load();
    counters.frameHeight = frameHeight_.load();
    const int64_t now = steadyNowUs();
    std::lock_guard lock(timingMutex_);
    // Pruning again here lets the rate fall to zero when decoding stops, because frameLeftDecoder
    // no longer runs. The rate is the number of frames decoded in the last second.
    while (!decodedTimesUs_.empty() && decodedTimesUs_.front() <= now - kRateWindowUs)
        decodedTimesUs_.pop_front();
    counters.framesPerSecond = double(decodedTimesUs_.size());
    return counters;
}

// Every message from the decoder is claimed with true, including messages that are not QoS. The
// QoS dropped figure is cumulative, so it replaces the stored count rather than adding to it.
bool VideoReceiveBranch::handleBusMessage(GstMessage* message)
{
    GstElement* decoder = decoder_.load();
    if (!decoder || GST_MESSAGE_SRC(message) != GST_OBJECT(decoder))
        return false;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_QOS) {
        GstFormat format = GST_FORMAT_UNDEFINED;
        guint64 processed = 0;
        guint64 dropped = 0;
        gst_message_parse_qos_stats(message, &format, &processed, &dropped);
        if (format == GST_FORMAT_BUFFERS || format == GST_FORMAT_DEFAULT)
            framesDropped_.store(int64_t(dropped), std::memory_order_relaxed);
    }
    return true;
}
