// The WebRTC negotiation over the signalling WebSocket: request an offer, answer it, exchange ICE
// candidates; and the WebSocket's end: tear-down and the restart through a new stream check.
#include "session/WebRtcDriver.h"

#include "diagnostics/FileLogger.h"
#include "diagnostics/MainThread.h"
#include "platform/rtc/RTCPeerConnection.h"
#include "session/WebRtcDriverInvariant.h"

#include <QStringEncoder>
#include <QWebSocket>

using WebRtcDriverInvariant::require;

namespace {

// Runs one signalling WebSocket at a time, identified by _currentWebSocketIdQz and _webSocketQ,
// and negotiates the current peer connection over it. When the socket connects, a peer connection
// is set up and an offer is requested. A received offer flows through setRemoteDescription,
// makeAnswer, setLocalDescription and handleAnswerLocalDescription, with each engine result
// returning to the main thread through peerConnectionResultDelivery. The answer is sent only if
// the same WebSocket is still current, and local ICE candidates are sent tagged with the remote
// offer's id. Fatal errors go through scheduleWebSocketRestart, which tears down both peer
// connection and WebSocket and schedules checkStream.
QString quoted(bool value)
{
    // Turns a flag into the word true or false in double quotes, for the log lines below.
    return value ? QStringLiteral("\"true\"") : QStringLiteral("\"false\"");
}

} // namespace

void WebRtcDriver::webSocketDidReceive(const SignallingSocketEvent& event, const QWebSocket* client)
{
    // Events are dropped when no WebSocket is current or when they come from a client other than
    // _webSocketQ, such as one already torn down.
    if (_currentWebSocketIdQz == 0 || !_webSocketQ || client != _webSocketQ)
        return;
    const QString prefix = QStringLiteral("WebRtcDriver: Web socket %1: ").arg(_currentWebSocketIdQz);
    using Kind = SignallingSocketEvent::Kind;
    switch (event.kind) {
    case Kind::connected:
        webSocketConnected();
        break;
    case Kind::disconnected:
        // A disconnect is only logged; restarts come from the error, cancelled and peer-closed
        // cases.
        webSocketDisconnected(event.text, event.code);
        break;
    case Kind::text:
        webSocketReceivedText(event.text);
        break;
    case Kind::binary: {
        const qsizetype count = event.data.size();
        // Binary messages are only counted; 1 gives "1 byte" and 2 gives "2 bytes".
        logInfo(prefix + QStringLiteral("Received data (%1 byte%2)").arg(count).arg(count > 1 ? QStringLiteral("s") : QString()));
        break;
    }
    // Ping and pong need no handling here.
    case Kind::pong:
    case Kind::ping:
        break;
    case Kind::error:
        logInfo(prefix + (event.error ? QStringLiteral("Error: ") + *event.error : QStringLiteral("Unknown error")));
        // Error, cancelled and peer-closed all go through webSocketAborted, which schedules a
        // restart.
        webSocketAborted();
        break;
    case Kind::viabilityChanged:
        logInfo(prefix + QStringLiteral("Viability changed to ") + quoted(event.flag));
        break;
    case Kind::reconnectSuggested:
        logInfo(prefix + QStringLiteral("Reconnect-suggested changed to ") + quoted(event.flag));
        break;
    case Kind::cancelled:
        logInfo(prefix + QStringLiteral("Cancelled"));
        webSocketAborted();
        break;
    case Kind::peerClosed:
        logInfo(prefix + QStringLiteral("Peer closed"));
        webSocketAborted();
        break;
    }
}

void WebRtcDriver::webSocketConnected()
{
    require(_currentWebSocketIdQz != 0 && _webSocketQ, "WebSocket connected without a current WebSocket");
    logSuccess(QStringLiteral("WebSocket %1: Connected").arg(_currentWebSocketIdQz));
    // With a peer connection already in place, a repeated connected event sends nothing.
    if (!hasPeerConnection()) {
        setUpPeerConnection();
        // If setting up the peer connection failed, the driver starts over instead of requesting
        // an offer it could not answer.
        if (!hasPeerConnection()) {
            scheduleWebSocketRestart();
            return;
        }
        sendRequestOffer();
    }
}

void WebRtcDriver::sendRequestOffer()
{
    require(_currentWebSocketIdQz != 0 && _webSocketQ, "offer requested without a current WebSocket");
    logInfo(QStringLiteral("WebRtcDriver: Web socket %1: Sending request offer").arg(_currentWebSocketIdQz));
    // The request is sent as a binary message, like every message this driver sends.
    _webSocketQ->sendBinaryMessage(kRequestOfferText);
}

void WebRtcDriver::webSocketReceivedText(const QString& text)
{
    require(_currentWebSocketIdQz != 0 && _webSocketQ, "text without a current WebSocket");
    const QString prefix = QStringLiteral("WebRtcDriver: Web socket %1: ").arg(_currentWebSocketIdQz);
    logInfo(prefix + QStringLiteral("Received text"));

    // The stateless encoder reports text with no UTF-8 form through hasError, and such text aborts
    // the socket.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray data = encoder.encode(text);
    if (encoder.hasError()) {
        logError(prefix + QStringLiteral("Non-UTF-8 text"));
        webSocketAborted();
        return;
    }
    // Only the command field is decoded first, from the same bytes; an unreadable command restarts
    // the WebSocket.
    const Decoded<SignalCommand> command = SignalCommand::decode(data);
    if (!command) {
        logError(prefix + QStringLiteral("Could not parse command"));
        scheduleWebSocketRestart();
        return;
    }
    logInfo(prefix + QStringLiteral("Got command \"%1\"").arg(WebRtcSignalTypes::rawValue(command.value->command)));
    // Commands other than offer are logged and otherwise ignored.
    if (command.value->command != SignalCommandType::offer)
        return;
    // The full offer is decoded again from the same bytes; a malformed offer is logged only and
    // keeps the WebSocket open.
    const Decoded<SignalOffer> offer = SignalOffer::decode(data);
    if (!offer) {
        logError(prefix + QStringLiteral("Could not parse offer"));
        return;
    }
    gotOffer(*offer.value);
}

void WebRtcDriver::gotOffer(const SignalOffer& offer)
{
    require(_currentWebSocketIdQz != 0 && _webSocketQ, "offer without a current WebSocket");
    // The id is captured so the answer is sent only if this WebSocket is still current once the
    // asynchronous chain finishes.
    const int64_t webSocketId = _currentWebSocketIdQz;
    logInfo(QStringLiteral("WebRtcDriver: Web socket %1: Got offer").arg(webSocketId));
    // The offer id is kept for sendIceCandidate, which sends nothing until it is set.
    _webSocketRemoteOfferIdQ = offer.id;
    // Decoding let only the two types through.
    const RTCSdpType type = offer.sdp.type == QLatin1String("offer") ? RTCSdpType::Offer : RTCSdpType::Answer;
    const std::weak_ptr<WebRtcDriver> weak = weak_from_this();
    setRemoteDescription(offer, RTCSessionDescription(type, offer.sdp.sdp), [weak, webSocketId](const SignalAnswer& answer) {
        const auto self = weak.lock();
        if (self && self->_currentWebSocketIdQz == webSocketId)
            self->sendAnswer(answer);
    });
}

WebRtcDriver::PeerConnectionResult WebRtcDriver::peerConnectionResultDelivery(int64_t id)
{
    // Built on the main thread; called on the signalling thread with the handling of one result.
    return [weak = weak_from_this(), gate = _answerStepGate, id](std::function<void(WebRtcDriver&)> handle) {
        auto step = [weak, id, handle = std::move(handle)] {
            const auto self = weak.lock();
            // The step runs only while the peer connection that started the call is still current
            // and present; otherwise the result is dropped.
            if (self && self->_currentPeerConnectionIdQz == id && self->_peerConnectionQ)
                handle(*self);
        };
        // When a gate is set, the step is handed to the gate on the main thread instead of being
        // run directly.
        if (gate)
            postToMain([gate, step = std::move(step)] { gate(step); });
        else
            postToMain(std::move(step));
    };
}

void WebRtcDriver::setRemoteDescription(const SignalOffer& offer, const RTCSessionDescription& description,
                                        AnswerContinuation continuation)
{
    require(_currentPeerConnectionIdQz != 0 && _peerConnectionQ, "remote description without a peer connection");
    const int64_t id = _currentPeerConnectionIdQz;
    logInfo(QStringLiteral("WebRtcDriver: Peer connection %1: Setting remote session description").arg(id));
    // The delivery is built here on the main thread and carries this connection's id into the
    // engine's callback.
    _peerConnectionQ->setRemoteDescription(description, [deliver = peerConnectionResultDelivery(id), id, offer, continuation](
                                                            const std::optional<RTCError>& error) {
        deliver([id, offer, continuation, error](WebRtcDriver& driver) {
            // Any failure in the chain tears down and restarts rather than leaving a
            // half-negotiated connection.
            if (error) {
                logError(QStringLiteral("WebRtcDriver: Peer connection %1: Could not set remote session description: ").arg(id)
                         + error->description);
                driver.scheduleWebSocketRestart();
                return;
            }
            driver.makeAnswer(offer, continuation);
        });
    });
}

void WebRtcDriver::makeAnswer(const SignalOffer& offer, AnswerContinuation continuation)
{
    require(_currentPeerConnectionIdQz != 0 && _peerConnectionQ, "answer without a peer connection");
    const int64_t id = _currentPeerConnectionIdQz;
    logInfo(QStringLiteral("WebRtcDriver: Peer connection %1: Making answer").arg(id));
    RTCMediaConstraints constraints;
    // The answer asks to receive both video and audio.
    constraints.mandatory.insert(kRTCMediaConstraintsOfferToReceiveVideo, kRTCMediaConstraintsValueTrue);
    constraints.mandatory.insert(kRTCMediaConstraintsOfferToReceiveAudio, kRTCMediaConstraintsValueTrue);
    _peerConnectionQ->answerForConstraints(
        constraints, [deliver = peerConnectionResultDelivery(id), id, offer, continuation](
                         const std::optional<RTCSessionDescription>& answer, const std::optional<RTCError>& error) {
            deliver([id, offer, continuation, answer, error](WebRtcDriver& driver) {
                const QString prefix = QStringLiteral("WebRtcDriver: Peer connection %1: ").arg(id);
                if (error) {
                    logError(prefix + QStringLiteral("Could not create answer: ") + error->description);
                    driver.scheduleWebSocketRestart();
                    return;
                }
                // A result with neither an error nor an answer is treated as a failure too.
                if (!answer) {
                    logError(prefix + QStringLiteral("Missing answer session description"));
                    driver.scheduleWebSocketRestart();
                    return;
                }
                // The answer's SDP is passed through rewriteOpusForStereo first, so the rewritten
                // text is what is set locally and later sent to the remote side.
                driver.setLocalDescription(offer, RTCSessionDescription(answer->type, rewriteOpusForStereo(answer->sdp)), continuation);
            });
        });
}

void WebRtcDriver::setLocalDescription(const SignalOffer& offer, const RTCSessionDescription& description,
                                       AnswerContinuation continuation)
{
    require(_currentPeerConnectionIdQz != 0 && _peerConnectionQ, "local description without a peer connection");
    const int64_t id = _currentPeerConnectionIdQz;
    logInfo(QStringLiteral("WebRtcDriver: Peer connection %1: Setting local session description").arg(id));
    _peerConnectionQ->setLocalDescription(description, [deliver = peerConnectionResultDelivery(id), id, offer, description,
                                                         continuation](const std::optional<RTCError>& error) {
        deliver([id, offer, description, continuation, error](WebRtcDriver& driver) {
            const QString prefix = QStringLiteral("WebRtcDriver: Peer connection %1: ").arg(id);
            if (error) {
                logError(prefix + QStringLiteral("Could not set local session description: ") + error->description);
                driver.scheduleWebSocketRestart();
                return;
            }
            logInfo(prefix + QStringLiteral("Local session description set successfully"));
            driver.handleAnswerLocalDescription(offer, description, continuation);
        });
    });
}

void WebRtcDriver::handleAnswerLocalDescription(const SignalOffer& offer, const RTCSessionDescription& description,
                                                AnswerContinuation continuation)
{
    require(_currentPeerConnectionIdQz != 0 && _peerConnectionQ, "answer hand-over without a peer connection");
    const QString prefix = QStringLiteral("WebRtcDriver: Peer connection %1: ").arg(_currentPeerConnectionIdQz);
    logInfo(prefix + QStringLiteral("Handling answer local session description"));
    // Only entries with candidate text are collected, and they are added once the loop is done.
    std::vector<RTCIceCandidate> candidates;
    for (const Candidate& candidate : offer.candidates) {
        if (!candidate.candidate) {
            logInfo(prefix + QStringLiteral("Skipping an offered ICE candidate without candidate text"));
            continue;
        }
        // The offer's media-section id is not passed on: the index names the section.
        candidates.emplace_back(*candidate.candidate, candidate.sdpMLineIndex, std::nullopt);
    }
    // Offered candidates are added only after the local description was set successfully.
    for (const RTCIceCandidate& candidate : candidates)
        addIceCandidate(candidate);
    SignalAnswer answer;
    // The answer echoes the offer's id, so the remote side can pair the two.
    answer.id = offer.id;
    answer.sdp = SDP{description.sdp, QStringLiteral("answer")};
    // The continuation comes from gotOffer and sends the answer only if that WebSocket is still
    // current.
    continuation(answer);
}

void WebRtcDriver::addIceCandidate(const RTCIceCandidate& candidate)
{
    require(_currentPeerConnectionIdQz != 0 && _peerConnectionQ, "ICE candidate without a peer connection");
    const int64_t id = _currentPeerConnectionIdQz;
    logInfo(QStringLiteral("WebRtcDriver: Peer connection %1: Adding ICE candidate").arg(id));
    // A failed candidate is only logged and does not restart; the result is dropped if the peer
    // connection has changed meanwhile.
    _peerConnectionQ->addIceCandidate(candidate, [deliver = peerConnectionResultDelivery(id), id](const std::optional<RTCError>& error) {
        deliver([id, error](WebRtcDriver&) {
            const QString prefix = QStringLiteral("WebRtcDriver: Peer connection %1: ").arg(id);
            if (error)
                logError(prefix + QStringLiteral("Could not add ICE candidate: ") + error->description);
            else
                logInfo(prefix + QStringLiteral("Successfully added ICE candidate"));
        });
    });
}

void WebRtcDriver::sendAnswer(const SignalAnswer& answer)
{
    require(_currentWebSocketIdQz != 0 && _webSocketQ, "answer without a current WebSocket");
    logInfo(QStringLiteral("WebRtcDriver: Web socket %1: Sending answer").arg(_currentWebSocketIdQz));
    // The answer goes out as JSON in a binary message.
    _webSocketQ->sendBinaryMessage(answer.toJson());
}

void WebRtcDriver::handleGeneratedIceCandidate(const RTCIceCandidate& candidate)
{
    logInfo(QStringLiteral("WebRtcDriver: Peer connection %1: Generated ICE candidate").arg(_currentPeerConnectionIdQz));
    // Rooms that force TCP send only relayed candidates; a line without a type word is not one.
    if (_connectResponseQ && _connectResponseQ->force_tcp && !isRelayCandidate(candidate.sdp))
        return;
    sendIceCandidate(candidate);
}

void WebRtcDriver::sendIceCandidate(const RTCIceCandidate& candidate)
{
    if (_currentWebSocketIdQz == 0 || !_webSocketQ || !_webSocketRemoteOfferIdQ) {
        // Candidates come only after an answer to an offer of the current WebSocket.
        logWarning(QStringLiteral("WebRtcDriver: Peer connection %1: ICE candidate without an offer, not sent").arg(_currentPeerConnectionIdQz));
        return;
    }
    logInfo(QStringLiteral("WebRtcDriver: Web socket %1: Sending ICE candidate").arg(_currentWebSocketIdQz));
    SignalCandidate message;
    // The candidate is tagged with the id of the offer it answers.
    message.id = *_webSocketRemoteOfferIdQ;
    Candidate entry;
    entry.sdpMLineIndex = candidate.sdpMLineIndex;
    entry.sdpMid = candidate.sdpMid;
    entry.candidate = candidate.sdp;
    // Each message carries exactly one candidate.
    message.candidates.push_back(entry);
    _webSocketQ->sendBinaryMessage(message.toJson());
}

void WebRtcDriver::webSocketDisconnected(const QString& reason, int code)
{
    require(_currentWebSocketIdQz != 0 && _webSocketQ, "disconnect without a current WebSocket");
    // Only logs; the current WebSocket stays in place until an abort or restart.
    logWarning(QStringLiteral("WebSocket %1: Disconnected (code %2): ").arg(_currentWebSocketIdQz).arg(code) + reason);
}

void WebRtcDriver::webSocketAborted()
{
    require(_currentWebSocketIdQz != 0 && _webSocketQ, "abort without a current WebSocket");
    logError(QStringLiteral("WebSocket %1: Aborted \u2014 scheduling restart").arg(_currentWebSocketIdQz));
    scheduleWebSocketRestart();
}

void WebRtcDriver::tearDownWebSocket()
{
    require(_currentWebSocketIdQz != 0 && _webSocketQ, "WebSocket tear-down without one");
    logInfo(QStringLiteral("WebRtcDriver: Tearing down web socket %1").arg(_currentWebSocketIdQz));
    // State is cleared before the socket is closed, so nothing refers to a current WebSocket from
    // here on.
    _webSocketRemoteOfferIdQ.reset();
    QWebSocket* socket = std::exchange(_webSocketQ, nullptr);
    _currentWebSocketIdQz = 0;
    // Clearing the flag means a restart scheduled while this socket existed is forgotten.
    _pendingWebSocketRestart = false;
    // No event of the old client reaches the driver any more.
    socket->disconnect(this);
    // Signals were disconnected first, so the close triggered here does not come back as an event.
    socket->close(QWebSocketProtocol::CloseCodeNormal);
    socket->deleteLater();
}

void WebRtcDriver::scheduleWebSocketRestart()
{
    // The peer connection is torn down before its WebSocket; each tear-down runs only if there is
    // one, so with neither in place this call only schedules.
    if (hasPeerConnection())
        tearDownPeerConnection();
    if (hasWebSocket())
        tearDownWebSocket();
    logInfo(QStringLiteral("WebRtcDriver: Scheduling web socket restart"));
    // The restart passes through checkStream after the delay, rather than reconnecting the
    // WebSocket directly.
    scheduleRestart(&WebRtcDriver::_pendingWebSocketRestart, kWebSocketRestartDelay, &WebRtcDriver::checkStream);
}
