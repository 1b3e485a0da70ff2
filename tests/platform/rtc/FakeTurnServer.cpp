#include "FakeTurnServer.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QtEndian>

namespace {

constexpr quint16 kAllocateRequest = 0x0003;
constexpr quint16 kAllocateError = 0x0113;
constexpr quint16 kUserNameAttribute = 0x0006;
constexpr quint16 kIntegrityAttribute = 0x0008;
constexpr quint16 kErrorCodeAttribute = 0x0009;
constexpr quint16 kRealmAttribute = 0x0014;
constexpr quint16 kNonceAttribute = 0x0015;
constexpr int kHeaderSize = 20;

void appendAttribute(QByteArray& message, quint16 type, const QByteArray& value)
{
    char header[4];
    qToBigEndian(type, header);
    qToBigEndian(quint16(value.size()), header + 2);
    message.append(header, 4);
    message.append(value);
    while (message.size() % 4)
        message.append('\0');
}

} // namespace

FakeTurnServer::FakeTurnServer(QString expectedPassword)
    : expectedPassword_(std::move(expectedPassword))
{
    connect(&socket_, &QUdpSocket::readyRead, this, &FakeTurnServer::readPending);
}

bool FakeTurnServer::listen()
{
    return socket_.bind(QHostAddress::LocalHost, 0);
}

void FakeTurnServer::readPending()
{
    while (socket_.hasPendingDatagrams()) {
        QByteArray datagram(int(socket_.pendingDatagramSize()), '\0');
        QHostAddress from;
        quint16 port = 0;
        socket_.readDatagram(datagram.data(), datagram.size(), &from, &port);
        handle(datagram, from, port);
    }
}

QByteArray FakeTurnServer::errorResponse(const QByteArray& request, int code, const QByteArray& reason, bool withRealm) const
{
    QByteArray response(kHeaderSize, '\0');
    qToBigEndian(kAllocateError, response.data());
    response.replace(4, 16, request.mid(4, 16)); // magic cookie and transaction id
    QByteArray error(4, '\0');
    error[2] = char(code / 100);
    error[3] = char(code % 100);
    appendAttribute(response, kErrorCodeAttribute, error + reason);
    if (withRealm) {
        appendAttribute(response, kRealmAttribute, kRealm);
        appendAttribute(response, kNonceAttribute, kNonce);
    }
    qToBigEndian(quint16(response.size() - kHeaderSize), response.data() + 2);
    return response;
}

void FakeTurnServer::handle(const QByteArray& message, const QHostAddress& from, quint16 port)
{
    if (message.size() < kHeaderSize || qFromBigEndian<quint16>(message.constData()) != kAllocateRequest)
        return;
    ++allocateRequests_;
    QByteArray userName;
    int integrityOffset = -1;
    QByteArray integrity;
    for (int offset = kHeaderSize; offset + 4 <= message.size();) {
        const quint16 type = qFromBigEndian<quint16>(message.constData() + offset);
        const quint16 length = qFromBigEndian<quint16>(message.constData() + offset + 2);
        const QByteArray value = message.mid(offset + 4, length);
        if (type == kUserNameAttribute)
            userName = value;
        if (type == kIntegrityAttribute) {
            integrityOffset = offset;
            integrity = value;
        }
        offset += 4 + ((length + 3) & ~3);
    }
    if (userName.isEmpty() || integrityOffset < 0) {
        socket_.writeDatagram(errorResponse(message, 401, "Unauthorized", true), from, port);
        return;
    }
    lastUserName_ = QString::fromUtf8(userName);
    // The integrity covers the message up to the attribute, with the length counting through it.
    QByteArray covered = message.left(integrityOffset);
    qToBigEndian(quint16(integrityOffset - kHeaderSize + 24), covered.data() + 2);
    const QByteArray key = QCryptographicHash::hash(userName + ':' + kRealm + ':' + expectedPassword_.toUtf8(), QCryptographicHash::Md5);
    if (QMessageAuthenticationCode::hash(covered, key, QCryptographicHash::Sha1) == integrity)
        integrityMatched_ = true;
    socket_.writeDatagram(errorResponse(message, 403, "Forbidden", false), from, port);
}
