/*
 * Converts one join record to a JSON object and back; reading gives nothing unless all three keys
 * are present with the right kind.
 */
#include "diagnostics/RoomjointimeModel.h"

QJsonObject RoomjointimeModel::toJson() const
{
    return QJsonObject{
        {QStringLiteral("roomId"), roomId},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("joiningTime"), joiningTime},
    };
}

std::optional<RoomjointimeModel> RoomjointimeModel::fromJson(const QJsonObject& object)
{
    const QJsonValue roomId = object.value(QStringLiteral("roomId"));
    const QJsonValue userId = object.value(QStringLiteral("userId"));
    const QJsonValue joiningTime = object.value(QStringLiteral("joiningTime"));
    // A missing key reads as undefined and fails these checks like a wrong kind.
    if (!roomId.isString() || !userId.isString() || !joiningTime.isDouble())
        return std::nullopt;
    return RoomjointimeModel{roomId.toString(), userId.toString(), joiningTime.toDouble()};
}
