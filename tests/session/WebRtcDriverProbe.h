#pragma once

#include "session/WebRtcDriver.h"

#include "platform/rtc/RTCPeerConnection.h"

#include <QWebSocket>

// Reaches into a driver for tests: the media-room hand-over, the signalling client and the peer
// connection, as the real event sources would.
struct WebRtcDriverProbe {
    WebRtcDriver& driver;

    void setUpWebRtc() { driver.setUpWebRtc(); }
    void scheduleWebSocketRestart() { driver.scheduleWebSocketRestart(); }
    void sendRequestOffer() { driver.sendRequestOffer(); }

    int64_t webSocketId() const { return driver._currentWebSocketIdQz; }
    int64_t peerConnectionId() const { return driver._currentPeerConnectionIdQz; }
    bool restartPending() const { return driver._pendingWebSocketRestart; }
    RTCConfiguration peerConnectionConfiguration() const { return driver.peerConnectionConfiguration(); }
    bool hasFactory() const { return driver.hasPeerConnectionFactory(); }
    QWebSocket* webSocket() const { return driver._webSocketQ; }
    std::shared_ptr<RTCPeerConnection> peerConnection() const { return driver._peerConnectionQ; }
    std::shared_ptr<RTCMediaStream> mediaStream() const { return driver._mediaStreamQ; }
    std::optional<int64_t> remoteOfferId() const { return driver._webSocketRemoteOfferIdQ; }
    QTimer* admissionCountdown() const { return driver._admissionTimer; }
    bool iceWatchdogPending() const { return driver._iceCheckingTimer && driver._iceCheckingTimer->isActive(); }

    // An event as the current WebSocket client reports it.
    void socketEvent(const SignallingSocketEvent& event) { driver.webSocketDidReceive(event, driver._webSocketQ); }
    // An event of some other client.
    void foreignSocketEvent(const SignallingSocketEvent& event, const QWebSocket* client) { driver.webSocketDidReceive(event, client); }

    // The peer connection's delegate, as the engine calls it.
    RTCPeerConnectionDelegate& peerDelegate() { return driver; }
    RTCVideoViewDelegate& viewDelegate() { return driver; }
};
