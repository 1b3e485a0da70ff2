/*
 * Keeps the rule for re-admitting a returning viewer. decideJoinTime reads the join-time records
 * and recordJoinTime returns an updated copy after a join. Both match records by room id and only
 * ever use the first match, so a later duplicate for the same room is never read or updated.
 */
#include "session/JoinTimeRule.h"

#include <algorithm>

JoinTimeDecision decideJoinTime(const WebRtcDriverTypes::ConnectResponse& room,
                                const std::vector<RoomjointimeModel>& records, double nowSeconds)
{
    const std::optional<double> window = WebRtcDriverTypes::windowSeconds(room.lobby_persistence);
    // A room with no persistence window always needs approval, and the user id then comes from the
    // connect response.
    if (!window)
        return {true, room.user_id};
    const auto record = std::find_if(records.begin(), records.end(),
                                     [&room](const RoomjointimeModel& r) { return r.roomId == room.room_id; });
    if (record == records.end())
        return {true, room.user_id};
    // A clock set back gives a negative age: no approval needed.
    const double elapsed = nowSeconds - record->joiningTime;
    // For example, a 3600 s window, joining time 1000 and now 4700 give an elapsed 3700 > 3600, so
    // approval is needed. At now 4000 it is not. The returned user id is the stored one, not
    // room.user_id.
    return {elapsed > *window, record->userId};
}

// The records are taken by value and returned, so the caller's copy is untouched until it stores
// the result.
std::vector<RoomjointimeModel> recordJoinTime(std::vector<RoomjointimeModel> records, const QString& roomId,
                                              const QString& userId, double nowSeconds)
{
    const auto record = std::find_if(records.begin(), records.end(),
                                     [&roomId](const RoomjointimeModel& r) { return r.roomId == roomId; });
    if (record != records.end())
        record->joiningTime = nowSeconds;
    else
        records.push_back(RoomjointimeModel{roomId, userId, nowSeconds});
    return records;
}
