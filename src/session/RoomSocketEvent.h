#pragma once

#include <QString>

#include <array>

// The lobby hub's events, spelled as the hub spells them.
namespace RoomSocketEvent {

inline const QString joinRequest = QStringLiteral("join-request");
inline const QString joinRoom = QStringLiteral("join-room");
inline const QString joinSuccess = QStringLiteral("join-success");
inline const QString joinReject = QStringLiteral("join-reject");
inline const QString roomFull = QStringLiteral("room-full");
inline const QString lobbyFull = QStringLiteral("lobby-full");
inline const QString roomInfo = QStringLiteral("room-info");
inline const QString kick = QStringLiteral("kick");
inline const QString exitEveryone = QStringLiteral("exit-everyone");
inline const QString exit = QStringLiteral("exit");

// The events the driver handles, in the order it registers them.
inline const std::array<QString, 7> roomHandlerEvents = {joinSuccess, joinReject, lobbyFull, roomFull,
                                                         roomInfo,    kick,       exitEveryone};

} // namespace RoomSocketEvent
