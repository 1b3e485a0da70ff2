// Socket.IO packets as the hub sends them inside Engine.IO message frames.

#include "FuzzCheck.h"

#include "platform/socketio/SocketIOPacket.h"

namespace {

// The packet types this client writes itself; these must survive being written and read again.
bool clientWrites(SocketIOPacket::Type type)
{
    using Type = SocketIOPacket::Type;
    return type == Type::Connect || type == Type::Disconnect || type == Type::Event || type == Type::Ack;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    QString error;
    const std::optional<SocketIOPacket> packet = SocketIOPacket::decode(text, &error);
    if (!packet) {
        fuzzCheck(!error.isEmpty(), "a refused packet names its reason", text);
        return 0;
    }
    // An acknowledgement id is read from the digits of the frame, never made up.
    if (packet->id)
        fuzzCheck(*packet->id >= 0 && text.contains(QString::number(*packet->id)), "the ack id is the frame's digits",
                  text);
    if (!clientWrites(packet->type))
        return 0;
    const QString encoded = packet->encode();
    const std::optional<SocketIOPacket> again = SocketIOPacket::decode(encoded, &error);
    fuzzCheck(again.has_value(), "a decoded packet written again decodes", encoded + QStringLiteral(" / ") + error);
    fuzzCheck(again->type == packet->type && again->nsp == packet->nsp && again->id == packet->id
                  && again->data == packet->data,
              "a decoded packet written and read again is the same packet", text + QStringLiteral(" -> ") + encoded);
    return 0;
}
