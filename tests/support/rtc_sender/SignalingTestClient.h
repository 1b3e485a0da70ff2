#pragma once

#include "platform/rtc/RTCIceCandidate.h"
#include "platform/rtc/RTCPeerConnectionDelegate.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>

#include <atomic>
#include <memory>
#include <vector>

class RTCPeerConnection;
class RTCPeerConnectionFactory;
class RTCMediaStream;
struct RTCConfiguration;

// The viewer side of the signalling, as the session drives it: asks for an offer, answers it with
// the Opus line rewritten for stereo at 510 kbit/s, adds the offer's candidates and sends its own.
// Engine events are recorded on the main thread.
class SignalingTestClient : public QObject, public RTCPeerConnectionDelegate {
    Q_OBJECT
public:
    static const QString kOpusLine;
    static const QString kOpusStereoLine;

    SignalingTestClient(RTCPeerConnectionFactory& factory, const RTCConfiguration& configuration);
    ~SignalingTestClient() override;

    void connectTo(const QUrl& url);
    // Asks for a new offer on the open WebSocket, as a rejoin does; it is answered as the first.
    void requestOffer();
    std::shared_ptr<RTCPeerConnection> peerConnection() const { return peerConnection_; }

    // Recorded on the main thread.
    QString createdAnswer;  // as the engine made it
    QString sentAnswer;     // after the rewrite
    QStringList errors;
    QStringList iceStates;
    QStringList connectionStates;
    QStringList signalingStates;
    std::vector<RTCIceCandidate> generatedCandidates;
    std::vector<std::shared_ptr<RTCMediaStream>> addedStreams;
    std::vector<std::shared_ptr<RTCMediaStream>> removedStreams;
    int addedStreamAudioTracks = -1; // audio tracks of the first stream, counted on the signalling thread
    bool answerSent = false;
    int answersSent = 0;
    // Delegate calls as they happen on the signalling thread.
    std::atomic<int> delegateCalls{0};
    std::atomic<int> negotiationRequests{0};

    void peerConnectionDidChangeSignalingState(const std::shared_ptr<RTCPeerConnection>&, RTCSignalingState state) override;
    void peerConnectionDidAddStream(const std::shared_ptr<RTCPeerConnection>&, const std::shared_ptr<RTCMediaStream>& stream) override;
    void peerConnectionDidRemoveStream(const std::shared_ptr<RTCPeerConnection>&, const std::shared_ptr<RTCMediaStream>& stream) override;
    void peerConnectionDidChangeIceConnectionState(const std::shared_ptr<RTCPeerConnection>&, RTCIceConnectionState state) override;
    void peerConnectionDidChangeConnectionState(const std::shared_ptr<RTCPeerConnection>&, RTCPeerConnectionState state) override;
    void peerConnectionDidGenerateIceCandidate(const std::shared_ptr<RTCPeerConnection>&, const RTCIceCandidate& candidate) override;
    void peerConnectionShouldNegotiate(const std::shared_ptr<RTCPeerConnection>&) override { ++negotiationRequests; }

private:
    void handleText(const QString& text);
    void sendJson(const QJsonObject& object);
    void onMain(std::function<void()> fn);

    std::shared_ptr<RTCPeerConnection> peerConnection_;
    QWebSocket socket_;
    int offerId_ = 0;
};
