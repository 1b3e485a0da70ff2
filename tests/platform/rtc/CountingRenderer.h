#pragma once

#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoRenderer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// A renderer that counts what it is given and keeps the newest frame.
class CountingRenderer final : public RTCVideoRenderer {
public:
    ~CountingRenderer() override { detachFromAllTracks(); }

    void setSize(int width, int height) override
    {
        width_ = width;
        height_ = height;
        ++sizeCalls_;
    }

    void renderFrame(const RTCVideoFrame& frame) override
    {
        // A renderer that is busy for a moment, as a real one is.
        inFrame_ = true;
        {
            std::lock_guard lock(mutex_);
            last_ = std::make_shared<RTCVideoFrame>(frame);
        }
        ++frames_;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        inFrame_ = false;
    }

    int frames() const { return frames_; }
    int sizeCalls() const { return sizeCalls_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool inFrame() const { return inFrame_; }
    std::shared_ptr<RTCVideoFrame> lastFrame() const
    {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    std::atomic<int> frames_{0};
    std::atomic<int> sizeCalls_{0};
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    std::atomic<bool> inFrame_{false};
    mutable std::mutex mutex_;
    std::shared_ptr<RTCVideoFrame> last_;
};
