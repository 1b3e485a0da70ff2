#pragma once

// How the video view names a stream's pixel format (not for use outside this folder).

#include <QString>

class RTCVideoFrameBuffer;

struct VideoFormatDescription {
    bool known = false;
    bool tenBit = false;
    QString text; // e.g. "8-bit I420", "10-bit P010 Rec.2020 PQ (HDR)"

    bool operator==(const VideoFormatDescription&) const = default;
};

VideoFormatDescription describeVideoFormat(const RTCVideoFrameBuffer& buffer);
