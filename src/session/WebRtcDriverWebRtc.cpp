// The WebRTC base of the driver: the factory, the peer connection, and the stream check that opens
// the signalling WebSocket once the host's stream runs.
#include "session/WebRtcDriver.h"

#include "decklink/DeckLinkAudioDevice.h"
#include "diagnostics/FileLogger.h"
#include "platform/config/DeploymentSettings.h"
#include "platform/http/HttpClient.h"
#include "platform/rtc/RTCLogging.h"
#include "platform/rtc/RTCPeerConnection.h"
#include "platform/rtc/RTCPeerConnectionFactory.h"
#include "session/BackendAnswers.h"
#include "session/BackendRequest.h"
#include "session/WebRtcDriverInvariant.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QWebSocket>

#include <cmath>

using WebRtcDriverInvariant::require;

namespace {

// Sixty seconds for the stream-status request.
constexpr int kStreamCheckTimeoutMs = 60000;

bool isUtf8(const QByteArray& data)
{
    // Stateless decoding of the whole buffer; any invalid sequence sets hasError, and the result
    // only decides whether the body is logged as text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(data); // decodes on conversion
    return !decoder.hasError();
}

} // namespace

void WebRtcDriver::setRtcLoggingOff()
{
    // Sets the engine's minimum log level to none, which silences its debug output.
    rtcSetMinDebugLogLevel(RTCLoggingSeverity::None);
}

bool WebRtcDriver::hasPeerConnectionFactory() const
{
    return _peerConnectionFactoryQ != nullptr;
}

// Requires a room description and no earlier set-up; the TURN settings are copied out of the
// connect response for later peer connections, and then the first stream check starts.
void WebRtcDriver::setUpWebRtc()
{
    logInfo(QStringLiteral("WebRtcDriver: Setting up WebRTC"));
    require(_connectResponseQ.has_value(), "WebRTC set-up without a room description");
    require(!_turnServerConfigQ && !_peerConnectionFactoryQ, "WebRTC set up twice");
    _turnServerConfigQ = TurnServerConfig{_connectResponseQ->turn_url, _connectResponseQ->turn_credential};
    // Received sound plays through the DeckLink audio device.
    _peerConnectionFactoryQ = std::make_unique<RTCPeerConnectionFactory>(DeckLinkAudioDevice::shared());
    checkStream();
}

// Releases only the factory and the TURN settings; require stops a tear-down that has no set-up to
// undo. Peer connections and WebSockets are left alone.
void WebRtcDriver::tearDownWebRtc()
{
    logInfo(QStringLiteral("WebRtcDriver: Tearing down WebRTC"));
    require(_peerConnectionFactoryQ && _turnServerConfigQ, "WebRTC tear-down without WebRTC");
    _peerConnectionFactoryQ.reset();
    _turnServerConfigQ.reset();
}

bool WebRtcDriver::hasPeerConnection() const
{
    return _peerConnectionQ != nullptr;
}

RTCConfiguration WebRtcDriver::peerConnectionConfiguration() const
{
    // The TURN server first; rooms that force TCP add the STUN server and allow relayed candidates only.
    RTCConfiguration configuration;
    // Dereferences _turnServerConfigQ and _connectResponseQ without a check, so setUpWebRtc must
    // have run first; setUpPeerConnection requires both before calling this.
    configuration.iceServers.emplace_back(QStringList{_turnServerConfigQ->turn_url}, _turnServerConfigQ->turn_credential.username,
                                          _turnServerConfigQ->turn_credential.credential);
    if (_connectResponseQ->force_tcp) {
        configuration.iceServers.emplace_back(QStringList{kStunServer});
        configuration.iceTransportPolicy = RTCIceTransportPolicy::Relay;
    }
    return configuration;
}

void WebRtcDriver::setUpPeerConnection()
{
    require(_currentPeerConnectionIdQz == 0 && !_peerConnectionQ, "peer connection set up while one exists");
    require(_connectResponseQ && _turnServerConfigQ && _peerConnectionFactoryQ, "peer connection without WebRTC");

    const bool forceTcp = _connectResponseQ->force_tcp;
    const RTCConfiguration configuration = peerConnectionConfiguration();
    const RTCMediaConstraints constraints;

    // Ids count up and are never reused, so log lines tell successive connections apart; 0 in
    // _currentPeerConnectionIdQz means there is none.
    const int64_t id = _nextPeerConnectionId++;
    _currentPeerConnectionIdQz = id;
    logInfo(QStringLiteral("WebRtcDriver: Setting up peer connection %1 \u2014 TURN: %2, force_tcp: %3")
                .arg(id)
                .arg(_turnServerConfigQ->turn_url, forceTcp ? QStringLiteral("true") : QStringLiteral("false")));
    // The driver passes itself as the new connection's delegate.
    _peerConnectionQ = _peerConnectionFactoryQ->peerConnectionWithConfiguration(configuration, constraints, this);
    if (!_peerConnectionQ) {
        // The engine refused the configuration: try again with the next stream check.
        logError(QStringLiteral("WebRtcDriver: Peer connection %1: Could not be created").arg(id));
        _currentPeerConnectionIdQz = 0;
    }
}

void WebRtcDriver::tearDownPeerConnection()
{
    // The ICE watchdog is cancelled and any media stream cleared first, so statistics stop and the
    // view hides before the connection closes. The delegate is detached before close, so
    // close-time callbacks do not reach the driver.
    require(_currentPeerConnectionIdQz != 0 && _peerConnectionQ, "peer connection tear-down without one");
    cancelIceWatchdog();
    if (_mediaStreamQ)
        mediaStreamCleared();
    logInfo(QStringLiteral("WebRtcDriver: Tearing down peer connection %1").arg(_currentPeerConnectionIdQz));
    const std::shared_ptr<RTCPeerConnection> peerConnection = std::move(_peerConnectionQ);
    peerConnection->setDelegate(nullptr);
    peerConnection->close();
    _peerConnectionQ.reset();
    _currentPeerConnectionIdQz = 0;
}

void WebRtcDriver::cancelStreamCheck()
{
    // Bumping the generation makes the callback of any request in flight see a mismatch and
    // return; the HTTP request itself still runs to its end.
    ++_streamCheckGeneration;
}

void WebRtcDriver::checkStream()
{
    require(_currentWebSocketIdQz == 0 && !_webSocketQ, "stream check while a WebSocket exists");
    require(_serverNameQ.has_value(), "stream check without a server name");
    WebRtcDriverDelegate* window = delegate();
    if (!window)
        return; // the window has gone; nothing is asked for it any more

    // The URL is built from the current deployment settings, the window's connect code and the
    // server name. Without an API key the request still goes out with no Authorization header,
    // after the error is logged.
    const DeploymentSettings settings = DeploymentSettings::current();
    HttpRequest request;
    request.url = backendCodeUrl(settings, window->webRtcDriverConnectCode(), QStringLiteral("stream-url"), *_serverNameQ);
    request.timeoutMs = kStreamCheckTimeoutMs;
    if (const std::optional<QByteArray> authorization = backendAuthorization(settings))
        request.headers.append({"Authorization", *authorization});
    else
        logError(QStringLiteral("WebRtcDriver: API key not set"));
    logInfo(QStringLiteral("WebRtcDriver: Checking stream status at ")
            + (request.url.isValid() ? QString::fromUtf8(request.url.toEncoded(QUrl::RemoveUserInfo)) : QStringLiteral("(invalid URL)")));

    // Each check takes a new generation. The callback holds a strong reference, so the driver
    // lives until the answer arrives, but it acts only if no later check or cancel has bumped the
    // counter.
    const uint64_t generation = ++_streamCheckGeneration;
    HttpClient::shared().send(request, [self = shared_from_this(), generation](const HttpResponse& response) {
        // Answers of a check that was replaced or cancelled (teardown, shutdown) change nothing.
        if (generation == self->_streamCheckGeneration)
            self->handleStreamCheckAnswer(response);
    });
}

// Every failure path schedules a WebSocket restart instead of opening a socket; only a body from
// which readStreamCheckBody gets a stream URL leads to setUpWebSocket.
void WebRtcDriver::handleStreamCheckAnswer(const HttpResponse& response)
{
    // The HTTP status does not count: only the transport and the body.
    if (!response.hasAnswer()) {
        logError(QStringLiteral("WebRtcDriver: Stream check failed: ") + response.errorString);
        scheduleWebSocketRestart();
        return;
    }
    if (response.body.isEmpty()) {
        logInfo(QStringLiteral("WebRtcDriver: No data received from stream URL"));
        scheduleWebSocketRestart();
        return;
    }
    // The UTF-8 test only chooses how the body is logged; the verdict is read from the raw bytes
    // either way.
    if (isUtf8(response.body))
        logInfo(QStringLiteral("WebRtcDriver: Stream check response: ") + QString::fromUtf8(response.body));
    else
        logWarning(QStringLiteral("WebRtcDriver: Could not decode stream check data as UTF-8"));

    const StreamCheckVerdict verdict = readStreamCheckBody(response.body);
    if (!verdict.streamUrl) {
        logInfo(verdict.problem);
        scheduleWebSocketRestart();
        return;
    }
    setUpWebSocket(*verdict.streamUrl);
}

bool WebRtcDriver::hasWebSocket() const
{
    return _webSocketQ != nullptr;
}

void WebRtcDriver::setUpWebSocket(const QUrl& url)
{
    require(_currentWebSocketIdQz == 0 && !_webSocketQ, "WebSocket set up while one exists");
    require(!_pendingWebSocketRestart, "WebSocket set up while its restart is pending");
    // Same id scheme as peer connections: increasing ids, with 0 in _currentWebSocketIdQz meaning
    // no socket.
    const int64_t id = _nextWebSocketId++;
    _currentWebSocketIdQz = id;
    logInfo(QStringLiteral("WebRtcDriver: Setting up WebSocket %1, URL: ").arg(id) + QString::fromUtf8(url.toEncoded(QUrl::RemoveUserInfo)));

    // System certificate trust, no compression: QWebSocket's defaults.
    auto* socket = new QWebSocket;
    _webSocketQ = socket;
    using Event = SignallingSocketEvent;
    // Every socket signal becomes one SignallingSocketEvent handed to webSocketDidReceive together
    // with the socket that raised it; using the driver as the connections' context ties them to
    // its lifetime.
    const auto report = [this, socket](const Event& event) { webSocketDidReceive(event, socket); };
    // Qt also reports a connection that never opened as disconnected; only a real close counts.
    const auto opened = std::make_shared<bool>(false);
    connect(socket, &QWebSocket::connected, this, [report, opened] {
        *opened = true;
        report(Event::of(Event::Kind::connected));
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [report](const QString& text) { report(Event::textMessage(text)); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [report](const QByteArray& data) { report(Event::binaryMessage(data)); });
    connect(socket, &QWebSocket::pong, this, [report] { report(Event::of(Event::Kind::pong)); });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [report, socket](QAbstractSocket::SocketError error) {
        // A connection that ends without a close frame is the peer closing it.
        if (error == QAbstractSocket::RemoteHostClosedError)
            report(Event::of(Event::Kind::peerClosed));
        else
            report(Event::failure(socket->errorString()));
    });
    // Example: a failed opening raises error and then disconnected; opened is still false, so only
    // the failure event reaches the driver.
    connect(socket, &QWebSocket::disconnected, this, [report, socket, opened] {
        if (*opened)
            report(Event::disconnected(socket->closeReason(), static_cast<int>(socket->closeCode())));
    });

    // The opening request's time-out.
    auto* openingTimer = new QTimer(socket);
    // The timer is parented to the socket, so it dies with it, and it stops on connected. If it
    // fires first, it reports a failure only while the socket is not yet connected.
    openingTimer->setSingleShot(true);
    connect(openingTimer, &QTimer::timeout, this, [report, socket] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            report(Event::failure(QStringLiteral("The WebSocket opening request timed out")));
    });
    connect(socket, &QWebSocket::connected, openingTimer, &QTimer::stop);
    // kWebSocketRequestTimeout is converted from seconds to whole milliseconds; for instance 2.5
    // becomes 2500.
    openingTimer->start(static_cast<int>(std::lround(kWebSocketRequestTimeout * 1000.0)));

    QNetworkRequest request(url);
    // All signals are connected before open, so no early event can be missed.
    socket->open(request);
}

// Unlike the tear-down methods, this checks no preconditions and leaves ids, the media stream and
// statistics as they are; each object is only detached from the driver and released.
void WebRtcDriver::releaseMediaObjects()
{
    if (_peerConnectionQ) {
        _peerConnectionQ->setDelegate(nullptr);
        _peerConnectionQ->close();
        _peerConnectionQ.reset();
    }
    // std::exchange clears the member first. disconnect(this) removes only the connections that
    // use the driver as receiver or context, so abort sends no events into it, and deleteLater
    // leaves the deletion to the event loop.
    if (QWebSocket* socket = std::exchange(_webSocketQ, nullptr)) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    std::lock_guard lock(_videoViewLock);
    // The view is deleted under the video-view lock, and QPointer sets _rVideoViewQ to null on its
    // own once the view is destroyed.
    if (RTCVideoView* view = _rVideoViewQ.data()) {
        view->setDelegate(nullptr);
        delete view;
    }
}
