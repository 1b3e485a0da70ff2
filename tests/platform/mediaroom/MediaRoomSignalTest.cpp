// Our messages against the room service's official protocol package (run by the local media-room
// server): what we encode must read back there, what it encodes must read back here.
#include "platform/mediaroom/MediaRoomSignal.h"

#include "mediaroom/LocalMediaRoomServer.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace MediaRoomSignal;
using Kind = Response::Kind;

// Text that is not valid JSON gives an empty object, as QJsonDocument::fromJson returns a null
// document.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// QJsonObject keeps its keys sorted, so comparing compact text makes the order of keys in the
// expected literals irrelevant.
std::string text(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

class MediaRoomSignalTest : public ::testing::Test {
protected:
    // One server is shared by the whole suite and started once. A failed start is stored in
    // problem instead of being asserted here, so every test can report the reason.
    static void SetUpTestSuite()
    {
        server = new LocalMediaRoomServer;
        if (!server->start())
            problem = server->problem();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // Stops each test before it touches server when the suite failed to start it.
    void SetUp() override { ASSERT_TRUE(problem.isEmpty()) << problem.toStdString(); }

    static inline LocalMediaRoomServer* server = nullptr;
    static inline QString problem;
};

TEST_F(MediaRoomSignalTest, RequestsWeEncodeReadBackInTheOfficialPackage)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* expected;
    };
    // The expected JSON follows the protobuf JSON form: fields with default values are left out,
    // and 64-bit integers are written as strings. So the publisher target, a false final and the
    // disconnect action do not appear.
    const Case cases[] = {
        {"answer", encodeAnswer({QStringLiteral("answer"), QStringLiteral("v=0\r\ns=-\r\n"), 7}),
         R"({"answer":{"type":"answer","sdp":"v=0\r\ns=-\r\n","id":7}})"},
        {"subscriber candidate",
         encodeTrickle({QStringLiteral(R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMid":"0"})"),
                        Target::subscriber, false}),
         R"({"trickle":{"candidateInit":"{\"candidate\":\"candidate:1 1 udp 1 127.0.0.1 5000 typ host\",\"sdpMid\":\"0\"}","target":"SUBSCRIBER"}})"},
        {"final publisher candidate", encodeTrickle({QStringLiteral("{}"), Target::publisher, true}),
         R"({"trickle":{"candidateInit":"{}","final":true}})"},
        {"leave", encodeLeave({false, int(DisconnectReason::clientInitiated), int(LeaveAction::disconnect)}),
         R"({"leave":{"reason":"CLIENT_INITIATED"}})"},
        {"leave with every field", encodeLeave({true, int(DisconnectReason::serverShutdown), int(LeaveAction::reconnect)}),
         R"({"leave":{"canReconnect":true,"reason":"SERVER_SHUTDOWN","action":"RECONNECT"}})"},
        {"ping", encodePing(1765700000123), R"({"ping":"1765700000123"})"},
        {"ping request", encodePingRequest({1765700000123, 42}), R"({"pingReq":{"timestamp":"1765700000123","rtt":"42"}})"},
        {"name", encodeParticipantName(QStringLiteral("Zoë \U0001F3AC Grade"), 3),
         R"({"updateMetadata":{"name":"Zoë 🎬 Grade","requestId":3}})"},
    };
    // The server decodes our bytes with its package and returns JSON. Both sides go through
    // text(), so only the content is compared.
    for (const Case& c : cases)
        EXPECT_EQ(text(server->decodeRequest(c.bytes)), text(json(c.expected))) << c.name;
}

TEST_F(MediaRoomSignalTest, ResponsesOfTheOfficialPackageReadBackHere)
{
    struct Case {
        const char* name;
        const char* message;
        std::function<void(const Response&)> check;
    };
    const Case cases[] = {
        {"join, with fields we do not read",
         R"({"join":{"room":{"sid":"RM_1","name":"room-7","numParticipants":3,"metadata":"m"},
                     "participant":{"sid":"PA_1","identity":"viewer-1","name":"Ann","version":4,"joinedAt":"1765700000"},
                     "otherParticipants":[{"sid":"PA_2","identity":"host"}],
                     "serverVersion":"1.8.0",
                     "iceServers":[{"urls":["turn:127.0.0.1:3478?transport=udp","turns:turn.example.com:443"],
                                    "username":"u:1","credential":"c+/="},{"urls":["stun:127.0.0.1:3478"]}],
                     "subscriberPrimary":true,"alternativeUrl":"wss://other","serverRegion":"local",
                     "pingTimeout":15,"pingInterval":5,"sifTrailer":"AAEC","fastPublish":true}})",
         [](const Response& r) {
             // The join case carries many fields the decoder does not read; they must be skipped
             // without failing the decode.
             ASSERT_EQ(r.kind, Kind::join);
             EXPECT_EQ(r.join.roomSid, QStringLiteral("RM_1"));
             EXPECT_EQ(r.join.roomName, QStringLiteral("room-7"));
             EXPECT_EQ(r.join.participant.sid, QStringLiteral("PA_1"));
             EXPECT_EQ(r.join.participant.identity, QStringLiteral("viewer-1"));
             EXPECT_EQ(r.join.participant.name, QStringLiteral("Ann"));
             EXPECT_EQ(r.join.participant.version, 4u);
             EXPECT_EQ(r.join.serverVersion, QStringLiteral("1.8.0"));
             EXPECT_EQ(r.join.serverRegion, QStringLiteral("local"));
             ASSERT_EQ(r.join.iceServers.size(), 2u);
             EXPECT_EQ(r.join.iceServers[0].urls,
                       (QStringList{QStringLiteral("turn:127.0.0.1:3478?transport=udp"), QStringLiteral("turns:turn.example.com:443")}));
             EXPECT_EQ(r.join.iceServers[0].username, QStringLiteral("u:1"));
             EXPECT_EQ(r.join.iceServers[0].credential, QStringLiteral("c+/="));
             // The second ICE server has no username in the message, so it reads as an empty
             // string.
             EXPECT_TRUE(r.join.iceServers[1].username.isEmpty());
             EXPECT_TRUE(r.join.subscriberPrimary);
             EXPECT_EQ(r.join.pingTimeout, 15);
             EXPECT_EQ(r.join.pingInterval, 5);
         }},
        {"offer", R"({"offer":{"type":"offer","sdp":"v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n","id":9}})",
         [](const Response& r) {
             ASSERT_EQ(r.kind, Kind::offer);
             EXPECT_EQ(r.offer.type, QStringLiteral("offer"));
             EXPECT_EQ(r.offer.sdp, QStringLiteral("v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"));
             EXPECT_EQ(r.offer.id, 9u);
         }},
        {"trickle", R"({"trickle":{"candidateInit":"{\"candidate\":\"c\"}","target":"SUBSCRIBER","final":true}})",
         [](const Response& r) {
             ASSERT_EQ(r.kind, Kind::trickle);
             EXPECT_EQ(r.trickle.candidateInit, QStringLiteral(R"({"candidate":"c"})"));
             EXPECT_EQ(r.trickle.target, Target::subscriber);
             EXPECT_TRUE(r.trickle.final);
         }},
        {"publisher trickle", R"({"trickle":{"candidateInit":"x"}})",
         [](const Response& r) {
             // A missing target reads as publisher, and a missing final reads as false.
             ASSERT_EQ(r.kind, Kind::trickle);
             EXPECT_EQ(r.trickle.target, Target::publisher);
             EXPECT_FALSE(r.trickle.final);
         }},
        {"participant update",
         R"({"update":{"participants":[{"sid":"PA_1","identity":"viewer-1","name":"Bob","version":5,"metadata":"m"},{"sid":"PA_2"}]}})",
         [](const Response& r) {
             ASSERT_EQ(r.kind, Kind::participantUpdate);
             ASSERT_EQ(r.participants.size(), 2u);
             EXPECT_EQ(r.participants[0].name, QStringLiteral("Bob"));
             EXPECT_EQ(r.participants[0].version, 5u);
             // A participant with only a sid still decodes; its other fields stay empty.
             EXPECT_EQ(r.participants[1].sid, QStringLiteral("PA_2"));
         }},
        {"leave", R"({"leave":{"canReconnect":true,"reason":"PARTICIPANT_REMOVED","action":"RESUME"}})",
         [](const Response& r) {
             ASSERT_EQ(r.kind, Kind::leave);
             EXPECT_TRUE(r.leave.canReconnect);
             EXPECT_EQ(r.leave.reason, int(DisconnectReason::participantRemoved));
             EXPECT_EQ(r.leave.action, int(LeaveAction::resume));
         }},
        {"leave with a reason newer than ours", R"({"leave":{"reason":"CONNECTION_TIMEOUT"}})",
         [](const Response& r) {
             ASSERT_EQ(r.kind, Kind::leave);
             // A reason name unknown to our enum still decodes, kept as the number the server's
             // package assigns.
             EXPECT_EQ(r.leave.reason, 14);
         }},
        {"pong", R"({"pong":"1765700000123"})",
         [](const Response& r) {
             ASSERT_EQ(r.kind, Kind::pong);
             EXPECT_EQ(r.pong, 1765700000123);
         }},
        {"pong response", R"({"pongResp":{"lastPingTimestamp":"17","timestamp":"19"}})",
         [](const Response& r) {
             ASSERT_EQ(r.kind, Kind::pongResp);
             EXPECT_EQ(r.pongResp.lastPingTimestamp, 17);
             EXPECT_EQ(r.pongResp.timestamp, 19);
         }},
        {"request response", R"({"requestResponse":{"requestId":3,"reason":"NOT_ALLOWED","message":"no"}})",
         [](const Response& r) {
             ASSERT_EQ(r.kind, Kind::requestResponse);
             EXPECT_EQ(r.requestResponse.requestId, 3u);
             // reason is a plain int, compared with the number the package gives NOT_ALLOWED.
             EXPECT_EQ(r.requestResponse.reason, 2);
             EXPECT_EQ(r.requestResponse.message, QStringLiteral("no"));
         }},
        {"a message we do not read", R"({"speakersChanged":{"speakers":[{"sid":"PA_2","level":0.5,"active":true}]}})",
         [](const Response& r) { EXPECT_EQ(r.kind, Kind::other); }},
        {"a refreshed token", R"({"refreshToken":"abc"})", [](const Response& r) { EXPECT_EQ(r.kind, Kind::other); }},
    };
    // SCOPED_TRACE labels failures inside check as well. An ASSERT in a check only leaves that
    // lambda, so the loop goes on to the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = server->encodeResponse(json(c.message));
        // Empty bytes would decode as a valid Kind::other and let the cases expecting other pass
        // without a real message.
        ASSERT_FALSE(bytes.isEmpty());
        const std::optional<Response> response = decodeResponse(bytes);
        ASSERT_TRUE(response);
        c.check(*response);
    }
}

TEST_F(MediaRoomSignalTest, BytesThatAreNoResponseDoNotDecode)
{
    const QByteArray join = server->encodeResponse(json(R"({"join":{"room":{"sid":"RM_1","name":"room-7"},"pingInterval":5}})"));
    // Over 4 bytes, so cutting 3 still leaves a partial message rather than an empty one, which
    // would be valid.
    ASSERT_GT(join.size(), 4);
    // Field 1 (join), length 5: field 1 (room), length 3: field 2 (name), length 1, a byte that is no UTF-8.
    const QByteArray badText = QByteArray::fromHex("0a050a03120" "1ff");
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut short", join.left(join.size() - 3)},
        {"a length beyond the end", QByteArray::fromHex("0a7f0a01")},
        {"a field of wire type 7", QByteArray::fromHex("0f")},
        {"text that is no UTF-8", badText},
    };
    // Each malformed input must give nullopt rather than a partial Response.
    for (const auto& c : cases)
        EXPECT_FALSE(decodeResponse(c.bytes)) << c.name;
    // An empty message is a valid one that says nothing.
    const auto empty = decodeResponse(QByteArray());
    // Unlike the cut message, no bytes at all is a valid message and yields Kind::other.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind, Kind::other);
}

} // namespace
