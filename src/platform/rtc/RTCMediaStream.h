#pragma once

#include "platform/rtc/RTCAudioTrack.h"
#include "platform/rtc/RTCVideoTrack.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

// A received media stream: the tracks that the remote description groups under one stream id
// (a=msid). Built by the engine when the remote description is set; its tracks are complete when
// the added-stream callback runs. The track lists are thread-safe.
class RTCMediaStream {
public:
    explicit RTCMediaStream(QString streamId) : streamId_(std::move(streamId)) {}

    QString streamId() const { return streamId_; }
    std::vector<std::shared_ptr<RTCVideoTrack>> videoTracks() const;
    std::vector<std::shared_ptr<RTCAudioTrack>> audioTracks() const;

    void addVideoTrack(std::shared_ptr<RTCVideoTrack> track);
    void addAudioTrack(std::shared_ptr<RTCAudioTrack> track);
    void removeVideoTrack(const std::shared_ptr<RTCVideoTrack>& track);
    void removeAudioTrack(const std::shared_ptr<RTCAudioTrack>& track);

private:
    const QString streamId_;
    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RTCVideoTrack>> videoTracks_;
    std::vector<std::shared_ptr<RTCAudioTrack>> audioTracks_;
};
