/*
 * Turns Socket.IO packets into the text of an Engine.IO message and back. encode writes the type
 * digit, then a namespace other than the main one with a trailing comma, then the acknowledgement
 * id, then compact JSON. decode reads the same fields in that order, and checkPayload then refuses
 * payloads the packet type may not carry. The helpers hold no state, and every refusal goes
 * through fail, which fills the optional error text.
 */
#include "platform/socketio/SocketIOPacket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The end of the run of ASCII digits that starts at from.
qsizetype digitsEnd(const QString& text, qsizetype from)
{
    while (from < text.size() && isAsciiDigit(text[from]))
        ++from;
    return from;
}

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// Only arrays and objects produce text; any other value, Undefined included, adds nothing to an
// encoded packet.
QString jsonText(const QJsonValue& value)
{
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    return {};
}

// What each packet type must carry.
bool checkPayload(const SocketIOPacket& packet, QString* error)
{
    using Type = SocketIOPacket::Type;
    switch (packet.type) {
    case Type::Connect:
        // A CONNECT may have no payload at all or an object; the chain calls fail only when both
        // tests are false.
        return packet.data.isUndefined() || packet.data.isObject() || fail(error, QStringLiteral("CONNECT payload is not an object"));
    case Type::ConnectError:
        return packet.data.isUndefined() || packet.data.isObject() || packet.data.isString()
            || fail(error, QStringLiteral("CONNECT_ERROR payload is not an object"));
    case Type::Disconnect:
        return packet.data.isUndefined() || fail(error, QStringLiteral("DISCONNECT carries a payload"));
    case Type::Event:
    case Type::BinaryEvent:
        // An event needs at least its name: the payload ["hello",1] passes, while [] is refused
        // here.
        if (!packet.data.isArray() || packet.data.toArray().isEmpty())
            return fail(error, QStringLiteral("EVENT payload is not a non-empty array"));
        return packet.data.toArray().first().isString() || fail(error, QStringLiteral("EVENT name is not a string"));
    case Type::Ack:
    case Type::BinaryAck:
        // An id of 0 still counts as present, because the test is on the optional and not on its
        // value.
        if (!packet.id)
            return fail(error, QStringLiteral("ACK without an id"));
        return packet.data.isArray() || fail(error, QStringLiteral("ACK payload is not an array"));
    }
    return false;
}

} // namespace

SocketIOPacket SocketIOPacket::event(const QString& name, const QJsonArray& items, std::optional<int64_t> id)
{
    QJsonArray data{name};
    for (const QJsonValue& item : items)
        data.append(item);
    return SocketIOPacket{Type::Event, QStringLiteral("/"), id, data};
}

SocketIOPacket SocketIOPacket::ack(int64_t id, const QJsonArray& items)
{
    return SocketIOPacket{Type::Ack, QStringLiteral("/"), id, items};
}

QString SocketIOPacket::encode() const
{
    QString out = QString::number(static_cast<int>(type));
    // With namespace /admin, id 7 and data ["a"], an event encodes as 2/admin,7["a"]; on the main
    // namespace it is 27["a"].
    if (nsp != QLatin1String("/"))
        out += nsp + QLatin1Char(',');
    if (id)
        out += QString::number(*id);
    out += jsonText(data);
    return out;
}

std::optional<SocketIOPacket> SocketIOPacket::decode(const QString& text, QString* error)
{
    if (text.isEmpty() || text[0] < QLatin1Char('0') || text[0] > QLatin1Char('6')) {
        fail(error, QStringLiteral("unknown packet type"));
        return std::nullopt;
    }
    SocketIOPacket packet;
    packet.type = static_cast<Type>(text[0].unicode() - '0');
    qsizetype at = 1;

    if (packet.type == Type::BinaryEvent || packet.type == Type::BinaryAck) {
        const qsizetype countEnd = digitsEnd(text, at);
        // Binary types carry a count of one to nine digits ended by a dash, as in 51-; the count
        // is skipped, not kept.
        if (countEnd == at || countEnd - at > 9 || countEnd >= text.size() || text[countEnd] != QLatin1Char('-')) {
            fail(error, QStringLiteral("binary packet without an attachment count"));
            return std::nullopt;
        }
        at = countEnd + 1;
    }
    if (at < text.size() && text[at] == QLatin1Char('/')) {
        const qsizetype comma = text.indexOf(QLatin1Char(','), at);
        // Without a comma the whole rest of the text is the namespace, so nothing is left for an
        // id or a payload.
        packet.nsp = comma < 0 ? text.mid(at) : text.mid(at, comma - at);
        at = comma < 0 ? text.size() : comma + 1;
    }
    // The id is ASCII digits only; any other digit is refused (it would not read as a number).
    const qsizetype idEnd = digitsEnd(text, at);
    // At most 18 digits, so any accepted id fits int64_t, whose largest value has 19 digits.
    if (idEnd - at > 18) {
        fail(error, QStringLiteral("acknowledgement id too long"));
        return std::nullopt;
    }
    // digitsEnd stops at any non-ASCII digit, so one that follows the ASCII run is refused here
    // with its own reason.
    if (idEnd < text.size() && text[idEnd].isDigit()) {
        fail(error, QStringLiteral("acknowledgement id with a non-ASCII digit"));
        return std::nullopt;
    }
    if (idEnd > at) {
        bool ok = false;
        packet.id = text.mid(at, idEnd - at).toLongLong(&ok);
        if (!ok) {
            fail(error, QStringLiteral("acknowledgement id is not a number"));
            return std::nullopt;
        }
    }
    at = idEnd;

    if (at < text.size()) {
        QJsonParseError parseError;
        // Wrapped in an array so that any JSON value parses, strings included.
        const QJsonDocument document =
            QJsonDocument::fromJson(QStringLiteral("[%1]").arg(text.mid(at)).toUtf8(), &parseError);
        // The size test refuses text holding more than one value: 1,2 becomes [1,2], which has two
        // elements.
        if (parseError.error != QJsonParseError::NoError || document.array().size() != 1) {
            fail(error, QStringLiteral("payload is not JSON"));
            return std::nullopt;
        }
        packet.data = document.array().first();
    }
    // Also applied when nothing follows the id; data then stays Undefined, so an EVENT or ACK with
    // no payload is refused.
    if (!checkPayload(packet, error))
        return std::nullopt;
    return packet;
}
