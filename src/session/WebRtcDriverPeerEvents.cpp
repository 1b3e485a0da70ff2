// The driver as delegate of its peer connection: events come on the engine's signalling thread and
// are handled on the main thread for the current peer connection only; the ICE watchdog.
#include "session/WebRtcDriver.h"

#include "decklink/DeckLinkAudioDevice.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/MainThread.h"
#include "platform/rtc/RTCDataChannel.h"
#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RTCPeerConnection.h"
#include "platform/rtc/RTCStateNames.h"

#include <QTimer>

#include <cmath>

// Receives the peer connection's callbacks on the engine's signalling thread and moves each one
// onto the main thread through postPeerConnectionEvent. That function drops an event unless the
// driver still exists and the reporting connection is still _peerConnectionQ. Most events are only
// logged: ICE candidates go to handleGeneratedIceCandidate, ICE state goes to
// iceConnectionStateChanged, and a Failed connection state tears everything down through
// scheduleWebSocketRestart. The ICE watchdog is a single-shot QTimer started on Checking and
// cancelled on Connected, Completed, Failed, Disconnected or Closed. An added stream is wired to
// the video view on the signalling thread, and afterwards the main-thread step swaps it in through
// mediaStreamCleared and mediaStreamConfigured.
void WebRtcDriver::postPeerConnectionEvent(const std::shared_ptr<RTCPeerConnection>& peerConnection,
                                           std::function<void(WebRtcDriver&)> handle)
{
    // The driver is held weakly, so a queued event neither keeps it alive nor runs on a destroyed
    // one; peerConnection is captured so the check below compares pointer identity.
    postToMain([weak = weak_from_this(), peerConnection, handle = std::move(handle)] {
        const auto self = weak.lock();
        // An id of 0 means there is no current peer connection; a different pointer means the
        // event comes from a connection already torn down, whose queued or late callbacks are
        // dropped here.
        if (!self || self->_currentPeerConnectionIdQz == 0 || self->_peerConnectionQ != peerConnection)
            return;
        handle(*self);
    });
}

namespace {

QString peerConnectionPrefix(int64_t id)
{
    // Callers pass _currentPeerConnectionIdQz, which after the filter belongs to the reporting
    // connection; id 4 gives "WebRtcDriver: Peer connection 4: ".
    return QStringLiteral("WebRtcDriver: Peer connection %1: ").arg(id);
}

} // namespace

void WebRtcDriver::peerConnectionDidChangeSignalingState(const std::shared_ptr<RTCPeerConnection>& pc, RTCSignalingState state)
{
    postPeerConnectionEvent(pc, [state](WebRtcDriver& driver) {
        logInfo(peerConnectionPrefix(driver._currentPeerConnectionIdQz) + QStringLiteral("Signaling state changed to ")
                + signalingStateName(state));
    });
}

void WebRtcDriver::peerConnectionDidChangeIceGatheringState(const std::shared_ptr<RTCPeerConnection>& pc, RTCIceGatheringState state)
{
    postPeerConnectionEvent(pc, [state](WebRtcDriver& driver) {
        logInfo(peerConnectionPrefix(driver._currentPeerConnectionIdQz) + QStringLiteral("ICE gathering state changed to ")
                + iceGatheringStateName(state));
    });
}

void WebRtcDriver::peerConnectionShouldNegotiate(const std::shared_ptr<RTCPeerConnection>& pc)
{
    postPeerConnectionEvent(pc, [](WebRtcDriver& driver) {
        logInfo(peerConnectionPrefix(driver._currentPeerConnectionIdQz) + QStringLiteral("Should negotiate"));
    });
}

void WebRtcDriver::peerConnectionDidRemoveIceCandidates(const std::shared_ptr<RTCPeerConnection>& pc, const std::vector<RTCIceCandidate>&)
{
    postPeerConnectionEvent(pc, [](WebRtcDriver& driver) {
        logInfo(peerConnectionPrefix(driver._currentPeerConnectionIdQz) + QStringLiteral("Removed ICE candidates"));
    });
}

void WebRtcDriver::peerConnectionDidOpenDataChannel(const std::shared_ptr<RTCPeerConnection>& pc,
                                                    const std::shared_ptr<RTCDataChannel>& channel)
{
    postPeerConnectionEvent(pc, [channel](WebRtcDriver& driver) {
        logInfo(peerConnectionPrefix(driver._currentPeerConnectionIdQz) + QStringLiteral("Opened data channel ")
                + channel->description());
    });
}

void WebRtcDriver::peerConnectionDidGenerateIceCandidate(const std::shared_ptr<RTCPeerConnection>& pc, const RTCIceCandidate& candidate)
{
    postPeerConnectionEvent(pc, [candidate](WebRtcDriver& driver) { driver.handleGeneratedIceCandidate(candidate); });
}

void WebRtcDriver::peerConnectionDidChangeIceConnectionState(const std::shared_ptr<RTCPeerConnection>& pc, RTCIceConnectionState state)
{
    postPeerConnectionEvent(pc, [state](WebRtcDriver& driver) { driver.iceConnectionStateChanged(state); });
}

void WebRtcDriver::peerConnectionDidChangeConnectionState(const std::shared_ptr<RTCPeerConnection>& pc, RTCPeerConnectionState state)
{
    // The filter runs on the signalling thread, so only Failed is ever posted and other connection
    // states are not logged at all.
    if (state != RTCPeerConnectionState::Failed)
        return;
    // Media stopped for good (ICE, DTLS or the receive pipeline): start over, as for failed ICE.
    postPeerConnectionEvent(pc, [](WebRtcDriver& driver) {
        // The watchdog is stopped together with the connection, so a pending "checking" warning
        // does not fire during the restart.
        driver.cancelIceWatchdog();
        logError(peerConnectionPrefix(driver._currentPeerConnectionIdQz) + QStringLiteral("Connection failed"));
        driver.scheduleWebSocketRestart();
    });
}

void WebRtcDriver::iceConnectionStateChanged(RTCIceConnectionState state)
{
    const QString line = QStringLiteral("ICE connection: ") + iceConnectionStateName(state);
    switch (state) {
    case RTCIceConnectionState::Checking:
        // startIceWatchdog cancels any running timer first, so re-entering Checking restarts the
        // full delay rather than adding a second timer.
        startIceWatchdog();
        logInfo(line);
        break;
    case RTCIceConnectionState::Connected:
    case RTCIceConnectionState::Completed:
        cancelIceWatchdog();
        logSuccess(line);
        break;
    case RTCIceConnectionState::Failed:
        cancelIceWatchdog();
        logError(line + QStringLiteral(" \u2014 likely firewall or network issue preventing media relay"));
        // Failed is final for this peer connection: start over, so the picture comes back by itself.
        scheduleWebSocketRestart();
        break;
    case RTCIceConnectionState::Disconnected:
    case RTCIceConnectionState::Closed:
        cancelIceWatchdog();
        logWarning(line);
        break;
    // Remaining states, such as New, are only logged and leave a running watchdog untouched.
    default:
        logInfo(line);
        break;
    }
}

void WebRtcDriver::startIceWatchdog()
{
    cancelIceWatchdog();
    // The id is captured so that a timer outliving a change of peer connection logs nothing.
    const int64_t id = _currentPeerConnectionIdQz;
    // Parented to the driver, so it is destroyed with the driver; it is not deleted when it fires
    // and stays in _iceCheckingTimer until cancelIceWatchdog.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id] {
        if (_currentPeerConnectionIdQz != id)
            return;
        logWarning(QStringLiteral("ICE has been in 'checking' for %1s \u2014 possible firewall/NAT issue (TURN: %2)")
                       .arg(kIceCheckingWarningDelay)
                       .arg(_turnServerConfigQ ? _turnServerConfigQ->turn_url : QStringLiteral("nil")));
    });
    _iceCheckingTimer = timer;
    // The delay is in seconds and is rounded to milliseconds; for example, 7.5 becomes 7500.
    timer->start(static_cast<int>(std::lround(kIceCheckingWarningDelay * 1000.0)));
}

void WebRtcDriver::cancelIceWatchdog()
{
    // It is stopped before the deferred deletion, so no timeout can fire between now and the event
    // loop deleting it.
    if (QTimer* timer = _iceCheckingTimer.data()) {
        timer->stop();
        timer->deleteLater();
    }
    // It is cleared even when the timer is already gone, leaving the member empty in every case.
    _iceCheckingTimer.clear();
}

bool WebRtcDriver::configureMediaStream(const RTCMediaStream& stream, RTCVideoView* view)
{
    logInfo(QStringLiteral("WebRtcDriver: Configuring media stream"));
    // Every video track draws into the same view and is enabled.
    for (const std::shared_ptr<RTCVideoTrack>& track : stream.videoTracks()) {
        track->addRenderer(view);
        track->setIsEnabled(true);
    }
    // The list is fetched once, so the loop and the return value see the same tracks.
    const std::vector<std::shared_ptr<RTCAudioTrack>> audioTracks = stream.audioTracks();
    for (const std::shared_ptr<RTCAudioTrack>& track : audioTracks) {
        logInfo(QStringLiteral("WebRtcDriver: Media stream: Audio track: ")
                + (track->source() ? track->source()->description() : QStringLiteral("(no source)")));
        track->setIsEnabled(true);
    }
    // True only when the stream has at least one audio track; a stream with no audio tracks yields
    // false.
    return !audioTracks.empty();
}

void WebRtcDriver::peerConnectionDidAddStream(const std::shared_ptr<RTCPeerConnection>& pc, const std::shared_ptr<RTCMediaStream>& stream)
{
    // Signalling thread: renderer, tracks and volume are set before the first frame and sound.
    RTCVideoView* view = nullptr;
    {
        // The view is read on the signalling thread, so it is taken under _videoViewLock and only
        // the raw pointer is kept.
        std::lock_guard lock(_videoViewLock);
        view = _rVideoViewQ.data();
    }
    // Without a view nothing is configured or posted, so streamAdded never runs for this stream.
    if (!view)
        return;
    // Tracks and volume are set here before the current-connection filter, which applies only to
    // the posted step below.
    const bool hasAudio = configureMediaStream(*stream, view);
    DeckLinkAudioDevice::shared()->setLocalVolume(localGain());
    postPeerConnectionEvent(pc, [stream, hasAudio](WebRtcDriver& driver) { driver.streamAdded(stream, hasAudio); });
}

void WebRtcDriver::streamAdded(const std::shared_ptr<RTCMediaStream>& stream, bool hasAudio)
{
    logSuccess(QStringLiteral("Stream added to peer connection %1").arg(_currentPeerConnectionIdQz));
    // A second stream of the same connection takes the place of the first.
    if (_mediaStreamQ)
        mediaStreamCleared();
    mediaStreamConfigured(stream, hasAudio);
}

void WebRtcDriver::peerConnectionDidRemoveStream(const std::shared_ptr<RTCPeerConnection>& pc, const std::shared_ptr<RTCMediaStream>& stream)
{
    postPeerConnectionEvent(pc, [stream](WebRtcDriver& driver) { driver.streamRemoved(stream); });
}

void WebRtcDriver::streamRemoved(const std::shared_ptr<RTCMediaStream>& stream)
{
    // A null stream never matches, and only the stream held in _mediaStreamQ is cleared; any other
    // removal is just logged.
    if (stream && stream == _mediaStreamQ) {
        logWarning(QStringLiteral("Stream removed from peer connection %1").arg(_currentPeerConnectionIdQz));
        mediaStreamCleared();
        return;
    }
    logInfo(peerConnectionPrefix(_currentPeerConnectionIdQz) + QStringLiteral("Removed non-current stream"));
}
