#pragma once

#include "diagnostics/MonotonicClock.h"
#include "platform/rtc/RTCVideoRenderer.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class RTCVideoFrameBuffer;
class RTCVideoTrack;

// Watches the received picture for blackness. Added as a renderer to the video track, it samples
// the luma of at most one frame every five seconds on the render thread, and decides on the main
// thread: black, confirmed black after three checks in a row, recovered, and a heartbeat line once
// a minute while the picture is fine. Findings go to the session log only.
class VideoHealthMonitor final : public QObject, public RTCVideoRenderer {
public:
    static constexpr std::chrono::seconds kCheckInterval{5};
    static constexpr double kBlackThreshold = 5.0;
    static constexpr int64_t kConfirmAfterChecks = 3;
    static constexpr int64_t kHeartbeatEveryN = 12;

    // Mean luma (0 to 255) of all sampled pixels and of the brightest of the nine patches; both
    // -1 when nothing could be sampled.
    struct LumaMeasurement {
        double average = -1;
        double brightest = -1;
        bool isValid() const { return average >= 0; }
    };

    // clock is read on the render thread.
    explicit VideoHealthMonitor(MonotonicClock clock = steadyMonotonicClock());
    ~VideoHealthMonitor() override;

    // Main thread. Attaches to track (held weakly) after stopping; the first frame is sampled at once.
    void start(const std::shared_ptr<RTCVideoTrack>& track);
    // Main thread. Detaches from the track, waiting for a frame being sampled; without a live
    // track it writes nothing. Samples taken before the latest start are never evaluated.
    void stop();

    // Render thread.
    void setSize(int width, int height) override;
    void renderFrame(const RTCVideoFrame& frame) override;

    // Samples nine patches (at most 50 by 50 pixels, centred at the sixths of width and height)
    // of the luma plane; 10-bit samples are taken at their upper 8 bits. Any thread.
    static LumaMeasurement measureLuma(const RTCVideoFrameBuffer& buffer);

    // Main thread.
    int64_t consecutiveBlackChecks() const { return consecutiveBlackChecks_; }
    bool isCurrentlyBlack() const { return isCurrentlyBlack_; }

private:
    void evaluateBrightness(double average, double brightest);

    static constexpr int64_t kNeverChecked = INT64_MIN;

    const MonotonicClock clock_;
    // Main thread.
    std::weak_ptr<RTCVideoTrack> videoTrack_;
    int64_t consecutiveBlackChecks_ = 0;
    bool isCurrentlyBlack_ = false;
    int64_t heartbeatCounter_ = 0;

    // Written by start() on the main thread, read and advanced on the render thread.
    std::atomic<int64_t> lastCheckNs_{kNeverChecked};
    std::atomic<uint64_t> generation_{0};
};
