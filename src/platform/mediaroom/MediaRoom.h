#pragma once

#include "platform/mediaroom/MediaRoomTypes.h"
#include "platform/rtc/RTCPeerConnectionState.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MediaRoomSubscriber;
class QTimer;
class QWebSocket;
class RTCPeerConnectionFactory;
namespace MediaRoomSignal {
struct JoinResponse;
struct RequestResult;
struct Response;
} // namespace MediaRoomSignal

using MediaRoomCompletion = std::function<void(const std::optional<MediaRoomError>& error)>;

class MediaRoomLocalParticipant {
public:
    QString identity() const { return identity_; }
    QString sid() const { return sid_; }
    QString name() const { return name_; }
    // Asks the server to rename the participant and completes on its answer: the participant update
    // carrying the name is success (a name the participant carries already needs none). A refusal,
    // no answer within the socket connect time-out, or a room that is not connected or stops being
    // connected meanwhile is failure.
    void setName(const QString& name, MediaRoomCompletion completion);

private:
    friend class MediaRoom;
    explicit MediaRoomLocalParticipant(MediaRoom& room) : room_(room) {}

    MediaRoom& room_;
    QString identity_;
    QString sid_;
    QString name_;
};

// A participant's presence in a room of the hosted media-room service, over the service's client
// signalling: binary protobuf messages on a WebSocket to <url>/rtc. The room answers the subscriber
// transport that the server offers and keeps the signalling alive with pings; it publishes nothing.
//
// "Connected" means the join response arrived within the socket time-out and the subscriber (primary)
// transport then connected within its time-out. A lost connection ends in disconnected; the room
// never reconnects on its own.
//
// Main thread only. Completions run on the main thread, always after the call has returned, each
// exactly once (those of a connection attempt or a name request are dropped when the room is
// released meanwhile).
// Owned through a shared pointer (create()); the delegate is held weakly. A room released while
// connected still tells the server that it leaves.
class MediaRoom : public QObject, public std::enable_shared_from_this<MediaRoom> {
    Q_OBJECT
public:
    static std::shared_ptr<MediaRoom> create(std::weak_ptr<MediaRoomDelegate> delegate = {});
    ~MediaRoom() override;

    // Connects to the room at url ("wss://host", "ws://" for a loopback host) with the access token.
    // While a connection attempt runs, a further call waits for that attempt; on a connected room
    // it succeeds at once.
    void connect(const QUrl& url, const QString& token, const MediaRoomConnectOptions& options,
                 MediaRoomCompletion completion);
    MediaRoomLocalParticipant& localParticipant() { return localParticipant_; }
    // Leaves the room: tells the server, closes the transport and the WebSocket. The completion
    // runs once the WebSocket has closed (or given up closing). Ends a connection attempt, and name
    // requests waiting for their answer, with MediaRoomError::Kind::cancelled.
    void disconnect(MediaRoomCompletion completion = {});

    MediaRoomConnectionState connectionState() const { return state_; }

private:
    friend class MediaRoomLocalParticipant;

    explicit MediaRoom(std::weak_ptr<MediaRoomDelegate> delegate);

    void setState(MediaRoomConnectionState state);
    void handleMessage(const QByteArray& bytes);
    void handleResponse(const MediaRoomSignal::Response& response);
    void joined(const MediaRoomSignal::JoinResponse& join);
    void subscriberStateChanged(RTCPeerConnectionState state);
    void pingTick();
    bool send(const QByteArray& message);
    void sendParticipantName(const QString& name, MediaRoomCompletion completion);
    // Completes the name requests that the answer settles.
    void nameConfirmed(const QString& name);
    void nameAnswered(const MediaRoomSignal::RequestResult& result);
    void finishNameRequest(uint32_t requestId, const std::optional<MediaRoomError>& error);
    void endNameRequests(const MediaRoomError& error);
    // Ends the attempt or the connection with the error.
    void fail(MediaRoomError error);
    // Stops timers, closes the transport and lets the WebSocket close on its own; the completion
    // runs once it has.
    void closeEverything(bool sendLeave, MediaRoomCompletion closed);
    void finishConnect(const std::optional<MediaRoomError>& error);
    QString redacted(QString text) const;
    static void completeLater(MediaRoomCompletion completion, std::optional<MediaRoomError> error);

    const std::weak_ptr<MediaRoomDelegate> delegate_;
    MediaRoomLocalParticipant localParticipant_;
    MediaRoomConnectionState state_ = MediaRoomConnectionState::disconnected;
    MediaRoomConnectOptions options_;
    QString token_;
    std::vector<MediaRoomCompletion> pendingConnect_;
    // Name requests waiting for the server's answer.
    struct NameRequest {
        uint32_t requestId = 0;
        QString name;
        MediaRoomCompletion completion;
    };
    std::vector<NameRequest> nameRequests_;

    QWebSocket* socket_ = nullptr;
    bool joined_ = false;
    QTimer* joinTimer_;
    QTimer* transportTimer_;
    QTimer* pingTimer_;
    int pingTimeoutSeconds_ = 0;
    int64_t lastPongMs_ = 0;
    int64_t rttMs_ = 0;
    uint32_t offerId_ = 0;
    uint32_t nextRequestId_ = 1;
    bool destroying_ = false;

    // The factory outlives the subscriber (declared first, destroyed last).
    std::unique_ptr<RTCPeerConnectionFactory> factory_;
    std::unique_ptr<MediaRoomSubscriber> subscriber_;
};
