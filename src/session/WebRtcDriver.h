#pragma once

#include "diagnostics/TrackEvents.h"
#include "diagnostics/WebRtcStatsMonitor.h"
#include "platform/http/HttpClient.h"
#include "platform/rtc/RTCConfiguration.h"
#include "platform/rtc/RTCPeerConnectionDelegate.h"
#include "platform/rtc/RTCSessionDescription.h"
#include "platform/rtc/RTCVideoView.h"
#include "session/SignallingSocketEvent.h"
#include "session/WebRtcDriverDelegate.h"
#include "session/WebRtcDriverTypes.h"
#include "session/WebRtcSignalTypes.h"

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
class QWebSocket;
class RTCPeerConnection;
class RTCPeerConnectionFactory;
class RTCMediaStream;
class SocketIOAck;
class SocketIOManager;

// Runs one viewing session for one stream window: server-name lookup, connect request, then the
// hub, media room and WebRTC. Lives on the main thread. Request tasks, retries and hub handlers
// hold it strongly, so it is always owned through a shared pointer (create()).
class WebRtcDriver : public QObject,
                     public WebRtcDriverTypes,
                     public WebRtcSignalTypes,
                     public std::enable_shared_from_this<WebRtcDriver>,
                     private RTCPeerConnectionDelegate,
                     private RTCVideoViewDelegate {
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
        double iceCheckingWarningDelay = 15.0;
        double mediaRoomTokenRequestTimeout = 60.0;
        double mediaRoomConnectTimeout = 10.0; // the join, and the transports, each
    };

    struct Options {
        Timing timing;
        SocketIOManager* hub = nullptr;                // none: SocketIOManager::shared()
        std::function<void(const TrackEvents&)> track; // none: MixPanelTrack::track
        // Tests only: receives every peer-connection result of the answer chain on the main thread
        // instead of handling it at once, so that a test can hold it back.
        std::function<void(std::function<void()> handle)> answerStepGate;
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

    // The picture, the sound and their reports, for the stream window.
    // The view that shows the received picture; the window places it. It exists from start to
    // shutdown (which deletes it) and is hidden while no stream is configured. The window shuts
    // the driver down before it deletes the widget holding the view. Main thread.
    QPointer<RTCVideoView> videoView() const;
    // Playback volume (0 to 1) and mute of the local output. Only while the driver runs.
    void setVolume(bool muted, double volume);
    // The picture format as text, once the view knows it.
    std::optional<QString> formatString() const;
    // Whether a received stream is shown.
    bool hasMediaStream() const { return _mediaStreamQ != nullptr; }
    // The received stream while one is shown (its tracks go to the window's monitors).
    const std::shared_ptr<RTCMediaStream>& mediaStream() const { return _mediaStreamQ; }
    // Statistics of the current peer connection while a stream is configured.
    WebRtcStatsMonitor statsMonitor;

private:
    friend struct WebRtcDriverProbe; // tests only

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
    // Hand-over from the media room: first presence sets up WebRTC; a rejoin asks for a new offer.
    void setUpWebRtc();
    void sendRequestOffer();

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

    // WebRTC base and stream check.
    RTCConfiguration peerConnectionConfiguration() const;
    void setUpPeerConnection();
    void checkStream();
    void handleStreamCheckAnswer(const HttpResponse& response);
    void setUpWebSocket(const QUrl& url);
    // Drops the answer of a stream check in flight.
    void cancelStreamCheck();
    // A driver released without shutdown lets go of its peer connection, WebSocket and view.
    void releaseMediaObjects();

    // Signalling over the WebSocket.
    using AnswerContinuation = std::function<void(const SignalAnswer&)>;
    void webSocketDidReceive(const SignallingSocketEvent& event, const QWebSocket* client);
    void webSocketConnected();
    void webSocketReceivedText(const QString& text);
    void gotOffer(const SignalOffer& offer);
    void setRemoteDescription(const SignalOffer& offer, const RTCSessionDescription& description, AnswerContinuation continuation);
    void makeAnswer(const SignalOffer& offer, AnswerContinuation continuation);
    void setLocalDescription(const SignalOffer& offer, const RTCSessionDescription& description, AnswerContinuation continuation);
    void handleAnswerLocalDescription(const SignalOffer& offer, const RTCSessionDescription& description,
                                      AnswerContinuation continuation);
    void addIceCandidate(const RTCIceCandidate& candidate);
    void sendAnswer(const SignalAnswer& answer);
    void handleGeneratedIceCandidate(const RTCIceCandidate& candidate);
    void sendIceCandidate(const RTCIceCandidate& candidate);
    void webSocketDisconnected(const QString& reason, int code);
    void webSocketAborted();
    void scheduleWebSocketRestart();
    // Hands the handling of one library result to the main thread, where it runs only while peer
    // connection id is still the current one.
    using PeerConnectionResult = std::function<void(std::function<void(WebRtcDriver&)> handle)>;
    PeerConnectionResult peerConnectionResultDelivery(int64_t id);

    // Peer-connection events (signalling thread), handled on the main thread.
    void peerConnectionDidChangeSignalingState(const std::shared_ptr<RTCPeerConnection>&, RTCSignalingState) override;
    void peerConnectionDidAddStream(const std::shared_ptr<RTCPeerConnection>&, const std::shared_ptr<RTCMediaStream>&) override;
    void peerConnectionDidRemoveStream(const std::shared_ptr<RTCPeerConnection>&, const std::shared_ptr<RTCMediaStream>&) override;
    void peerConnectionShouldNegotiate(const std::shared_ptr<RTCPeerConnection>&) override;
    void peerConnectionDidChangeIceConnectionState(const std::shared_ptr<RTCPeerConnection>&, RTCIceConnectionState) override;
    void peerConnectionDidChangeConnectionState(const std::shared_ptr<RTCPeerConnection>&, RTCPeerConnectionState) override;
    void peerConnectionDidChangeIceGatheringState(const std::shared_ptr<RTCPeerConnection>&, RTCIceGatheringState) override;
    void peerConnectionDidGenerateIceCandidate(const std::shared_ptr<RTCPeerConnection>&, const RTCIceCandidate&) override;
    void peerConnectionDidRemoveIceCandidates(const std::shared_ptr<RTCPeerConnection>&, const std::vector<RTCIceCandidate>&) override;
    void peerConnectionDidOpenDataChannel(const std::shared_ptr<RTCPeerConnection>&, const std::shared_ptr<RTCDataChannel>&) override;
    // Posts handle to the main thread, where it runs only for the current peer connection.
    void postPeerConnectionEvent(const std::shared_ptr<RTCPeerConnection>& peerConnection,
                                 std::function<void(WebRtcDriver&)> handle);
    void iceConnectionStateChanged(RTCIceConnectionState state);
    void startIceWatchdog();
    void cancelIceWatchdog();
    // Signalling thread: renderer, track enabling and volume; whether the stream has sound.
    bool configureMediaStream(const RTCMediaStream& stream, RTCVideoView* view);
    void streamAdded(const std::shared_ptr<RTCMediaStream>& stream, bool hasAudio);
    void streamRemoved(const std::shared_ptr<RTCMediaStream>& stream);

    // The received stream, the view and the volume.
    void setVideoVisible(bool oldVisible, bool newVisible);
    void mediaStreamConfigured(const std::shared_ptr<RTCMediaStream>& stream, bool hasAudio);
    void mediaStreamCleared();
    void applyLocalVolume();
    float localGain() const;
    void videoViewDidChangeVideoSize(RTCVideoView* view, QSize size) override;
    void vantleHandleVideoViewPixelFormatChanged(RTCVideoView* view) override;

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
    const double kIceCheckingWarningDelay;
    const std::function<void(std::function<void()>)> _answerStepGate;
    SocketIOManager* const _hub;
    const std::function<void(const TrackEvents&)> _track;

    WebRtcDriverDelegate* const _delegate;
    const std::weak_ptr<void> _delegateLifetime;
    bool _running = false;

    int64_t _nextServerNameRequestId = 1;
    int64_t _currentServerNameRequestIdQz = 0;
    HttpClient::RequestId _serverNameHttpRequest = 0; // the HTTP client's name for the request in flight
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

    // WebRTC, signalling and the received stream: main thread.
    std::optional<TurnServerConfig> _turnServerConfigQ;
    std::unique_ptr<RTCPeerConnectionFactory> _peerConnectionFactoryQ;
    int64_t _nextPeerConnectionId = 1;
    int64_t _currentPeerConnectionIdQz = 0;
    std::shared_ptr<RTCPeerConnection> _peerConnectionQ;
    QPointer<QTimer> _iceCheckingTimer;
    std::shared_ptr<RTCMediaStream> _mediaStreamQ;
    bool _tenBitVideo = false;
    int64_t _nextWebSocketId = 1;
    int64_t _currentWebSocketIdQz = 0;
    QWebSocket* _webSocketQ = nullptr;
    std::optional<int64_t> _webSocketRemoteOfferIdQ;
    // Bumped by every stream check and by teardown; an answer of an older check is dropped.
    uint64_t _streamCheckGeneration = 0;

    // Guards _rVideoViewQ; read on the signalling thread and by the window. Never held together
    // with _volumeLock.
    mutable std::mutex _videoViewLock;
    QPointer<RTCVideoView> _rVideoViewQ;

    bool _backRequested = false;
    QPointer<QTimer> _admissionTimer;
    // The hub connection (connectionCount) whose "room-info" brought the viewer into the room;
    // 0: none yet.
    int64_t _roomInfoConnectionQz = 0;

    // ---- Media room (presence only; WebRtcDriverMediaRoom.cpp) ----
public:
    // The room object, made on first use with the driver as its delegate; always the same one.
    std::shared_ptr<MediaRoom> room();
    // What follows once the viewer is present in the media room.
    enum class MediaRoomHandOver { setUpWebRtc, sendRequestOffer, alreadySetUp, failure };
    static MediaRoomHandOver mediaRoomHandOver(int64_t connectionCount, bool userHasEverJoinedRoom, bool hasWebSocket,
                                               bool hasPeerConnectionFactory);

private:
    void connectMediaRoom(const QString& token);
    void mediaRoomPresent();
    void mediaRoomFailed(const QString& what, const QString& reason);

    const double kMediaRoomTokenRequestTimeout;
    const double kMediaRoomConnectTimeout;
    std::shared_ptr<MediaRoomDelegate> _roomDelegate;
    std::shared_ptr<MediaRoom> _room;
};
