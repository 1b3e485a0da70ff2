#pragma once

#include "diagnostics/TrackEvents.h"
#include "session/WebRtcDriverDelegate.h"
#include "session/WebRtcDriverTypes.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class MediaRoom;
class MediaRoomDelegate;
class SocketIOAck;
class SocketIOManager;

// Runs one viewing session for one stream window: server-name lookup, connect request, then the
// hub, media room and WebRTC. Lives on the main thread. Request tasks, retries and hub handlers
// hold it strongly, so it is always owned through a shared pointer (create()).
class WebRtcDriver : public QObject, public WebRtcDriverTypes, public std::enable_shared_from_this<WebRtcDriver> {
    Q_OBJECT
public:
    // Delays and time-outs in seconds. The defaults are the driver's; tests shorten them.
    struct Timing {
        double serverNameRequestTimeout = 30.0;
        double serverNameRequestRestartDelay = 3.0;
        double connectRequestTimeout = 10.0;
        double connectRequestRestartDelay = 3.0;
        double webSocketRequestTimeout = 30.0;
        double webSocketRestartDelay = 2.0;
        double admissionCountdownInterval = 1.0;
        double alertAfterBackDelay = 0.5; // alerts shown once the window has closed
        double mediaRoomTokenRequestTimeout = 60.0;
        double mediaRoomConnectTimeout = 10.0; // the join, and the transports, each
    };

    struct Options {
        Timing timing;
        SocketIOManager* hub = nullptr;                // none: SocketIOManager::shared()
        std::function<void(const TrackEvents&)> track; // none: MixPanelTrack::track
    };

    static std::shared_ptr<WebRtcDriver> create(WebRtcDriverDelegate& delegate);
    static std::shared_ptr<WebRtcDriver> create(WebRtcDriverDelegate& delegate, const Options& options);
    ~WebRtcDriver() override;

    // Starts the chain. The driver must not be running.
    void start();
    // Stops everything and marks the driver not running. The driver must be running.
    void shutdown();
    // Releases the network and WebRTC objects only; leaves the running flag and the video view.
    void teardown();

    bool running() const { return _running; }
    const std::optional<ConnectResponse>& connectResponse() const { return _connectResponseQ; }
    int randomPubId() const { return _random_pubId; }

    // The host removed the viewer; the window reads and clears it.
    bool lastBackWasProgrammatic = false;
    // A "room-info" arrived; the window reads and clears it.
    bool userHasEverJoinedRoom = false;
    // How many times the hub reported a connection to this driver.
    int64_t connectionCount = 0;
    // Sent in "join-room" in preference to the room description's user id; nothing sets it.
    std::optional<QString> user_id;

private:
    WebRtcDriver(WebRtcDriverDelegate& delegate, const Options& options);

    WebRtcDriverDelegate* delegate() const;
    SocketIOManager& hub() const;
    void track(const TrackEvents& event) const;
    TrackRoomFields roomFields() const;
    // Asks the window to go back, once; later requests, and hub events after it, are dropped.
    void requestBack();
    bool windowGone() const;
    void showAlertLater(const QString& title, const QString& message);

    void sendServerNameRequest();
    void serverNameRequestSucceeded(int64_t id, const QString& serverName);
    void serverNameRequestFailed(int64_t id, const QString& error);
    void cancelServerNameRequest();

    void sendConnectRequest();
    void connectRequestSucceeded(int64_t id, const ConnectResponse& response);
    void connectRequestFailed(int64_t id, const QString& error);
    void cancelConnectRequest();
    // Sets the pending flag and calls send after the delay unless the flag was cleared meanwhile.
    void scheduleRestart(bool WebRtcDriver::*pending, double delay, void (WebRtcDriver::*send)());
    ConnectRequest makeConnectRequest(const QString& displayName, const QString& code) const;

    // The next link of the chain once the room description has arrived.
    void handOverToHub();
    void hubConnected();
    void hubGaveUp();
    void registerRoomHandlers();
    void removeRoomHandlers();
    void joinLobbyOrRoom();
    void emitJoinRoom();
    void startAdmissionCountdown();
    void onJoinSuccess(const SocketIOAck& ack);
    void onJoinReject(const SocketIOAck& ack);
    void onLobbyFull();
    void onRoomFull();
    void onRoomInfo();
    void onKick();
    void onExitEveryone();
    void requestMediaRoomToken();

    // The media path around the connect chain.
    void setRtcLoggingOff();
    void setUpVideoView();
    void tearDownVideoView();
    void resetVideoViewFormat();
    void updateFormatInfo();
    void stopStatistics();
    void trackStreamUnsubscribed();
    void setDeviceVolume(float gain);
    void disconnectRoomInBackground();
    bool hasPeerConnection() const;
    void tearDownPeerConnection();
    bool hasWebSocket() const;
    void tearDownWebSocket();
    bool hasPeerConnectionFactory() const;
    void tearDownWebRtc();

    const QUrl kServerNameRequestUrl;
    const double kServerNameRequestTimeout;
    const double kServerNameRequestRestartDelay;
    const double kConnectRequestTimeout;
    const double kConnectRequestRestartDelay;
    const double kWebSocketRequestTimeout;
    const double kWebSocketRestartDelay;
    const QString kStunServer;
    const double kAdmissionCountdownInterval;
    const double kAlertAfterBackDelay;
    SocketIOManager* const _hub;
    const std::function<void(const TrackEvents&)> _track;

    WebRtcDriverDelegate* const _delegate;
    const std::weak_ptr<void> _delegateLifetime;
    bool _running = false;

    int64_t _nextServerNameRequestId = 1;
    int64_t _currentServerNameRequestIdQz = 0;
    std::optional<QString> _serverNameQ;
    bool _pendingServerNameRequestRestart = false;

    int64_t _nextConnectRequestId = 1;
    int64_t _currentConnectRequestIdQz = 0;
    std::optional<ConnectResponse> _connectResponseQ;
    bool _pendingConnectRequestRestart = false;

    // Drawn once per driver, 0 to 9999.
    const int _random_pubId;

    // Guards _rVolume and _rMuted.
    mutable std::mutex _volumeLock;
    double _rVolume = 0.0;
    bool _rMuted = false;

    bool _pendingWebSocketRestart = false;

    bool _backRequested = false;
    QPointer<QTimer> _admissionTimer;

    // ---- Media room (presence only; WebRtcDriverMediaRoom.cpp) ----
public:
    // The room object, made on first use with the driver as its delegate; always the same one.
    std::shared_ptr<MediaRoom> room();
    // What follows once the viewer is present in the media room.
    enum class MediaRoomHandOver { setUpWebRtc, sendRequestOffer, failure };
    static MediaRoomHandOver mediaRoomHandOver(int64_t connectionCount, bool userHasEverJoinedRoom, bool hasWebSocket,
                                               bool hasPeerConnectionFactory);

private:
    void connectMediaRoom(const QString& token);
    void mediaRoomPresent();
    void mediaRoomFailed(const QString& what, const QString& reason);
    // The hand-over targets (WebRTC set-up and signalling).
    void setUpWebRtc();
    void sendRequestOffer();

    const double kMediaRoomTokenRequestTimeout;
    const double kMediaRoomConnectTimeout;
    std::shared_ptr<MediaRoomDelegate> _roomDelegate;
    std::shared_ptr<MediaRoom> _room;
};
