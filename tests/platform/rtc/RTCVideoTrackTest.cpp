/*
 * Tests how RTCVideoTrack hands frames to renderers. A renderer added twice is registered once,
 * gets setSize before its first frame and on each size change, gets nothing while the track is
 * disabled, and may remove renderers during its own callback. Removal from another thread waits
 * for a renderFrame that is in progress, and renderers and tracks may be destroyed in either
 * order. RecordingRenderer counts frames, records sizes and runs an optional hook on each frame.
 */
#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoRenderer.h"
#include "platform/rtc/RTCVideoTrack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

class RecordingRenderer : public RTCVideoRenderer {
public:
    // detachFromAllTracks removes the renderer from every track it joined.
    // DestroyedRendererLeavesItsTracks relies on this.
    ~RecordingRenderer() override { detachFromAllTracks(); }
    void setSize(int width, int height) override { sizes.push_back({width, height}); }
    void renderFrame(const RTCVideoFrame& frame) override
    {
        ++frames;
        if (onFrame)
            onFrame(frame);
    }

    std::vector<std::pair<int, int>> sizes;
    // This is atomic because one test calls deliverFrame on another thread.
    std::atomic<int> frames{0};
    std::function<void(const RTCVideoFrame&)> onFrame;
};

RTCVideoFrame frameOf(int width, int height)
{
    // Timestamp 0 is used throughout, so the frames differ only in size.
    return RTCVideoFrame(RTCI420Buffer::create(width, height), 0);
}

} // namespace

TEST(RTCVideoTrackTest, SizeComesBeforeTheFirstFrameAndOnEveryChange)
{
    auto track = RTCVideoTrack::create(QStringLiteral("v"));
    RecordingRenderer renderer;
    track->addRenderer(&renderer);
    // The second add of the same renderer is ignored, so the count stays 1.
    track->addRenderer(&renderer);
    EXPECT_EQ(track->rendererCount(), 1);
    // Five frames bring three size changes: 320x240 first, then 640x360, then back to 320x240. A
    // repeated size brings no setSize call.
    for (auto [w, h] : {std::pair{320, 240}, {320, 240}, {640, 360}, {640, 360}, {320, 240}})
        track->deliverFrame(frameOf(w, h));
    EXPECT_EQ(renderer.frames, 5);
    const std::vector<std::pair<int, int>> expected{{320, 240}, {640, 360}, {320, 240}};
    EXPECT_EQ(renderer.sizes, expected);
}

TEST(RTCVideoTrackTest, DisabledTrackHandsOutNothing)
{
    auto track = RTCVideoTrack::create(QStringLiteral("v"));
    RecordingRenderer renderer;
    track->addRenderer(&renderer);
    track->setIsEnabled(false);
    track->deliverFrame(frameOf(16, 16));
    EXPECT_EQ(renderer.frames, 0);
    track->setIsEnabled(true);
    track->deliverFrame(frameOf(16, 16));
    EXPECT_EQ(renderer.frames, 1);
}

TEST(RTCVideoTrackTest, RendererMayRemoveItselfOrAnotherWhileRendering)
{
    auto track = RTCVideoTrack::create(QStringLiteral("v"));
    RecordingRenderer first;
    RecordingRenderer second;
    RecordingRenderer third;
    // The first renderer removes itself and the second while the frame is being delivered. The
    // second renderer, added later, gets no frame, but the third still gets it. On the next frame
    // only the third is left.
    first.onFrame = [&](const RTCVideoFrame&) {
        track->removeRenderer(&first);
        track->removeRenderer(&second);
    };
    track->addRenderer(&first);
    track->addRenderer(&second);
    track->addRenderer(&third);
    track->deliverFrame(frameOf(16, 16));
    EXPECT_EQ(first.frames, 1);
    EXPECT_EQ(second.frames, 0);
    EXPECT_EQ(third.frames, 1);
    track->deliverFrame(frameOf(16, 16));
    EXPECT_EQ(first.frames, 1);
    EXPECT_EQ(third.frames, 2);
}

TEST(RTCVideoTrackTest, RemoveRendererWaitsForTheFrameInProgress)
{
    auto track = RTCVideoTrack::create(QStringLiteral("v"));
    RecordingRenderer renderer;
    std::atomic<bool> inFrame{false};
    std::atomic<bool> finished{false};
    renderer.onFrame = [&](const RTCVideoFrame&) {
        inFrame = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    };
    track->addRenderer(&renderer);
    // The main thread spins until the render thread is inside onFrame. removeRenderer must then
    // block until the 50 ms sleep ends, so finished is already true when it returns.
    std::thread render([&] { track->deliverFrame(frameOf(16, 16)); });
    while (!inFrame)
        std::this_thread::yield();
    track->removeRenderer(&renderer);
    EXPECT_TRUE(finished) << "removal returned while the renderer was still running";
    render.join();
}

TEST(RTCVideoTrackTest, DestroyedRendererLeavesItsTracks)
{
    auto first = RTCVideoTrack::create(QStringLiteral("a"));
    auto second = RTCVideoTrack::create(QStringLiteral("b"));
    {
        RecordingRenderer renderer;
        first->addRenderer(&renderer);
        second->addRenderer(&renderer);
    }
    EXPECT_EQ(first->rendererCount(), 0);
    EXPECT_EQ(second->rendererCount(), 0);
    // Delivering to a track whose renderer is gone must not reach that renderer.
    first->deliverFrame(frameOf(16, 16));
}

TEST(RTCVideoTrackTest, RendererOutlivesItsTrack)
{
    RecordingRenderer renderer;
    {
        auto track = RTCVideoTrack::create(QStringLiteral("v"));
        track->addRenderer(&renderer);
    }
    // The track is destroyed first, so the renderer's destructor runs with no track left to leave.
    SUCCEED(); // the renderer's destructor finds no track to leave
}
