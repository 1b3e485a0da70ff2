#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// One statistics object of a report, named and typed as in the W3C WebRTC statistics
// ("inbound-rtp", "codec", "candidate-pair", "local-candidate", "remote-candidate", "transport", ...).
// values holds the members under their W3C names ("bytesReceived", "framesPerSecond", "mimeType",
// "currentRoundTripTime", "candidateType", ...): counters as qint64 or quint64, measures as double,
// flags as bool, texts and ids as QString. A member the engine does not know is left out.
struct RTCStatistics {
    QString id;
    QString type;
    int64_t timestamp_us = 0; // microseconds since 1970
    QVariantMap values;
};

// One report: every statistics object of a peer connection by id.
struct RTCStatisticsReport {
    int64_t timestamp_us = 0;
    QMap<QString, RTCStatistics> statistics;
};
