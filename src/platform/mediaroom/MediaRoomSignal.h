#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// The room service's signalling messages as this client uses them, and their protobuf wire form
// (binary SignalRequest / SignalResponse). The protobuf types stay inside the .cpp.
namespace MediaRoomSignal {

enum class Target { publisher = 0, subscriber = 1 };

// Why a participant leaves; the values of the public protocol.
enum class DisconnectReason { unknown = 0, clientInitiated = 1, duplicateIdentity = 2, serverShutdown = 3,
                              participantRemoved = 4, roomDeleted = 5 };
enum class LeaveAction { disconnect = 0, resume = 1, reconnect = 2 };

struct SessionDescription {
    QString type; // "offer" or "answer"
    QString sdp;
    uint32_t id = 0;
};

struct Trickle {
    QString candidateInit; // JSON text of the candidate
    Target target = Target::publisher;
    bool final = false;
};

struct Leave {
    bool canReconnect = false;
    int reason = 0; // DisconnectReason; other values pass through
    int action = 0; // LeaveAction
};

struct Ping {
    int64_t timestamp = 0; // milliseconds since 1970
    int64_t rtt = 0;       // milliseconds
};

struct Pong {
    int64_t lastPingTimestamp = 0;
    int64_t timestamp = 0;
};

struct IceServer {
    QStringList urls;
    QString username;
    QString credential;
};

struct Participant {
    QString sid;
    QString identity;
    QString name;
    uint32_t version = 0;
};

struct JoinResponse {
    QString roomSid;
    QString roomName;
    Participant participant;
    QString serverVersion;
    QString serverRegion;
    std::vector<IceServer> iceServers;
    bool subscriberPrimary = false;
    int pingTimeout = 0;  // seconds
    int pingInterval = 0; // seconds
};

struct RequestResult {
    uint32_t requestId = 0;
    int reason = 0; // 0 = OK
    QString message;
};

// One server message. Only the member that belongs to kind is filled in.
struct Response {
    enum class Kind { other, join, offer, trickle, participantUpdate, leave, pong, pongResp, requestResponse };
    Kind kind = Kind::other;
    JoinResponse join;
    SessionDescription offer;
    Trickle trickle;
    std::vector<Participant> participants;
    Leave leave;
    int64_t pong = 0;
    Pong pongResp;
    RequestResult requestResponse;
};

// A server message; none when the bytes are not a SignalResponse. Messages of kinds this client
// does not read come back as Kind::other.
std::optional<Response> decodeResponse(const QByteArray& bytes);

// Client messages in their wire form.
QByteArray encodeAnswer(const SessionDescription& answer);
QByteArray encodeTrickle(const Trickle& trickle);
QByteArray encodeLeave(const Leave& leave);
QByteArray encodePing(int64_t timestampMs);
QByteArray encodePingRequest(const Ping& ping);
QByteArray encodeParticipantName(const QString& name, uint32_t requestId);

} // namespace MediaRoomSignal
