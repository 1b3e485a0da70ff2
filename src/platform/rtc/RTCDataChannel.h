#pragma once

#include <QString>

// A data channel that the remote side opened. The engine only reports it; it is not used.
class RTCDataChannel {
public:
    RTCDataChannel(QString label, int channelId) : label_(std::move(label)), channelId_(channelId) {}
    QString label() const { return label_; }
    int channelId() const { return channelId_; }
    QString description() const
    {
        return QStringLiteral("RTCDataChannel(label: %1, id: %2)").arg(label_).arg(channelId_);
    }

private:
    const QString label_;
    const int channelId_;
};
