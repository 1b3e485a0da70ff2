#pragma once

#include "diagnostics/RoomjointimeModel.h"
#include "session/WebRtcDriverTypes.h"

#include <QString>

#include <vector>

// Whether a returning viewer must be admitted by the host again, from the join-time records.
struct JoinTimeDecision {
    bool approvalNeeded = true;
    QString userId;
};

// The first record of the room decides: approval is needed when there is none, when the room
// persists admissions for no time, or when the record is older than the persistence window.
JoinTimeDecision decideJoinTime(const WebRtcDriverTypes::ConnectResponse& room,
                                const std::vector<RoomjointimeModel>& records, double nowSeconds);

// The records after the viewer entered a room now: the first record of the room gets the new time
// (keeping its user id); without one, a record is appended.
std::vector<RoomjointimeModel> recordJoinTime(std::vector<RoomjointimeModel> records, const QString& roomId,
                                              const QString& userId, double nowSeconds);
