#pragma once

#include "platform/rtc/RTCMediaStreamTrack.h"

#include <QString>

#include <memory>

// Where a received audio track comes from; description() is readable text for logs.
class RTCAudioSource {
public:
    explicit RTCAudioSource(QString description) : description_(std::move(description)) {}
    QString description() const { return description_; }

private:
    const QString description_;
};

// A received audio track. Its decoded sound goes into the playout mix that the factory's audio
// device pulls through getPlayoutData, while the track is enabled.
class RTCAudioTrack : public RTCMediaStreamTrack {
public:
    static std::shared_ptr<RTCAudioTrack> create(const QString& trackId, std::shared_ptr<RTCAudioSource> source);
    std::shared_ptr<RTCAudioSource> source() const { return source_; }

private:
    RTCAudioTrack(const QString& trackId, std::shared_ptr<RTCAudioSource> source);
    const std::shared_ptr<RTCAudioSource> source_;
};
