#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One event of the signalling WebSocket client, as the driver handles it.
struct SignallingSocketEvent {
    enum class Kind { connected, disconnected, text, binary, pong, ping, error, viabilityChanged, reconnectSuggested, cancelled, peerClosed };

    Kind kind = Kind::connected;
    QString text;                 // text: the message; disconnected: the reason
    QByteArray data;              // binary
    int code = 0;                 // disconnected: the close code
    bool flag = false;            // viabilityChanged, reconnectSuggested
    std::optional<QString> error; // error: its description, when there is one

    static SignallingSocketEvent of(Kind kind) { return SignallingSocketEvent{kind, {}, {}, 0, false, std::nullopt}; }
    static SignallingSocketEvent disconnected(QString reason, int code)
    {
        return SignallingSocketEvent{Kind::disconnected, std::move(reason), {}, code, false, std::nullopt};
    }
    static SignallingSocketEvent textMessage(QString text) { return SignallingSocketEvent{Kind::text, std::move(text), {}, 0, false, std::nullopt}; }
    static SignallingSocketEvent binaryMessage(QByteArray data) { return SignallingSocketEvent{Kind::binary, {}, std::move(data), 0, false, std::nullopt}; }
    static SignallingSocketEvent failure(std::optional<QString> error) { return SignallingSocketEvent{Kind::error, {}, {}, 0, false, std::move(error)}; }
    static SignallingSocketEvent changed(Kind kind, bool value) { return SignallingSocketEvent{kind, {}, {}, 0, value, std::nullopt}; }
};
