/*
 * Tests the decoding of the room description that comes back on connect and of the server-name
 * reply, the JSON form of the connect request, and how raw lobby-persistence numbers map to types
 * and time windows. Each decode test builds a byte body and passes it to a static decode. It then
 * checks the decoded value, or checks that the error text names the member that broke the rule.
 * validRoom gives a baseline that decodes fully, and the table test edits a fresh copy of it for
 * each case through small closures, so no case sees another case's edits.
 */
#include "session/WebRtcDriverTypes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>

namespace {

using Types = WebRtcDriverTypes;

// Every member here has a value that decodes, and lobby_persistence 5 maps to fiveMinutes. Table
// cases that leave persistence alone therefore expect fiveMinutes.
QJsonObject validRoom()
{
    // If this literal failed to parse, object() would return an empty object, and the first test
    // would report a failed decode instead of a wrong member.
    return QJsonDocument::fromJson(R"({
        "websocket_url": "wss://media.example.com/ws/room-7",
        "room_name": "Grading Suite",
        "room_type": "review",
        "room_id": "room-7",
        "team_id": "team-3",
        "turn_url": "turn:turn.example.com:3478?transport=tcp",
        "turn_credential": {"username": "u1", "credential": "c1"},
        "force_tcp": true,
        "watermark_enabled": false,
        "lobby": true,
        "lobby_persistence": 5,
        "user_id": "user-9"
    })").object();
}

// Serialises an edited object back to the byte form that decode takes. Compact only drops
// whitespace, so the content is unchanged.
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST(WebRtcDriverTypesTest, ConnectResponseDecodesEveryMember)
{
    // decode takes raw bytes, not a QJsonObject, so JSON parsing is part of what each case
    // exercises.
    const Decoded<Types::ConnectResponse> decoded = Types::ConnectResponse::decode(json(validRoom()));
    // ASSERT rather than EXPECT, because the lines below dereference decoded.value. On failure the
    // decoder's error text is printed.
    ASSERT_TRUE(decoded) << decoded.error.toStdString();
    const Types::ConnectResponse& room = *decoded.value;
    EXPECT_EQ(room.websocket_url, QUrl(QStringLiteral("wss://media.example.com/ws/room-7")));
    EXPECT_EQ(room.room_name, QStringLiteral("Grading Suite"));
    EXPECT_EQ(room.room_type, QStringLiteral("review"));
    EXPECT_EQ(room.room_id, QStringLiteral("room-7"));
    EXPECT_EQ(room.team_id, QStringLiteral("team-3"));
    EXPECT_EQ(room.turn_url, QStringLiteral("turn:turn.example.com:3478?transport=tcp"));
    // The extra parentheses keep the comma inside the TurnCredential initialiser from splitting
    // the macro's arguments.
    EXPECT_EQ(room.turn_credential, (Types::TurnCredential{QStringLiteral("u1"), QStringLiteral("c1")}));
    EXPECT_TRUE(room.force_tcp);
    EXPECT_FALSE(room.watermark_enabled);
    EXPECT_TRUE(room.lobby);
    EXPECT_EQ(room.lobby_persistence, Types::LobbyPersistenceType::fiveMinutes);
    EXPECT_EQ(room.user_id, QStringLiteral("user-9"));
}

// Each case changes the valid room description and says whether it still decodes; a refusal must
// name the member that broke the rule.
TEST(WebRtcDriverTypesTest, ConnectResponseDecodeTable)
{
    using Change = std::function<void(QJsonObject&)>;
    // The closure copies the key pointer and the value, so it can run later inside the loop.
    // String literals live for the whole program, so the pointer stays valid.
    auto set = [](const char* key, QJsonValue value) -> Change {
        return [key, value](QJsonObject& o) { o.insert(QString::fromLatin1(key), value); };
    };
    auto remove = [](const char* key) -> Change { return [key](QJsonObject& o) { o.remove(QString::fromLatin1(key)); }; };
    // QJsonObject::value hands back a copy of the nested object. The edited credential must
    // therefore be written back with insert, or the change would be lost.
    auto setCredential = [](std::function<void(QJsonObject&)> change) -> Change {
        return [change](QJsonObject& o) {
            QJsonObject credential = o.value(QStringLiteral("turn_credential")).toObject();
            change(credential);
            o.insert(QStringLiteral("turn_credential"), credential);
        };
    };

    // namedInError is the substring the error must contain when decodes is false. persistence is
    // the expected type when decodes is true and is left empty otherwise.
    struct Case {
        const char* name;
        Change change;
        bool decodes;
        const char* namedInError;
        std::optional<Types::LobbyPersistenceType> persistence;
    };
    using P = Types::LobbyPersistenceType;
    // Lobby persistence accepts a whole number, given as 60 or 60.0, but refuses 10, strings and
    // null. Booleans are strict, so 1 and "true" fail. An empty user_id decodes but a missing one
    // does not, and the websocket URL must be non-empty and parse.
    const Case cases[] = {
        {"extra member", set("extra", QStringLiteral("ignored")), true, "", P::fiveMinutes},
        {"persistence 60", set("lobby_persistence", 60), true, "", P::oneHour},
        {"persistence 60.0", set("lobby_persistence", 60.0), true, "", P::oneHour},
        {"persistence -1", set("lobby_persistence", -1), true, "", P::immediately},
        {"persistence 480", set("lobby_persistence", 480), true, "", P::eightHours},
        {"persistence 10", set("lobby_persistence", 10), false, "lobby_persistence", {}},
        {"persistence \"60\"", set("lobby_persistence", QStringLiteral("60")), false, "lobby_persistence", {}},
        {"persistence null", set("lobby_persistence", QJsonValue::Null), false, "lobby_persistence", {}},
        {"persistence missing", remove("lobby_persistence"), false, "lobby_persistence", {}},
        {"force_tcp 1", set("force_tcp", 1), false, "force_tcp", {}},
        {"force_tcp \"true\"", set("force_tcp", QStringLiteral("true")), false, "force_tcp", {}},
        {"lobby null", set("lobby", QJsonValue::Null), false, "lobby", {}},
        {"empty user id", set("user_id", QString()), true, "", P::fiveMinutes},
        {"user id missing", remove("user_id"), false, "user_id", {}},
        {"room id number", set("room_id", 12), false, "room_id", {}},
        {"credential missing", setCredential([](QJsonObject& c) { c.remove(QStringLiteral("credential")); }), false,
         "credential", {}},
        {"credential null", setCredential([](QJsonObject& c) { c.insert(QStringLiteral("credential"), QJsonValue::Null); }),
         false, "credential", {}},
        {"turn credential not an object", set("turn_credential", QStringLiteral("u1:c1")), false, "turn_credential", {}},
        {"websocket url empty", set("websocket_url", QString()), false, "websocket_url", {}},
        {"websocket url not a URL", set("websocket_url", QStringLiteral("wss://exa mple.com/%zz")), false,
         "websocket_url", {}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh baseline, so edits never pile up across cases.
        QJsonObject room = validRoom();
        c.change(room);
        const Decoded<Types::ConnectResponse> decoded = Types::ConnectResponse::decode(json(room));
        // EXPECT keeps the loop going after a wrong case, so one run reports every mismatch
        // together with the decoder's error.
        EXPECT_EQ(decoded.value.has_value(), c.decodes) << c.name << ": " << decoded.error.toStdString();
        if (c.decodes) {
            // This guards the dereference on the next line. A failure here ends the whole test,
            // not just this case.
            ASSERT_TRUE(decoded.value) << c.name;
            // persistence is only filled for cases that decode, so this dereference is reached
            // only when it has a value.
            EXPECT_EQ(decoded.value->lobby_persistence, *c.persistence) << c.name;
        } else {
            // The check is a substring match, so an error that mentions turn_credential also
            // contains credential.
            EXPECT_TRUE(decoded.error.contains(QString::fromLatin1(c.namedInError))) << c.name << ": " << decoded.error.toStdString();
        }
    }
}

TEST(WebRtcDriverTypesTest, BodiesThatAreNotOneObjectAreRefused)
{
    // The bodies are empty, non-JSON, a JSON array, a bare string and a truncated object. Both
    // decoders must refuse every one of them, because only a single JSON object is accepted.
    for (const char* body : {"", "not json", "[1,2]", "\"text\"", "{\"room_name\": \"x\""}) {
        // Decoded converts to false when it holds no value.
        EXPECT_FALSE(Types::ConnectResponse::decode(body)) << body;
        EXPECT_FALSE(Types::ServerNameResponse::decode(body)) << body;
    }
}

TEST(WebRtcDriverTypesTest, ServerNameResponseTable)
{
    struct Case { const char* body; bool decodes; const char* name; };
    // serverName must be a string. An empty string and extra members are accepted, while a number,
    // null or a missing key is refused.
    const Case cases[] = {
        {R"({"serverName": "edge-4"})", true, "edge-4"},
        {R"({"serverName": ""})", true, ""},
        {R"({"serverName": "edge-4", "region": "eu"})", true, "edge-4"},
        {R"({"serverName": 4})", false, ""},
        {R"({"serverName": null})", false, ""},
        {R"({"name": "edge-4"})", false, ""},
    };
    for (const Case& c : cases) {
        const Decoded<Types::ServerNameResponse> decoded = Types::ServerNameResponse::decode(c.body);
        // ASSERT_EQ stops at the first mismatch, because the branch below dereferences the value.
        ASSERT_EQ(decoded.value.has_value(), c.decodes) << c.body;
        if (c.decodes) {
            EXPECT_EQ(decoded.value->serverName, QString::fromUtf8(c.name)) << c.body;
        } else {
            // Every refusal must name serverName in its error text.
            EXPECT_TRUE(decoded.error.contains(QStringLiteral("serverName"))) << decoded.error.toStdString();
        }
    }
}

TEST(WebRtcDriverTypesTest, ConnectRequestIsOneCompactObjectOfSixStrings)
{
    // The constructor is positional. Only displayName and tavrixCode are checked by value below;
    // the other four are checked only for being strings.
    Types::ConnectRequest request{QStringLiteral("Ann"), QStringLiteral("abc"), QStringLiteral("Model 1,2"),
                                  QStringLiteral("Mac"), QStringLiteral("Debian 12"), QStringLiteral("v1.0.0 (1)")};
    const QByteArray body = request.toJson();
    // No newline and no ": " separator means toJson produced compact output.
    EXPECT_FALSE(body.contains('\n'));
    EXPECT_FALSE(body.contains(": "));
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QStringList expectedKeys = {QStringLiteral("appVersion"), QStringLiteral("deviceOperatingSystem"),
                                      QStringLiteral("deviceType"), QStringLiteral("displayName"),
                                      QStringLiteral("modelName"), QStringLiteral("tavrixCode")};
    // QJsonObject::keys() returns keys in sorted order, so the list is alphabetical. Equality also
    // proves there are exactly these six keys, with none missing or added.
    EXPECT_EQ(object.keys(), expectedKeys);
    for (const QString& key : expectedKeys)
        EXPECT_TRUE(object.value(key).isString()) << key.toStdString();
    EXPECT_EQ(object.value(QStringLiteral("displayName")).toString(), QStringLiteral("Ann"));
    EXPECT_EQ(object.value(QStringLiteral("tavrixCode")).toString(), QStringLiteral("abc"));
}

TEST(WebRtcDriverTypesTest, LobbyPersistenceRawValuesAndWindows)
{
    using P = Types::LobbyPersistenceType;
    // type is nullopt when the raw value is refused. window is nullopt when the type has no
    // window.
    struct Case { double raw; std::optional<P> type; std::optional<double> window; };
    // -1 maps to immediately, which has no window. 5 gives 300 seconds (5×60), 60 gives 3600 and
    // 480 gives 28800. 0 and 5.5 are refused.
    const Case cases[] = {
        {-1, P::immediately, std::nullopt}, {5, P::fiveMinutes, 300.0}, {60, P::oneHour, 3600.0},
        {480, P::eightHours, 28800.0},      {0, std::nullopt, std::nullopt}, {5.5, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Types::lobbyPersistenceFromRaw(c.raw), c.type) << c.raw;
        // windowSeconds is checked only for raw values that were accepted.
        if (c.type) {
            EXPECT_EQ(Types::windowSeconds(*c.type), c.window) << c.raw;
        }
    }
}

} // namespace
