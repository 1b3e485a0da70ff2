#pragma once

#include "session/StrictJson.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The records of the WebSocket signalling with the media server. WebRtcDriver derives from this, so
// they are named WebRtcDriver::SignalOffer and so on. Every record is one UTF-8 JSON object; members
// without a value are left out when written, unknown members are ignored when read.
struct WebRtcSignalTypes {
    enum class SignalCommandType { offer, answer, candidate, notification };

    static QString rawValue(SignalCommandType type);
    static std::optional<SignalCommandType> signalCommandTypeFromRaw(const QString& text);

    // The first reading of every received text.
    struct SignalCommand {
        SignalCommandType command = SignalCommandType::offer;

        static Decoded<SignalCommand> decode(const QByteArray& json);
    };

    // A session description; type is "offer" or "answer".
    struct SDP {
        QString sdp;
        QString type;
    };

    // One ICE candidate as the media server writes it.
    struct Candidate {
        std::optional<QString> sdp; // never filled, not read
        int32_t sdpMLineIndex = 0;
        std::optional<QString> sdpMid;
        std::optional<QString> candidate;
        std::optional<QString> usernameFragment; // never filled, not read
    };

    // The server's offer. An "sdp" whose type is neither "offer" nor "answer" does not decode.
    struct SignalOffer {
        QString command;
        std::vector<Candidate> candidates;
        int64_t code = 0;
        int64_t id = 0;
        int64_t peer_id = 0;
        SDP sdp;

        static Decoded<SignalOffer> decode(const QByteArray& json);
    };

    struct SignalAnswer {
        int64_t id = 0;
        QString command = QStringLiteral("answer");
        SDP sdp;

        QByteArray toJson() const;
    };

    // One own candidate: candidates holds exactly one entry.
    struct SignalCandidate {
        int64_t id = 0;
        QString command = QStringLiteral("candidate");
        std::vector<Candidate> candidates;

        QByteArray toJson() const;
    };

    static inline const QByteArray kRequestOfferText = QByteArrayLiteral("{\"command\":\"request_offer\"}");
    static inline const QString kOpusFormatLine = QStringLiteral("a=fmtp:110 minptime=10;useinbandfec=1");
    static inline const QString kOpusStereoFormatLine =
        QStringLiteral("a=fmtp:110 sprop-stereo=1;stereo=1;minptime=10;useinbandfec=1;maxaveragebitrate=510000");

    // The own answer with its Opus line asking for stereo at 510 kbit/s: a plain, case-sensitive
    // replacement of every kOpusFormatLine; other texts stay as they are.
    static QString rewriteOpusForStereo(QString sdp);
    // Whether a candidate line is a relayed one: its eighth space-separated field is "relay".
    // A line with fewer than eight fields is not.
    static bool isRelayCandidate(const QString& line);
};
