#pragma once

#include "platform/rtc/RTCConfiguration.h"

#include <QString>

#include <optional>
#include <vector>

class MediaRoom;

enum class MediaRoomConnectionState { disconnected, connecting, connected };

// Why an operation of the room failed. The message names the cause and never holds the token.
struct MediaRoomError {
    enum class Kind {
        invalidUrl,        // the room URL cannot be used
        signalConnection,  // the signalling WebSocket failed or closed
        timeout,           // the join or the primary transport took too long
        badMessage,        // the server sent something that does not decode
        unsupported,       // the server asks for something this client does not do
        transport,         // the peer connection failed
        left,              // the server sent the participant away
        notConnected,      // the operation needs a connected room
        cancelled,         // disconnect() ended the connection attempt or a name request
        refused,           // the server answered a request with a reason other than OK
    };

    Kind kind = Kind::signalConnection;
    QString message;

    QString description() const { return message; }
};

// How connect() proceeds. The defaults are the client's; callers give their own.
struct MediaRoomConnectOptions {
    // Subscribe to every published track at once.
    bool autoSubscribe = true;
    // A lost connection is given up after this many new attempts, spaced by the delay. This client
    // makes none of its own: a lost connection ends in disconnected (reconnectAttempts 0).
    int reconnectAttempts = 0;
    double reconnectAttemptDelay = 2.0;
    // Seconds from opening the WebSocket to the join response.
    double socketConnectTimeout = 10.0;
    // Seconds from the join response until the primary (subscriber) transport is connected.
    double primaryTransportConnectTimeout = 10.0;
    // Seconds for the publisher transport to connect once something is published; this client
    // publishes nothing, so it never opens one.
    double publisherTransportConnectTimeout = 10.0;
    // Added to the ICE servers that the join response names.
    std::vector<RTCIceServer> iceServers;
    RTCIceTransportPolicy iceTransportPolicy = RTCIceTransportPolicy::All;
    int protocolVersion = 12;
};

// Events of a room, on the main thread. Every method has an empty default.
class MediaRoomDelegate {
public:
    virtual ~MediaRoomDelegate() = default;
    virtual void roomDidChangeConnectionState(MediaRoom&, MediaRoomConnectionState) {}
    // The room left the connected state; error is none after disconnect().
    virtual void roomDidDisconnect(MediaRoom&, const std::optional<MediaRoomError>&) {}
};
