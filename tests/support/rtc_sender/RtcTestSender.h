#pragma once

#include "RtcSenderOptions.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

class QWebSocket;
class QWebSocketServer;
class RtcSenderPipeline;

// A local WebRTC test stream behind the WebSocket signalling of the media server:
//   client -> {"command":"request_offer"}                    (binary or text)
//   server -> {"command":"offer","id","peer_id","code","sdp":{"type","sdp"},"candidates":[...]} (text)
//   client -> {"command":"answer","id","sdp":{"type":"answer","sdp"}}  (binary)
//   client -> {"command":"candidate","id","candidates":[{"candidate","sdpMLineIndex","sdpMid"}]} (binary)
// Each request_offer starts a new sending peer for that client (replacing its previous one), or,
// with setRenegotiateOnRequest(true), offers again from the client's current peer.
// Everything runs on the thread that made the object.
class RtcTestSender : public QObject {
    Q_OBJECT
public:
    explicit RtcTestSender(RtcSenderOptions options, QObject* parent = nullptr);
    ~RtcTestSender() override;

    // Listens on address:port (port 0: chosen by the system). False with errorString() on failure.
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    QUrl url() const;
    QString errorString() const { return errorString_; }

    // What the clients sent, for inspection.
    int offersSent() const { return offersSent_; }
    QStringList answers() const { return answers_; }
    QStringList remoteCandidates() const { return remoteCandidates_; }
    // Connection state of the newest sending peer ("new", "connecting", "connected", ...).
    QString connectionState() const;
    // Ends every client connection and sending peer.
    void closeAll();
    // Ends every sending peer and drops the client connections without a close frame, as a
    // failing server does.
    void abortAll();
    // A request_offer from a client that has a sending peer is answered by that same peer.
    void setRenegotiateOnRequest(bool renegotiate) { renegotiateOnRequest_ = renegotiate; }
    // Stops listening (the port can be listened on again); connected clients stay.
    void stopListening();

Q_SIGNALS:
    void offerSent(int offerId);
    void answerReceived(const QString& sdp);
    void connectionStateChanged(const QString& state);
    void failed(const QString& reason);

private:
    struct Client {
        QWebSocket* socket = nullptr;
        RtcSenderPipeline* pipeline = nullptr;
        int offerId = 0;
    };

    void acceptConnection();
    void handleMessage(QWebSocket* socket, const QByteArray& message);
    void startOffer(Client& client);
    Client* clientFor(QWebSocket* socket);
    void dropClient(QWebSocket* socket);

    const RtcSenderOptions options_;
    QWebSocketServer* server_ = nullptr;
    std::vector<Client> clients_;
    bool renegotiateOnRequest_ = false;
    int nextOfferId_ = 1;
    int offersSent_ = 0;
    QStringList answers_;
    QStringList remoteCandidates_;
    QString errorString_;
    QString connectionState_;
};
