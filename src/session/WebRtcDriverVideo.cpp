// The received stream as the viewer gets it: the video view, its visibility, the statistics, the
// playback volume and the picture-format reports to the stream window.
#include "session/WebRtcDriver.h"

#include "decklink/DeckLinkAudioDevice.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/MainThread.h"
#include "platform/rtc/RTCMediaStream.h"
#include "session/WebRtcDriverInvariant.h"

using WebRtcDriverInvariant::require;

// Creates the one hidden view with the driver as its delegate; it stays hidden until a media
// stream is configured, and a second call while a view exists stops at require.
void WebRtcDriver::setUpVideoView()
{
    std::lock_guard lock(_videoViewLock);
    require(!_rVideoViewQ, "video view set up twice");
    auto* view = new RTCVideoView;
    view->setDelegate(this);
    view->hide();
    _rVideoViewQ = view;
}

void WebRtcDriver::tearDownVideoView()
{
    std::lock_guard lock(_videoViewLock);
    // A window that placed the view may have deleted it with itself already.
    RTCVideoView* view = _rVideoViewQ.data();
    _rVideoViewQ.clear();
    if (!view)
        return;
    // The delegate is detached before delete so the dying view cannot call back into the driver.
    view->setDelegate(nullptr);
    view->setParent(nullptr);
    delete view;
}

// Returns a QPointer copy taken under the lock; callers test it because the window holding the
// view can delete it at any time.
QPointer<RTCVideoView> WebRtcDriver::videoView() const
{
    std::lock_guard lock(_videoViewLock);
    return _rVideoViewQ;
}

// Does nothing when visibility is unchanged, so the window hears webRtcDriverMediaStreamChanged
// only on a real switch, and only after the view has been shown or hidden.
void WebRtcDriver::setVideoVisible(bool oldVisible, bool newVisible)
{
    if (oldVisible == newVisible)
        return;
    if (const QPointer<RTCVideoView> view = videoView())
        view->setHidden(!newVisible);
    if (WebRtcDriverDelegate* window = delegate())
        window->webRtcDriverMediaStreamChanged();
}

// The stream is stored, the ten-bit flag cleared and statistics started before the view is shown
// and its format reset. As a result updateFormatInfo reports the title with no format until the
// view learns the new one.
void WebRtcDriver::mediaStreamConfigured(const std::shared_ptr<RTCMediaStream>& stream, bool hasAudio)
{
    require(!_mediaStreamQ, "media stream configured twice");
    logSuccess(QStringLiteral("Media stream configured (audio: %1)").arg(hasAudio ? QStringLiteral("yes") : QStringLiteral("no")));
    _mediaStreamQ = stream;
    // Cleared so a ten-bit format in this new stream is reported again, once.
    _tenBitVideo = false;
    if (_peerConnectionQ)
        statsMonitor.start(_peerConnectionQ);
    setVideoVisible(false, true);
    if (const QPointer<RTCVideoView> view = videoView())
        view->resetVantleFormatToUnknown();
    updateFormatInfo();
}

void WebRtcDriver::mediaStreamCleared()
{
    // Mirrors mediaStreamConfigured: statistics stop, the view hides, and the title is reported
    // again with its format reset to unknown.
    require(_mediaStreamQ != nullptr, "media stream cleared without one");
    statsMonitor.stop();
    logWarning(QStringLiteral("Media stream cleared"));
    _mediaStreamQ.reset();
    setVideoVisible(true, false);
    if (const QPointer<RTCVideoView> view = videoView())
        view->resetVantleFormatToUnknown();
    updateFormatInfo();
}

void WebRtcDriver::stopStatistics()
{
    statsMonitor.stop();
}

float WebRtcDriver::localGain() const
{
    std::lock_guard lock(_volumeLock);
    // Muting gives a gain of 0 but keeps _rVolume, so unmuting brings back the earlier level.
    return _rMuted ? 0.0f : static_cast<float>(_rVolume);
}

void WebRtcDriver::setDeviceVolume(float gain)
{
    DeckLinkAudioDevice::shared()->setLocalVolume(gain);
}

void WebRtcDriver::setVolume(bool muted, double volume)
{
    // The stored values are written under _volumeLock because localGain may read them from
    // elsewhere.
    require(_running, "volume set on a driver that is not running");
    {
        std::lock_guard lock(_volumeLock);
        _rVolume = volume;
        _rMuted = muted;
    }
    // Without a peer connection the next added stream applies it.
    if (hasPeerConnection())
        applyLocalVolume();
}

void WebRtcDriver::applyLocalVolume()
{
    // Requires a live peer connection; setVolume only calls this when hasPeerConnection is true.
    require(_currentPeerConnectionIdQz != 0 && _peerConnectionQ, "local volume without a peer connection");
    const float gain = localGain();
    QString text = QString::number(gain, 'f', 6);
    // Decimal text as a float prints it: at least one digit after the point, no trailing zeros.
    while (text.endsWith(QLatin1Char('0')) && !text.endsWith(QStringLiteral(".0")))
        text.chop(1);
    logInfo(QStringLiteral("WebRtcDriver: Peer connection %1: Applying local volume: ").arg(_currentPeerConnectionIdQz) + text);
    setDeviceVolume(gain);
}

// Reports the room name with the current format, or with none while the format is unknown; nothing
// is sent without a room description, a view or a window.
void WebRtcDriver::updateFormatInfo()
{
    const QPointer<RTCVideoView> view = videoView();
    if (!_connectResponseQ || !view)
        return;
    WebRtcDriverDelegate* window = delegate();
    if (!window)
        return; // reports of a closed window are dropped
    const bool known = view->isVantleFormatKnown();
    const std::optional<QString> format = known ? std::optional<QString>(view->vantleFormatString()) : std::nullopt;
    window->webRtcDriverTitleChanged(_connectResponseQ->room_name, format);
    // _tenBitVideo makes the ten-bit report fire at most once per stream; the delegate is fetched
    // again rather than reused, so a window gone after the title report gets nothing.
    if (known && view->isVantleFormat10Bit() && !_tenBitVideo) {
        _tenBitVideo = true;
        if (WebRtcDriverDelegate* stillThere = delegate())
            stillThere->webRtcDriverTenBitVideoDetected();
    }
}

std::optional<QString> WebRtcDriver::formatString() const
{
    const QPointer<RTCVideoView> view = videoView();
    if (!view || !view->isVantleFormatKnown())
        return std::nullopt;
    return view->vantleFormatString();
}

void WebRtcDriver::resetVideoViewFormat()
{
    if (const QPointer<RTCVideoView> view = videoView())
        view->resetVantleFormatToUnknown();
}

void WebRtcDriver::videoViewDidChangeVideoSize(RTCVideoView*, QSize)
{
    // The view reports sizes on the main thread; the window fades its placeholder out.
    if (!isMainThread()) {
        // Reruns on the main thread with placeholder arguments, which this method ignores; the
        // weak pointer drops the call if the driver has been destroyed meanwhile.
        postToMain([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->videoViewDidChangeVideoSize(nullptr, {});
        });
        return;
    }
    if (WebRtcDriverDelegate* window = delegate())
        window->webRtcDriverVideoSizeChanged();
}

void WebRtcDriver::vantleHandleVideoViewPixelFormatChanged(RTCVideoView*)
{
    if (isMainThread()) {
        updateFormatInfo();
        return;
    }
    // Same hand-off as for size changes: the weak pointer lets a destroyed driver skip the format
    // update.
    postToMain([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->updateFormatInfo();
    });
}
