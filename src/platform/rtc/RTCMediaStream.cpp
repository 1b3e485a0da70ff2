/*
 * Keeps a stream's video and audio track lists under one mutex; the getters return copies, so
 * callers iterate without holding the lock while other threads add or remove tracks.
 */
#include "platform/rtc/RTCMediaStream.h"

#include <algorithm>

std::vector<std::shared_ptr<RTCVideoTrack>> RTCMediaStream::videoTracks() const
{
    std::lock_guard lock(mutex_);
    return videoTracks_;
}

std::vector<std::shared_ptr<RTCAudioTrack>> RTCMediaStream::audioTracks() const
{
    std::lock_guard lock(mutex_);
    return audioTracks_;
}

void RTCMediaStream::addVideoTrack(std::shared_ptr<RTCVideoTrack> track)
{
    std::lock_guard lock(mutex_);
    // Null tracks are dropped and duplicates are compared by pointer identity, so adding the same
    // track twice leaves one entry.
    if (track && std::find(videoTracks_.begin(), videoTracks_.end(), track) == videoTracks_.end())
        videoTracks_.push_back(std::move(track));
}

void RTCMediaStream::addAudioTrack(std::shared_ptr<RTCAudioTrack> track)
{
    std::lock_guard lock(mutex_);
    if (track && std::find(audioTracks_.begin(), audioTracks_.end(), track) == audioTracks_.end())
        audioTracks_.push_back(std::move(track));
}

void RTCMediaStream::removeVideoTrack(const std::shared_ptr<RTCVideoTrack>& track)
{
    std::lock_guard lock(mutex_);
    // Erase-remove drops every entry equal to the pointer; removing a track that is not listed
    // does nothing.
    videoTracks_.erase(std::remove(videoTracks_.begin(), videoTracks_.end(), track), videoTracks_.end());
}

void RTCMediaStream::removeAudioTrack(const std::shared_ptr<RTCAudioTrack>& track)
{
    std::lock_guard lock(mutex_);
    audioTracks_.erase(std::remove(audioTracks_.begin(), audioTracks_.end(), track), audioTracks_.end());
}
