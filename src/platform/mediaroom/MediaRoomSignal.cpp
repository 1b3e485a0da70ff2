/*
 * Translates between the client's plain structs and the protobuf SignalRequest and SignalResponse
 * messages of the room signalling protocol. Incoming bytes go through decodeResponse, which parses
 * one SignalResponse and copies its set oneof member into the matching field of Response. The
 * fromWire helpers convert nested messages and turn protobuf std::string fields into QString. Each
 * encode function builds a fresh SignalRequest with one member set and hands it to serialized for
 * the bytes to send. No function keeps state, so calls may come in any order.
 */
#include "platform/mediaroom/MediaRoomSignal.h"

#include "media_room_signal.pb.h"

namespace MediaRoomSignal {

namespace {

namespace wire = tavrix::mediaroom::wire;

// Protobuf string fields are read as UTF-8 by QString::fromStdString.
QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// The reverse of text: QString::toStdString gives the UTF-8 bytes the protobuf string setters
// take.
std::string bytes(const QString& value)
{
    return value.toStdString();
}

QByteArray serialized(const wire::SignalRequest& request)
{
    std::string out;
    request.SerializeToString(&out);
    // The cast matches QByteArray's size type, and the bytes are copied into the QByteArray, so
    // out may go out of scope.
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

SessionDescription fromWire(const wire::SessionDescription& description)
{
    return {text(description.type()), text(description.sdp()), description.id()};
}

Trickle fromWire(const wire::TrickleRequest& trickle)
{
    // Any target other than SUBSCRIBER, including an unknown enum value, maps to publisher.
    return {text(trickle.candidateinit()), trickle.target() == wire::SUBSCRIBER ? Target::subscriber : Target::publisher,
            trickle.final()};
}

Participant fromWire(const wire::ParticipantInfo& participant)
{
    return {text(participant.sid()), text(participant.identity()), text(participant.name()), participant.version()};
}

JoinResponse fromWire(const wire::JoinResponse& join)
{
    JoinResponse out;
    out.roomSid = text(join.room().sid());
    out.roomName = text(join.room().name());
    out.participant = fromWire(join.participant());
    out.serverVersion = text(join.server_version());
    out.serverRegion = text(join.server_region());
    // Every ICE server keeps all of its URLs, and servers and URLs stay in message order.
    for (const wire::ICEServer& server : join.ice_servers()) {
        IceServer entry;
        for (const std::string& url : server.urls())
            entry.urls.append(text(url));
        entry.username = text(server.username());
        entry.credential = text(server.credential());
        out.iceServers.push_back(entry);
    }
    out.subscriberPrimary = join.subscriber_primary();
    // Both ping values are copied as they come; the header reads them as seconds.
    out.pingTimeout = join.ping_timeout();
    out.pingInterval = join.ping_interval();
    return out;
}

} // namespace

// Returns nullopt only when the protobuf parse fails. A message with no member set, or with a
// member not listed below, yields kind other with every field left at its default.
std::optional<Response> decodeResponse(const QByteArray& data)
{
    wire::SignalResponse message;
    if (!message.ParseFromArray(data.constData(), static_cast<int>(data.size())))
        return std::nullopt;
    Response out;
    switch (message.message_case()) {
    case wire::SignalResponse::kJoin:
        out.kind = Response::Kind::join;
        out.join = fromWire(message.join());
        break;
    case wire::SignalResponse::kOffer:
        out.kind = Response::Kind::offer;
        out.offer = fromWire(message.offer());
        break;
    case wire::SignalResponse::kTrickle:
        out.kind = Response::Kind::trickle;
        out.trickle = fromWire(message.trickle());
        break;
    case wire::SignalResponse::kUpdate:
        out.kind = Response::Kind::participantUpdate;
        for (const wire::ParticipantInfo& participant : message.update().participants())
            out.participants.push_back(fromWire(participant));
        break;
    case wire::SignalResponse::kLeave:
        out.kind = Response::Kind::leave;
        // reason and action are copied as integers, so values outside the client's enums pass
        // through unchanged.
        out.leave = {message.leave().can_reconnect(), message.leave().reason(), message.leave().action()};
        break;
    case wire::SignalResponse::kPong:
        out.kind = Response::Kind::pong;
        // The plain pong carries one int64, while pong_resp carries two: the echoed last ping
        // timestamp and the server's timestamp.
        out.pong = message.pong();
        break;
    case wire::SignalResponse::kPongResp:
        out.kind = Response::Kind::pongResp;
        out.pongResp = {message.pong_resp().last_ping_timestamp(), message.pong_resp().timestamp()};
        break;
    case wire::SignalResponse::kRequestResponse:
        out.kind = Response::Kind::requestResponse;
        // reason stays an integer, and the header reads 0 as OK.
        out.requestResponse = {message.request_response().request_id(), message.request_response().reason(),
                               text(message.request_response().message())};
        break;
    case wire::SignalResponse::MESSAGE_NOT_SET:
        break;
    }
    return out;
}

// Only type, sdp and id travel, and they go in the request's answer member.
QByteArray encodeAnswer(const SessionDescription& answer)
{
    wire::SignalRequest request;
    wire::SessionDescription* description = request.mutable_answer();
    description->set_type(bytes(answer.type));
    description->set_sdp(bytes(answer.sdp));
    description->set_id(answer.id);
    return serialized(request);
}

QByteArray encodeTrickle(const Trickle& trickle)
{
    wire::SignalRequest request;
    wire::TrickleRequest* out = request.mutable_trickle();
    out->set_candidateinit(bytes(trickle.candidateInit));
    out->set_target(trickle.target == Target::subscriber ? wire::SUBSCRIBER : wire::PUBLISHER);
    out->set_final(trickle.final);
    return serialized(request);
}

QByteArray encodeLeave(const Leave& leave)
{
    wire::SignalRequest request;
    wire::LeaveRequest* out = request.mutable_leave();
    out->set_can_reconnect(leave.canReconnect);
    // The ints are cast straight to the wire enums with no range check.
    out->set_reason(static_cast<wire::DisconnectReason>(leave.reason));
    out->set_action(static_cast<wire::LeaveRequest_Action>(leave.action));
    return serialized(request);
}

// Sets the bare int64 ping member, whereas encodePingRequest sends the Ping message with a
// timestamp and a round-trip time.
QByteArray encodePing(int64_t timestampMs)
{
    wire::SignalRequest request;
    request.set_ping(timestampMs);
    return serialized(request);
}

QByteArray encodePingRequest(const Ping& ping)
{
    wire::SignalRequest request;
    wire::Ping* out = request.mutable_ping_req();
    out->set_timestamp(ping.timestamp);
    out->set_rtt(ping.rtt);
    return serialized(request);
}

// The caller's requestId travels with the name, and decodeResponse returns the server's request_id
// in requestResponse.
QByteArray encodeParticipantName(const QString& name, uint32_t requestId)
{
    wire::SignalRequest request;
    wire::UpdateParticipantMetadata* out = request.mutable_update_metadata();
    out->set_name(bytes(name));
    out->set_request_id(requestId);
    return serialized(request);
}

} // namespace MediaRoomSignal
