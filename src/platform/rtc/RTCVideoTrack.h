#pragma once

#include "platform/rtc/RTCMediaStreamTrack.h"

#include <memory>
#include <mutex>
#include <vector>

class RTCVideoFrame;
class RTCVideoRenderer;

// A received video track. Decoded frames are handed to every renderer on the engine's render
// thread, in order, while the track is enabled.
class RTCVideoTrack : public RTCMediaStreamTrack, public std::enable_shared_from_this<RTCVideoTrack> {
public:
    static std::shared_ptr<RTCVideoTrack> create(const QString& trackId);
    ~RTCVideoTrack() override;

    // Adds renderer (no effect when it is added already). Any thread.
    void addRenderer(RTCVideoRenderer* renderer);
    // Removes renderer and waits for a frame being handed to it; afterwards it is not called again.
    // Any thread, also from within the renderer's own renderFrame.
    void removeRenderer(RTCVideoRenderer* renderer);
    int rendererCount() const;

    // Hands one frame to every renderer (setSize first when the size changed for that renderer).
    // Called by the engine on the render thread; tests and local sources may call it too.
    void deliverFrame(const RTCVideoFrame& frame);

private:
    explicit RTCVideoTrack(const QString& trackId);

    struct Entry {
        RTCVideoRenderer* renderer = nullptr;
        int lastWidth = -1;
        int lastHeight = -1;
    };
    // Held while frames are handed out and while renderers are added or removed.
    mutable std::recursive_mutex deliveryMutex_;
    std::vector<Entry> renderers_;
};
