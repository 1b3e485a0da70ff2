#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

// Engine.IO v4 packet types (the first character of every text frame).
enum class EnginePacketType { Open = 0, Close = 1, Ping = 2, Pong = 3, Message = 4, Upgrade = 5, Noop = 6 };

// One Socket.IO v5 packet, as carried inside an Engine.IO message.
struct SocketIOPacket {
    enum class Type { Connect = 0, Disconnect = 1, Event = 2, Ack = 3, ConnectError = 4, BinaryEvent = 5, BinaryAck = 6 };

    Type type = Type::Event;
    QString nsp = QStringLiteral("/");
    std::optional<int64_t> id;
    QJsonValue data = QJsonValue::Undefined; // array for events and acks, object for connect packets

    // "<type>[<nsp>,][<id>][json]"; the main namespace is left out.
    QString encode() const;
    // None for text that is not a well-formed packet; the reason goes to error.
    static std::optional<SocketIOPacket> decode(const QString& text, QString* error = nullptr);

    static SocketIOPacket connect() { return SocketIOPacket{Type::Connect, QStringLiteral("/"), std::nullopt, QJsonValue::Undefined}; }
    static SocketIOPacket disconnect() { return SocketIOPacket{Type::Disconnect, QStringLiteral("/"), std::nullopt, QJsonValue::Undefined}; }
    static SocketIOPacket event(const QString& name, const QJsonArray& items, std::optional<int64_t> id = std::nullopt);
    static SocketIOPacket ack(int64_t id, const QJsonArray& items);
};
