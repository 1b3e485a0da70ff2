// The media path of the driver: video view, WebRTC engine, signalling WebSocket, media room and
// statistics. The engine layer is not part of this build yet, so none of these objects is ever
// created: the predicates answer false and the tear-downs have nothing to release.
#include "session/WebRtcDriver.h"

void WebRtcDriver::setRtcLoggingOff() {}
void WebRtcDriver::setUpVideoView() {}
void WebRtcDriver::tearDownVideoView() {}
void WebRtcDriver::resetVideoViewFormat() {}

// Without a video view there is no format to report and the title stays as it is.
void WebRtcDriver::updateFormatInfo() {}

void WebRtcDriver::stopStatistics() {}
void WebRtcDriver::setDeviceVolume(float) {}

bool WebRtcDriver::hasPeerConnection() const { return false; }
void WebRtcDriver::tearDownPeerConnection() {}
bool WebRtcDriver::hasWebSocket() const { return false; }
void WebRtcDriver::tearDownWebSocket() {}
bool WebRtcDriver::hasPeerConnectionFactory() const { return false; }
void WebRtcDriver::tearDownWebRtc() {}

// Hand-over points after the media room; the WebRTC set-up and the signalling replace them.
void WebRtcDriver::setUpWebRtc() {}
void WebRtcDriver::sendRequestOffer() {}
