#pragma once

#include <QString>

#include <optional>

enum class RTCSdpType { Offer = 0, PrAnswer = 1, Answer = 2, Rollback = 3 };

// A session description: its type and the SDP text (lines end in CRLF as WebRTC writes them).
struct RTCSessionDescription {
    RTCSdpType type = RTCSdpType::Offer;
    QString sdp;

    RTCSessionDescription() = default;
    RTCSessionDescription(RTCSdpType t, QString text) : type(t), sdp(std::move(text)) {}

    // "offer", "pranswer", "answer", "rollback".
    static QString stringForType(RTCSdpType type);
    // The type named by text (exact, lower case), or none.
    static std::optional<RTCSdpType> typeForString(const QString& text);
};
