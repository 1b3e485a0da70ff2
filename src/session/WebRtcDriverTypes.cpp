/*
 * Decodes the backend's server-name and connect answers from JSON through StrictJsonObject, writes
 * the connect request as compact JSON, and maps the lobby-persistence choices to and from their
 * minute numbers. Each decode returns a Decoded whose value is set only when every required member
 * reads. Otherwise its error holds the parser's message, either from parsing or from the first
 * member that failed. Both lobbyPersistenceFromRaw and windowSeconds go through the rawValue
 * switch, so the minute numbers are written in one place.
 */
#include "session/WebRtcDriverTypes.h"

#include "session/StrictJson.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using LobbyPersistenceType = WebRtcDriverTypes::LobbyPersistenceType;

// Both strings must be present in the nested object; a missing object or either missing string
// makes this false, which stops the connect decode at this member.
bool readTurnCredential(const StrictJsonObject& parent, WebRtcDriverTypes::TurnCredential& out)
{
    const std::optional<StrictJsonObject> object = parent.object("turn_credential");
    return object && object->string("username", out.username) && object->string("credential", out.credential);
}

} // namespace

// Minutes for each choice, with -1 marking immediately; these are the numbers accepted in
// lobby_persistence. The final return only covers a value outside the four enumerators.
double WebRtcDriverTypes::rawValue(LobbyPersistenceType type)
{
    switch (type) {
    case LobbyPersistenceType::immediately: return -1;
    case LobbyPersistenceType::fiveMinutes: return 5;
    case LobbyPersistenceType::oneHour: return 60;
    case LobbyPersistenceType::eightHours: return 480;
    }
    return -1;
}

// Reverse lookup by exact double comparison against rawValue: 60.0 gives oneHour, while 60.5 or 30
// give nullopt, which ConnectResponse::decode uses to reject the member.
std::optional<WebRtcDriverTypes::LobbyPersistenceType> WebRtcDriverTypes::lobbyPersistenceFromRaw(double minutes)
{
    for (LobbyPersistenceType type : {LobbyPersistenceType::immediately, LobbyPersistenceType::fiveMinutes,
                                      LobbyPersistenceType::oneHour, LobbyPersistenceType::eightHours}) {
        if (rawValue(type) == minutes)
            return type;
    }
    return std::nullopt;
}

// Example: oneHour is 60 minutes, so 3600 seconds; immediately has no window because its -1 is a
// marker, not a length.
std::optional<double> WebRtcDriverTypes::windowSeconds(LobbyPersistenceType type)
{
    if (type == LobbyPersistenceType::immediately)
        return std::nullopt;
    return rawValue(type) * 60.0;
}

Decoded<WebRtcDriverTypes::ServerNameResponse> WebRtcDriverTypes::ServerNameResponse::decode(const QByteArray& json)
{
    Decoded<ServerNameResponse> result;
    // parse writes its own message into result.error when the text is not a JSON object; a missing
    // or non-string serverName then takes the root's error instead, and value stays empty in both
    // cases.
    const std::optional<StrictJsonObject> root = StrictJsonObject::parse(json, result.error);
    ServerNameResponse response;
    if (root && root->string("serverName", response.serverName))
        result.value = response;
    else if (root)
        result.error = root->error();
    return result;
}

Decoded<WebRtcDriverTypes::ConnectResponse> WebRtcDriverTypes::ConnectResponse::decode(const QByteArray& json)
{
    Decoded<ConnectResponse> result;
    const std::optional<StrictJsonObject> root = StrictJsonObject::parse(json, result.error);
    // A parse failure has already left its message in result.error.
    if (!root)
        return result;

    ConnectResponse r;
    // Read first as a plain number, then checked against the four known values, so an unknown
    // number fails with a message that names it.
    double persistence = 0;
    // Members in declaration order, so the error names the first one that breaks a rule.
    const bool ok = root->url("websocket_url", r.websocket_url) && root->string("room_name", r.room_name)
        && root->string("room_type", r.room_type) && root->string("room_id", r.room_id)
        && root->string("team_id", r.team_id) && root->string("turn_url", r.turn_url)
        && readTurnCredential(*root, r.turn_credential) && root->boolean("force_tcp", r.force_tcp)
        && root->boolean("watermark_enabled", r.watermark_enabled) && root->boolean("lobby", r.lobby)
        && root->number("lobby_persistence", persistence)
        && root->check(lobbyPersistenceFromRaw(persistence).has_value(), "lobby_persistence",
                       QStringLiteral("invalid value %1, expected -1, 5, 60 or 480").arg(persistence))
        && root->string("user_id", r.user_id);
    if (!ok) {
        result.error = root->error();
        return result;
    }
    // The check inside ok already proved that this lookup finds a value, so the dereference cannot
    // meet nullopt.
    r.lobby_persistence = *lobbyPersistenceFromRaw(persistence);
    result.value = r;
    return result;
}

QByteArray WebRtcDriverTypes::ConnectRequest::toJson() const
{
    const QJsonObject object{
        {QStringLiteral("displayName"), displayName},
        {QStringLiteral("tavrixCode"), tavrixCode},
        {QStringLiteral("modelName"), modelName},
        {QStringLiteral("deviceType"), deviceType},
        {QStringLiteral("deviceOperatingSystem"), deviceOperatingSystem},
        {QStringLiteral("appVersion"), appVersion},
    };
    // Compact output has no whitespace; QJsonObject keeps its keys sorted, so the written order is
    // alphabetical rather than the order listed above.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString WebRtcDriverTypes::RequestError::description() const
{
    // Only badResponse carries a status; any other kind, including the default invalidResponse,
    // gets the fixed text.
    if (kind == Kind::badResponse)
        return QStringLiteral("bad response (HTTP status %1)").arg(status);
    return QStringLiteral("invalid response (not an HTTP answer)");
}
