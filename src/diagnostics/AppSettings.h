#pragma once

#include "diagnostics/RoomjointimeModel.h"
#include "diagnostics/VTUserDefault.h"

#include <QString>

#include <vector>

// The settings kept as JSON text: what the home screen last had typed, and the join-time records.
namespace AppSettings {

inline const VTUserDefault<QString> displayName{QStringLiteral("displayName"), QString()};
inline const VTUserDefault<QString> tavrixCode{QStringLiteral("tavrixCode"), QString()};
inline const VTUserDefault<std::vector<RoomjointimeModel>> roomJoiningTimeList{
    QStringLiteral("roomJoiningTimeList"), {}};

} // namespace AppSettings
