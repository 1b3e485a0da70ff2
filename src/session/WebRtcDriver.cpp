/*
 * Drives one stream session through a chain of backend steps. start sends the server-name request,
 * its success sends the connect request, and that success hands the session over to the hub. Each
 * request gets a fresh id kept in a current-id field, where 0 means none in flight. An answer
 * whose id no longer matches is dropped, which is how cancellation and superseded requests take
 * effect. A failure clears the step's result and schedules a retry through scheduleRestart,
 * guarded by a pending flag that cancel clears. Callbacks hold shared_from_this, so the driver
 * outlives its pending requests and delays.
 */
#include "session/WebRtcDriver.h"

#include "diagnostics/AppInfo.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/HardwareModel.h"
#include "diagnostics/MainThread.h"
#include "diagnostics/MixPanelTrack.h"
#include "platform/config/DeploymentSettings.h"
#include "platform/http/HttpClient.h"
#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RTCPeerConnection.h"
#include "platform/rtc/RTCPeerConnectionFactory.h"
#include "session/BackendRequest.h"
#include "session/SocketIOManager.h"
#include "session/WebRtcDriverInvariant.h"

#include <QRandomGenerator>

#include <cmath>

namespace {

using WebRtcDriverInvariant::require;

int milliseconds(double seconds)
{
    // For example, 2.5 s gives 2500 ms.
    return static_cast<int>(std::lround(seconds * 1000.0));
}

// For the log: a base URL may carry a user name and password, which stay out.
QString urlText(const QUrl& url)
{
    return url.isValid() ? QString::fromUtf8(url.toEncoded(QUrl::RemoveUserInfo)) : QStringLiteral("(invalid URL)");
}

// The record from an answer, or why there is none.
template <class T>
Decoded<T> readAnswer(const HttpResponse& response)
{
    // The checks run in order: no answer, an answer without an HTTP status, then a non-2xx status.
    // The body is decoded only for a 2xx answer. For example, 503 gives badResponse(503) and is
    // never parsed.
    if (!response.hasAnswer())
        return {std::nullopt, response.errorString};
    if (response.status <= 0)
        return {std::nullopt, WebRtcDriverTypes::RequestError::invalidResponse().description()};
    if (response.status < 200 || response.status > 299)
        return {std::nullopt, WebRtcDriverTypes::RequestError::badResponse(response.status).description()};
    return T::decode(response.body);
}

} // namespace

std::shared_ptr<WebRtcDriver> WebRtcDriver::create(WebRtcDriverDelegate& delegate)
{
    return create(delegate, Options{});
}

std::shared_ptr<WebRtcDriver> WebRtcDriver::create(WebRtcDriverDelegate& delegate, const Options& options)
{
    // The driver is only handed out as a shared_ptr, which the shared_from_this calls in the
    // request callbacks require.
    return std::shared_ptr<WebRtcDriver>(new WebRtcDriver(delegate, options));
}

WebRtcDriver::WebRtcDriver(WebRtcDriverDelegate& delegate, const Options& options)
    : kServerNameRequestUrl(DeploymentSettings::serviceUrl(DeploymentSettings::current().streamEdge,
                                                           QStringLiteral("/vte-backend/api/v1/server/name")))
    , kServerNameRequestTimeout(options.timing.serverNameRequestTimeout)
    , kServerNameRequestRestartDelay(options.timing.serverNameRequestRestartDelay)
    , kConnectRequestTimeout(options.timing.connectRequestTimeout)
    , kConnectRequestRestartDelay(options.timing.connectRequestRestartDelay)
    , kWebSocketRequestTimeout(options.timing.webSocketRequestTimeout)
    , kWebSocketRestartDelay(options.timing.webSocketRestartDelay)
    , kStunServer(QStringLiteral("stun:") + DeploymentSettings::current().stunHost + QStringLiteral(":19302"))
    , kAdmissionCountdownInterval(options.timing.admissionCountdownInterval)
    , kAlertAfterBackDelay(options.timing.alertAfterBackDelay)
    , kIceCheckingWarningDelay(options.timing.iceCheckingWarningDelay)
    , _answerStepGate(options.answerStepGate)
    , _hub(options.hub)
    , _track(options.track)
    , _delegate(&delegate)
    , _delegateLifetime(delegate.delegateLifetime())
    , _random_pubId(static_cast<int>(QRandomGenerator::global()->bounded(10000)))
    , kMediaRoomTokenRequestTimeout(options.timing.mediaRoomTokenRequestTimeout)
    , kMediaRoomConnectTimeout(options.timing.mediaRoomConnectTimeout)
{
}

WebRtcDriver::~WebRtcDriver()
{
    // Media objects are released on destruction even when shutdown was never called.
    releaseMediaObjects();
}

WebRtcDriverDelegate* WebRtcDriver::delegate() const
{
    // Becomes null once the delegate's lifetime token has expired, so every caller must check the
    // result before use.
    return _delegateLifetime.expired() ? nullptr : _delegate;
}

SocketIOManager& WebRtcDriver::hub() const
{
    // An injected hub takes the place of the shared instance.
    return _hub ? *_hub : SocketIOManager::shared();
}

void WebRtcDriver::track(const TrackEvents& event) const
{
    if (_track)
        _track(event);
    else
        MixPanelTrack::track(event);
}

TrackRoomFields WebRtcDriver::roomFields() const
{
    TrackRoomFields fields;
    if (WebRtcDriverDelegate* window = delegate())
        fields.displayName = window->webRtcDriverDisplayName();
    // Before a connect response arrives, or after a failed connect request, only the display name
    // is filled in.
    if (_connectResponseQ) {
        fields.teamID = _connectResponseQ->team_id;
        fields.roomID = _connectResponseQ->room_id;
        fields.roomType = _connectResponseQ->room_type;
    }
    return fields;
}

void WebRtcDriver::trackStreamUnsubscribed()
{
    track(TrackEvents::streamUnSubscribed(
        roomFields(), _connectResponseQ ? std::optional<bool>(_connectResponseQ->watermark_enabled) : std::nullopt));
}

void WebRtcDriver::start()
{
    logInfo(QStringLiteral("WebRtcDriver starting up"));
    // start and shutdown must alternate, and require enforces it.
    require(!_running, "start of a driver that is running");
    _running = true;
    setRtcLoggingOff();
    setUpVideoView();
    {
        // The stored volume and mute state are reset under _volumeLock before the device volume is
        // set to full.
        std::lock_guard lock(_volumeLock);
        _rVolume = 1.0;
        _rMuted = false;
    }
    setDeviceVolume(1.0f);
    // This starts the request chain. Everything after it happens in the callbacks.
    sendServerNameRequest();
}

void WebRtcDriver::shutdown()
{
    logInfo(QStringLiteral("WebRtcDriver: Shutting down"));
    require(_running, "shutdown of a driver that is not running");
    _running = false;
    // Unlike teardown, shutdown also disconnects the room, reports the unsubscription, tears down
    // the video view, stops statistics and clears _running.
    disconnectRoomInBackground();
    if (hasPeerConnection()) {
        // The unsubscription is reported only when a peer connection exists, and before it is torn
        // down, while the connect response still supplies the room fields.
        trackStreamUnsubscribed();
        tearDownPeerConnection();
    }
    if (hasWebSocket())
        tearDownWebSocket();
    // Clearing the flag makes an already scheduled WebSocket restart do nothing when its delay
    // ends.
    _pendingWebSocketRestart = false;
    cancelStreamCheck();
    if (hasPeerConnectionFactory())
        tearDownWebRtc();
    cancelConnectRequest();
    cancelServerNameRequest();
    tearDownVideoView();
    stopStatistics();
    logInfo(QStringLiteral("WebRtcDriver shut down"));
}

void WebRtcDriver::teardown()
{
    // Leaves _running unchanged, so a later shutdown still passes its require.
    if (hasPeerConnection())
        tearDownPeerConnection();
    if (hasWebSocket())
        tearDownWebSocket();
    _pendingWebSocketRestart = false;
    cancelStreamCheck();
    if (hasPeerConnectionFactory())
        tearDownWebRtc();
    cancelConnectRequest();
    cancelServerNameRequest();
}

// Server-name lookup

void WebRtcDriver::sendServerNameRequest()
{
    // The id is taken and made current before anything else, so an answer from any earlier request
    // is ignored from now on.
    const int64_t id = _nextServerNameRequestId++;
    _currentServerNameRequestIdQz = id;
    // scheduleRestart clears this flag before calling here, so a direct call while a retry is
    // pending breaks the rule.
    require(!_pendingServerNameRequestRestart, "server name request while its retry is pending");
    logInfo(QStringLiteral("WebRtcDriver: Sending server name request %1 to %2").arg(id).arg(urlText(kServerNameRequestUrl)));

    HttpRequest request;
    request.url = kServerNameRequestUrl;
    request.timeoutMs = milliseconds(kServerNameRequestTimeout);
    // Only this request's client handle is kept, for cancelServerNameRequest.
    _serverNameHttpRequest = HttpClient::shared().send(request, [self = shared_from_this(), id](const HttpResponse& response) {
        const Decoded<ServerNameResponse> decoded = readAnswer<ServerNameResponse>(response);
        if (decoded)
            self->serverNameRequestSucceeded(id, decoded.value->serverName);
        else
            self->serverNameRequestFailed(id, decoded.error);
    });
}

void WebRtcDriver::serverNameRequestSucceeded(int64_t id, const QString& serverName)
{
    // A stale or cancelled request's answer is dropped.
    if (id != _currentServerNameRequestIdQz)
        return;
    logInfo(QStringLiteral("WebRtcDriver: Server name request %1: Got response").arg(id));
    _currentServerNameRequestIdQz = 0;
    _serverNameQ = serverName;
    _pendingServerNameRequestRestart = false;
    // The connect request needs _serverNameQ, so it is set before the call.
    sendConnectRequest();
}

void WebRtcDriver::serverNameRequestFailed(int64_t id, const QString& error)
{
    if (id != _currentServerNameRequestIdQz)
        return;
    logError(QStringLiteral("WebRtcDriver: Server name request %1: Failed: ").arg(id) + error);
    _currentServerNameRequestIdQz = 0;
    _serverNameQ.reset();
    logInfo(QStringLiteral("WebRtcDriver: Scheduling another server name request"));
    // The pending flag is both the retry marker and its cancel switch.
    scheduleRestart(&WebRtcDriver::_pendingServerNameRequestRestart, kServerNameRequestRestartDelay,
                    &WebRtcDriver::sendServerNameRequest);
}

void WebRtcDriver::scheduleRestart(bool WebRtcDriver::*pending, double delay, void (WebRtcDriver::*send)())
{
    // The pending flag is set first. If a cancel clears it before the delay ends, the delayed call
    // returns without sending. Otherwise the flag is cleared and the send runs, which keeps the
    // send's require satisfied.
    this->*pending = true;
    runAfter(delay, [self = shared_from_this(), pending, send] {
        WebRtcDriver& driver = *self;
        if (!(driver.*pending))
            return;
        driver.*pending = false;
        (driver.*send)();
    });
}

void WebRtcDriver::cancelServerNameRequest()
{
    if (_currentServerNameRequestIdQz != 0) {
        logInfo(QStringLiteral("WebRtcDriver: Cancelling server name request %1").arg(_currentServerNameRequestIdQz));
        _currentServerNameRequestIdQz = 0;
        // The stored handle is reset to 0 as it is cancelled, so it is never cancelled twice.
        HttpClient::shared().cancel(std::exchange(_serverNameHttpRequest, 0));
    }
    _pendingServerNameRequestRestart = false;
}

// Connect request

WebRtcDriverTypes::ConnectRequest WebRtcDriver::makeConnectRequest(const QString& displayName, const QString& code) const
{
    ConnectRequest body;
    body.displayName = displayName;
    body.tavrixCode = code;
    body.modelName = hardwareModelName();
    body.deviceType = QStringLiteral("Mac");
    body.deviceOperatingSystem = operatingSystemDescription();
    // For example, version 1.2 and build 7 give "v1.2 (7)".
    body.appVersion = QStringLiteral("v") + appVersion() + QStringLiteral(" (") + appBuild() + QLatin1Char(')');
    return body;
}

void WebRtcDriver::sendConnectRequest()
{
    WebRtcDriverDelegate* window = delegate();
    // With no delegate, nothing is sent and no retry is scheduled, so the chain stops here.
    if (!window)
        return;
    const QString displayName = window->webRtcDriverDisplayName();
    const QString code = window->webRtcDriverConnectCode();
    require(_serverNameQ.has_value(), "connect request without a server name");

    // One settings snapshot is used for both the URL and the credentials.
    const DeploymentSettings settings = DeploymentSettings::current();
    HttpRequest request;
    request.method = "POST";
    // The server name goes in as the serverName query value.
    request.url = backendCodeUrl(settings, code, QStringLiteral("details"), *_serverNameQ);
    request.timeoutMs = milliseconds(kConnectRequestTimeout);
    request.body = makeConnectRequest(displayName, code).toJson();

    const int64_t id = _nextConnectRequestId++;
    _currentConnectRequestIdQz = id;
    require(!_pendingConnectRequestRestart, "connect request while its retry is pending");
    logInfo(QStringLiteral("WebRtcDriver: Sending connect request %1 to %2").arg(id).arg(urlText(request.url)));

    // Missing credentials do not stop the request. It goes out without the header and only an
    // error is logged.
    if (const std::optional<QByteArray> authorization = backendAuthorization(settings))
        request.headers.append({"Authorization", *authorization});
    else
        logError(QStringLiteral("WebRtcDriver: Connect request %1: API key not set").arg(id));

    // The client handle is not kept. Cancelling this request only clears the current id, so a late
    // answer is dropped by the id check.
    HttpClient::shared().send(request, [self = shared_from_this(), id](const HttpResponse& response) {
        const Decoded<ConnectResponse> decoded = readAnswer<ConnectResponse>(response);
        if (decoded)
            self->connectRequestSucceeded(id, *decoded.value);
        else
            self->connectRequestFailed(id, decoded.error);
    });
}

void WebRtcDriver::connectRequestSucceeded(int64_t id, const ConnectResponse& response)
{
    if (id != _currentConnectRequestIdQz)
        return;
    logInfo(QStringLiteral("WebRtcDriver: Connect request %1: Got response").arg(id));
    _currentConnectRequestIdQz = 0;
    // The response is stored before the view format and format info are updated and the session is
    // handed to the hub, since those steps and roomFields read it.
    _connectResponseQ = response;
    _pendingConnectRequestRestart = false;
    resetVideoViewFormat();
    updateFormatInfo();
    handOverToHub();
}

void WebRtcDriver::connectRequestFailed(int64_t id, const QString& error)
{
    if (id != _currentConnectRequestIdQz)
        return;
    logError(QStringLiteral("WebRtcDriver: Connect request %1: Failed: ").arg(id) + error);
    _currentConnectRequestIdQz = 0;
    // With the response gone, roomFields no longer reports the team, room or room type.
    _connectResponseQ.reset();
    logInfo(QStringLiteral("WebRtcDriver: Scheduling another connect request"));
    // The server name is kept: only the connect request is sent again.
    scheduleRestart(&WebRtcDriver::_pendingConnectRequestRestart, kConnectRequestRestartDelay,
                    &WebRtcDriver::sendConnectRequest);
}

void WebRtcDriver::cancelConnectRequest()
{
    if (_currentConnectRequestIdQz != 0) {
        logInfo(QStringLiteral("WebRtcDriver: Cancelling connect request %1").arg(_currentConnectRequestIdQz));
        _currentConnectRequestIdQz = 0;
    }
    // Clearing the flag turns a scheduled retry into a no-op.
    _pendingConnectRequestRestart = false;
}
