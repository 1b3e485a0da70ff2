#pragma once

#include <memory>
#include <mutex>
#include <vector>

class RTCVideoFrame;
class RTCVideoTrack;

// Receives the decoded frames of the video tracks it is added to, on the engine's render thread
// (one thread per track; a renderer on two tracks is called from two threads). setSize comes
// before the first frame and whenever the picture size changes.
//
// Lifetime: a track holds its renderers by plain pointer. RTCVideoTrack::removeRenderer waits for
// a renderFrame in progress, so after it returns the renderer is not called again. The base
// destructor removes the renderer from every track still holding it, but by then the derived part
// is gone: a derived class whose tracks may still deliver frames calls detachFromAllTracks() first
// thing in its own destructor.
class RTCVideoRenderer {
public:
    RTCVideoRenderer() = default;
    virtual ~RTCVideoRenderer();
    RTCVideoRenderer(const RTCVideoRenderer&) = delete;
    RTCVideoRenderer& operator=(const RTCVideoRenderer&) = delete;

    virtual void setSize(int width, int height) = 0;
    // The frame may be copied and kept; its buffer is reference-counted and read-only.
    virtual void renderFrame(const RTCVideoFrame& frame) = 0;

protected:
    // Removes this renderer from every track it was added to; after return no callback runs.
    void detachFromAllTracks();

private:
    friend class RTCVideoTrack;
    void noteAttached(const std::shared_ptr<RTCVideoTrack>& track);
    void noteDetached(const RTCVideoTrack* track);

    // Guarded by tracksMutex_.
    std::mutex tracksMutex_;
    std::vector<std::weak_ptr<RTCVideoTrack>> tracks_;
};
