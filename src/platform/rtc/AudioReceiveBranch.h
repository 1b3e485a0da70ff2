#pragma once

// Decoding of one received audio stream: decodebin -> audioconvert -> audioresample -> 48 kHz S16
// stereo -> level -> appsink, whose samples go into the track's playout buffer
// (not for use outside this folder).

#include "platform/rtc/ReceiveBranch.h"

#include <gst/app/gstappsink.h>

#include <atomic>
#include <memory>

class AudioRingBuffer;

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
    GstElement* level_ = nullptr;
    std::atomic<int64_t> framesDecoded_{0};
    std::atomic<double> audioLevel_{-1.0};
};
