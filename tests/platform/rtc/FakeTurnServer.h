#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUdpSocket>

// Just enough of a TURN server on 127.0.0.1 (UDP) to check a client's long-term credentials: an
// Allocate without credentials gets 401 with realm and nonce; an Allocate with them is checked
// (user name, and MESSAGE-INTEGRITY against the expected password) and refused with 403.
class FakeTurnServer : public QObject {
    Q_OBJECT
public:
    static inline const QByteArray kRealm = QByteArrayLiteral("tavrix.test");
    static inline const QByteArray kNonce = QByteArrayLiteral("4f3e2d1c0b0a0908");

    explicit FakeTurnServer(QString expectedPassword);
    bool listen();
    quint16 port() const { return socket_.localPort(); }

    int allocateRequests() const { return allocateRequests_; }
    QString lastUserName() const { return lastUserName_; }
    // An authenticated Allocate came whose integrity matched the expected password.
    bool integrityMatched() const { return integrityMatched_; }

private:
    void readPending();
    void handle(const QByteArray& message, const QHostAddress& from, quint16 port);
    QByteArray errorResponse(const QByteArray& request, int code, const QByteArray& reason, bool withRealm) const;

    const QString expectedPassword_;
    QUdpSocket socket_;
    int allocateRequests_ = 0;
    QString lastUserName_;
    bool integrityMatched_ = false;
};
