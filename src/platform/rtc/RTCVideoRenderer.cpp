/*
 * Keeps the list of tracks this renderer is on, so it can detach itself from every one still
 * alive.
 */
#include "platform/rtc/RTCVideoRenderer.h"

#include "platform/rtc/RTCVideoTrack.h"

#include <algorithm>

RTCVideoRenderer::~RTCVideoRenderer()
{
    detachFromAllTracks();
}

void RTCVideoRenderer::detachFromAllTracks()
{
    std::vector<std::weak_ptr<RTCVideoTrack>> tracks;
    {
        std::lock_guard lock(tracksMutex_);
        // The list is swapped out under the lock and the tracks are called after it is released,
        // because removeRenderer calls back into noteDetached, which takes this same non-recursive
        // mutex.
        tracks.swap(tracks_);
    }
    for (const auto& weakTrack : tracks) {
        if (auto track = weakTrack.lock())
            track->removeRenderer(this);
    }
}

void RTCVideoRenderer::noteAttached(const std::shared_ptr<RTCVideoTrack>& track)
{
    std::lock_guard lock(tracksMutex_);
    tracks_.push_back(track);
}

void RTCVideoRenderer::noteDetached(const RTCVideoTrack* track)
{
    std::lock_guard lock(tracksMutex_);
    tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(),
                                 [track](const std::weak_ptr<RTCVideoTrack>& weak) {
                                     auto strong = weak.lock();
                                     // Also prunes expired tracks, including a track that is in
                                     // its own destructor.
                                     return !strong || strong.get() == track;
                                 }),
                  tracks_.end());
}
