/*
 * Keeps a video track's renderers and hands each frame to them under one recursive mutex, so a
 * removal waits for any delivery in progress. Every add and remove is mirrored into the renderer's
 * own track list.
 */
#include "platform/rtc/RTCVideoTrack.h"

#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoRenderer.h"

#include <algorithm>

std::shared_ptr<RTCVideoTrack> RTCVideoTrack::create(const QString& trackId)
{
    // Tracks live in a shared_ptr because addRenderer passes shared_from_this() to the renderer.
    return std::shared_ptr<RTCVideoTrack>(new RTCVideoTrack(trackId));
}

RTCVideoTrack::RTCVideoTrack(const QString& trackId)
    : RTCMediaStreamTrack(kRTCMediaStreamTrackKindVideo, trackId)
{
}

RTCVideoTrack::~RTCVideoTrack()
{
    std::lock_guard lock(deliveryMutex_);
    // No owner remains at this point, so the renderer's weak pointer to this track has already
    // expired, and noteDetached drops it for that reason.
    for (const Entry& entry : renderers_)
        entry.renderer->noteDetached(this);
}

void RTCVideoTrack::addRenderer(RTCVideoRenderer* renderer)
{
    if (!renderer)
        return;
    {
        std::lock_guard lock(deliveryMutex_);
        const bool known = std::any_of(renderers_.begin(), renderers_.end(),
                                       [renderer](const Entry& entry) { return entry.renderer == renderer; });
        if (known)
            return;
        renderers_.push_back(Entry{renderer});
    }
    // Only a newly added renderer is told, so its track list holds this track once.
    renderer->noteAttached(shared_from_this());
}

void RTCVideoTrack::removeRenderer(RTCVideoRenderer* renderer)
{
    bool removed = false;
    {
        // Taking the lock waits for a frame being handed out on the render thread.
        std::lock_guard lock(deliveryMutex_);
        // addRenderer refuses duplicates, so removing the first match removes the renderer
        // entirely.
        const auto it = std::find_if(renderers_.begin(), renderers_.end(),
                                     [renderer](const Entry& entry) { return entry.renderer == renderer; });
        if (it != renderers_.end()) {
            renderers_.erase(it);
            removed = true;
        }
    }
    if (removed)
        renderer->noteDetached(this);
}

int RTCVideoTrack::rendererCount() const
{
    std::lock_guard lock(deliveryMutex_);
    return int(renderers_.size());
}

void RTCVideoTrack::deliverFrame(const RTCVideoFrame& frame)
{
    // A disabled track drops the frame without taking the lock.
    if (!isEnabled())
        return;
    std::lock_guard lock(deliveryMutex_);
    // A renderer may add or remove renderers from within its own calls (the lock is recursive):
    // walk a snapshot and look each one up again before calling it.
    std::vector<RTCVideoRenderer*> snapshot;
    snapshot.reserve(renderers_.size());
    for (const Entry& entry : renderers_)
        snapshot.push_back(entry.renderer);
    const auto find = [this](RTCVideoRenderer* renderer) {
        return std::find_if(renderers_.begin(), renderers_.end(),
                            [renderer](const Entry& entry) { return entry.renderer == renderer; });
    };
    for (RTCVideoRenderer* renderer : snapshot) {
        auto it = find(renderer);
        if (it == renderers_.end())
            continue;
        // lastWidth and lastHeight start at -1, so the first frame always sends setSize; a 640x480
        // stream that switches to 1280x720 sends it again.
        if (it->lastWidth != frame.width() || it->lastHeight != frame.height()) {
            it->lastWidth = frame.width();
            it->lastHeight = frame.height();
            renderer->setSize(frame.width(), frame.height());
            // setSize may have removed the renderer or changed the vector, so the renderer is
            // looked up again before renderFrame.
            if (find(renderer) == renderers_.end())
                continue;
        }
        renderer->renderFrame(frame);
    }
}
