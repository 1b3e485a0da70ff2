#pragma once

#include <QString>

#include <optional>

// One ICE candidate: sdp is the candidate line as WebRTC writes it ("candidate:1 1 UDP ... typ host"),
// without a leading "a=". The media section is named by its index and, when known, by its mid.
struct RTCIceCandidate {
    QString sdp;
    int sdpMLineIndex = 0;
    std::optional<QString> sdpMid;

    RTCIceCandidate() = default;
    RTCIceCandidate(QString line, int mLineIndex, std::optional<QString> mid)
        : sdp(std::move(line)), sdpMLineIndex(mLineIndex), sdpMid(std::move(mid)) {}
};
