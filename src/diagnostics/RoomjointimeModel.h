#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// When the viewer last joined one room; the list of these decides whether a returning viewer must
// pass the lobby again.
struct RoomjointimeModel {
    QString roomId;
    QString userId;
    double joiningTime = 0; // seconds since 1970-01-01 00:00 UTC, with fractions

    QJsonObject toJson() const;
    // All three keys are required; other members are ignored.
    static std::optional<RoomjointimeModel> fromJson(const QJsonObject& object);

    bool operator==(const RoomjointimeModel&) const = default;
};
