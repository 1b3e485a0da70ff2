#pragma once

#include <QMap>
#include <QString>

inline const QString kRTCMediaConstraintsOfferToReceiveAudio = QStringLiteral("OfferToReceiveAudio");
inline const QString kRTCMediaConstraintsOfferToReceiveVideo = QStringLiteral("OfferToReceiveVideo");
inline const QString kRTCMediaConstraintsValueTrue = QStringLiteral("true");
inline const QString kRTCMediaConstraintsValueFalse = QStringLiteral("false");

// Key/value constraints. An answer of this engine receives every audio and video section that the
// offer sends (receive-only transceivers are added for them before the answer is made), which is
// what OfferToReceiveAudio/OfferToReceiveVideo "true" ask for; other keys are accepted and ignored.
struct RTCMediaConstraints {
    QMap<QString, QString> mandatory;
    QMap<QString, QString> optional;
};
