/*
 * Converts between RTCSdpType and its lower-case name; typeForString matches through
 * stringForType, so the names live in one switch only.
 */
#include "platform/rtc/RTCSessionDescription.h"

QString RTCSessionDescription::stringForType(RTCSdpType type)
{
    switch (type) {
    case RTCSdpType::Offer: return QStringLiteral("offer");
    case RTCSdpType::PrAnswer: return QStringLiteral("pranswer");
    case RTCSdpType::Answer: return QStringLiteral("answer");
    case RTCSdpType::Rollback: return QStringLiteral("rollback");
    }
    // Only a value outside the enumeration gets here, and it is named "offer".
    return QStringLiteral("offer");
}

std::optional<RTCSdpType> RTCSessionDescription::typeForString(const QString& text)
{
    for (RTCSdpType type : {RTCSdpType::Offer, RTCSdpType::PrAnswer, RTCSdpType::Answer, RTCSdpType::Rollback}) {
        if (text == stringForType(type))
            return type;
    }
    return std::nullopt;
}
