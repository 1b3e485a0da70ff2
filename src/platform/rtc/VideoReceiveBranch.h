#pragma once

// Decoding of one received video stream: decodebin -> videoconvert (only when the decoder's format
// is not I420, NV12 or P010) -> appsink, whose streaming thread is the render thread that hands
// every frame to the track (not for use outside this folder).

#include "platform/rtc/ReceiveBranch.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

class RTCVideoTrack;

class VideoReceiveBranch final : public ReceiveBranch {
public:
    // Builds the branch in pipeline and links rtpPad to it; null when an element is missing.
    static std::unique_ptr<VideoReceiveBranch> create(GstElement* pipeline, GstPad* rtpPad, ReceivedStreamInfo info,
                                                      std::shared_ptr<RTCVideoTrack> track);
    ~VideoReceiveBranch() override;

    ReceiveBranchCounters counters() const override;
    bool handleBusMessage(GstMessage* message) override;

    VideoReceiveBranch(ReceivedStreamInfo info, std::shared_ptr<RTCVideoTrack> track);

private:
    bool build(GstElement* pipeline, GstPad* rtpPad);
    void decoderAdded(GstElement* decoder);
    void frameEnteredDecoder(GstBuffer* buffer);
    void frameLeftDecoder();
    void deliverSample(GstSample* sample);
    int64_t decodeStartTimeUs(GstClockTime pts);

    static void onDecodedPad(GstElement* decodebin, GstPad* pad, gpointer self);
    static GstFlowReturn onNewSample(GstAppSink* sink, gpointer self);

    const std::shared_ptr<RTCVideoTrack> track_;
    GstElement* convert_ = nullptr;
    std::atomic<GstElement*> decoder_{nullptr};

    std::atomic<int64_t> framesReceived_{0};
    std::atomic<int64_t> framesDecoded_{0};
    std::atomic<int64_t> framesDropped_{0};
    std::atomic<int> frameWidth_{0};
    std::atomic<int> frameHeight_{0};

    // Guarded by timingMutex_: decoder-output times of the last second, and when coded frames
    // entered the decoder, by presentation time.
    mutable std::mutex timingMutex_;
    mutable std::deque<int64_t> decodedTimesUs_;
    struct DecodeStart {
        GstClockTime pts = GST_CLOCK_TIME_NONE;
        int64_t timeUs = 0;
    };
    std::array<DecodeStart, 64> decodeStarts_{};
    size_t nextDecodeStart_ = 0;

    // Render thread only.
    GstCaps* lastCaps_ = nullptr;
    GstVideoInfo videoInfo_{};
    bool videoInfoValid_ = false;
};
