#pragma once

// Connects the received video track to the DeckLink output: measures arrival intervals, logs
// stutters and interval statistics, recognises 10-bit frames and their colour, reports size,
// depth, colour and pixel format to the output manager, and while an output runs hands each frame
// on (P010 as it is to a 10-bit output, everything else as I420 planes).
//
// Threads: attach and detach on the main thread; renderFrame on the engine's render thread. The
// per-frame counters sit under countersMutex_, which is never held across a manager call.

#include "decklink/DeckLinkColor.h"
#include "diagnostics/MonotonicClock.h"
#include "platform/rtc/RTCVideoRenderer.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class DeckLinkOutputManager;
class RTCPixelBuffer;
class RTCVideoTrack;

class DeckLinkRenderer final : public RTCVideoRenderer {
public:
    // clock: arrival times (tests drive it by hand); null uses the steady clock.
    explicit DeckLinkRenderer(std::shared_ptr<DeckLinkOutputManager> manager = nullptr, MonotonicClock clock = {});
    ~DeckLinkRenderer() override;

    // Main thread. Attaching to the track already held changes nothing.
    void attach(const std::shared_ptr<RTCVideoTrack>& track);
    void detach();
    bool isAttached() const { return isAttached_; }

    // RTCVideoRenderer, render thread.
    void setSize(int width, int height) override;
    void renderFrame(const RTCVideoFrame& frame) override;

    static std::pair<DeckLinkColorPrimaries, DeckLinkTransferFunction> colorInfo(const RTCPixelBuffer& pixelBuffer);
    // "NV12", "NV12f", "P010", "P010f", "I420", else the four characters of the code.
    static QString pixelFormatName(uint32_t pixelFormat);

    const std::shared_ptr<DeckLinkOutputManager>& manager() const { return manager_; }

private:
    void log(const QString& text) const;

    const std::shared_ptr<DeckLinkOutputManager> manager_;
    const MonotonicClock clock_;

    // Main thread only.
    std::weak_ptr<RTCVideoTrack> videoTrack_;
    bool isAttached_ = false;

    // Guarded by countersMutex_.
    std::mutex countersMutex_;
    uint64_t frameCount_ = 0;
    int64_t lastRenderNs_ = 0; // arrival of the previous frame; 0 before the first
    uint64_t stutterCount_ = 0;
    double maxGapMs_ = 0;
    std::vector<double> recentIntervals_;
    uint64_t diagInterval_ = 300;
    bool logged10BitDetection_ = false;
};
