#pragma once

#include <QString>

#include <atomic>

inline const QString kRTCMediaStreamTrackKindAudio = QStringLiteral("audio");
inline const QString kRTCMediaStreamTrackKindVideo = QStringLiteral("video");

// A received track. Enabling and disabling is thread-safe and takes effect with the next frame or
// audio block: a disabled video track hands no frames to its renderers, a disabled audio track
// adds silence to the playout mix.
class RTCMediaStreamTrack {
public:
    virtual ~RTCMediaStreamTrack() = default;
    RTCMediaStreamTrack(const RTCMediaStreamTrack&) = delete;
    RTCMediaStreamTrack& operator=(const RTCMediaStreamTrack&) = delete;

    QString kind() const { return kind_; }
    QString trackId() const { return trackId_; }
    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setIsEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

protected:
    RTCMediaStreamTrack(QString kind, QString trackId) : kind_(std::move(kind)), trackId_(std::move(trackId)) {}

private:
    const QString kind_;
    const QString trackId_;
    std::atomic<bool> enabled_{true};
};
