#include "platform/socketio/SocketIOPacket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// Ids are ASCII digits only; other scripts' digits would not read as a number.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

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
        return packet.data.isUndefined() || packet.data.isObject() || fail(error, QStringLiteral("CONNECT payload is not an object"));
    case Type::ConnectError:
        return packet.data.isUndefined() || packet.data.isObject() || packet.data.isString()
            || fail(error, QStringLiteral("CONNECT_ERROR payload is not an object"));
    case Type::Disconnect:
        return packet.data.isUndefined() || fail(error, QStringLiteral("DISCONNECT carries a payload"));
    case Type::Event:
    case Type::BinaryEvent:
        if (!packet.data.isArray() || packet.data.toArray().isEmpty())
            return fail(error, QStringLiteral("EVENT payload is not a non-empty array"));
        return packet.data.toArray().first().isString() || fail(error, QStringLiteral("EVENT name is not a string"));
    case Type::Ack:
    case Type::BinaryAck:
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
        const qsizetype dash = text.indexOf(QLatin1Char('-'), at);
        bool ok = false;
        if (dash < 0 || (text.mid(at, dash - at).toInt(&ok), !ok)) {
            fail(error, QStringLiteral("binary packet without an attachment count"));
            return std::nullopt;
        }
        at = dash + 1;
    }
    if (at < text.size() && text[at] == QLatin1Char('/')) {
        const qsizetype comma = text.indexOf(QLatin1Char(','), at);
        packet.nsp = comma < 0 ? text.mid(at) : text.mid(at, comma - at);
        at = comma < 0 ? text.size() : comma + 1;
    }
    const qsizetype idStart = at;
    while (at < text.size() && isAsciiDigit(text[at]) && at - idStart < 18)
        ++at;
    if (at > idStart)
        packet.id = text.mid(idStart, at - idStart).toLongLong();
    if (at < text.size() && isAsciiDigit(text[at])) {
        fail(error, QStringLiteral("acknowledgement id too long"));
        return std::nullopt;
    }

    if (at < text.size()) {
        QJsonParseError parseError;
        // Wrapped in an array so that any JSON value parses, strings included.
        const QJsonDocument document =
            QJsonDocument::fromJson(QStringLiteral("[%1]").arg(text.mid(at)).toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError || document.array().size() != 1) {
            fail(error, QStringLiteral("payload is not JSON"));
            return std::nullopt;
        }
        packet.data = document.array().first();
    }
    if (!checkPayload(packet, error))
        return std::nullopt;
    return packet;
}
