#pragma once

// Decoding of one received audio stream: decodebin -> audioconvert -> audioresample -> 48 kHz S16
// stereo -> appsink, whose samples go into the track's playout buffer and its level meter
// (not for use outside this folder).

#include "platform/rtc/ReceiveBranch.h"

#include <gst/app/gstappsink.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class AudioRingBuffer;

// Loudest sample of each interval of received sound, as a linear level 0..1 (1 = full scale),
// over every channel of interleaved 16-bit samples.
class AudioPeakMeter {
public:
    explicit AudioPeakMeter(int intervalFrames) : intervalFrames_(intervalFrames > 0 ? intervalFrames : 1) {}
    // Adds frameCount frames of channels samples each; returns the level of the last interval
    // these frames completed, if any.
    std::optional<double> add(const int16_t* interleaved, int frameCount, int channels);

private:
    const int intervalFrames_;
    int framesInInterval_ = 0;
    int peak_ = 0; // largest magnitude so far in this interval, 0..32768
};

class AudioReceiveBranch final : public ReceiveBranch {
public:
    static std::unique_ptr<AudioReceiveBranch> create(GstElement* pipeline, GstPad* rtpPad, ReceivedStreamInfo info,
                                                      std::shared_ptr<AudioRingBuffer> playout);

    ReceiveBranchCounters counters() const override;
    bool handleBusMessage(GstMessage* message) override;
    const std::shared_ptr<AudioRingBuffer>& playoutBuffer() const { return playout_; }

    AudioReceiveBranch(ReceivedStreamInfo info, std::shared_ptr<AudioRingBuffer> playout);

private:
    bool build(GstElement* pipeline, GstPad* rtpPad);
    static void onDecodedPad(GstElement* decodebin, GstPad* pad, gpointer self);
    static GstFlowReturn onNewSample(GstAppSink* sink, gpointer self);

    const std::shared_ptr<AudioRingBuffer> playout_;
    GstElement* convert_ = nullptr;
    AudioPeakMeter peakMeter_; // streaming thread only
    std::atomic<int64_t> framesDecoded_{0};
    std::atomic<double> audioLevel_{-1.0};
};
