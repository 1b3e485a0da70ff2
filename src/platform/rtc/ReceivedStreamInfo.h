#pragma once

// What the engine knows about one received RTP stream and its decoding (not for use outside this folder).

#include <QString>

#include <cstdint>

// What webrtcbin told about the stream when its pad appeared.
struct ReceivedStreamInfo {
    QString kind;       // "audio" or "video"
    QString mid;
    uint32_t ssrc = 0;
    int payloadType = -1;
    QString encodingName; // as webrtcbin names it ("VP8", "OPUS")
    int clockRate = 0;
    int channels = 0;
};

// Counters of the decoding side, read for statistics.
struct ReceiveBranchCounters {
    int64_t framesReceived = 0; // coded frames handed to the decoder
    int64_t framesDecoded = 0;
    int64_t framesDropped = 0;  // frames the decoder dropped (QoS reports)
    int frameWidth = 0;
    int frameHeight = 0;
    double framesPerSecond = 0;
    double audioLevel = -1;     // linear 0..1; below 0 when unknown
    int64_t samplesReceived = 0; // decoded audio frames (per channel)
};
