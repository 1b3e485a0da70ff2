/*
 * Tests VideoHealthMonitor, which watches a video track for black picture. measureLuma is checked
 * directly on many buffer layouts: it reports the average luma over nine patches and the brightest
 * patch's mean, with -1 for both when nothing can be measured. The fixture attaches the monitor to
 * a real track, delivers each frame from another thread as a renderer would, then runs the Qt
 * event loop so the evaluation posted back to the main thread happens; a manual clock decides when
 * the next frame is sampled. Further tests cover logged messages over sequences of checks, the
 * five-second sampling interval, start and stop bookkeeping, and teardown while frames arrive.
 */
#include "diagnostics/VideoHealthMonitor.h"

#include "ManualClock.h"
#include "QStringExpect.h"
#include "SessionLogCapture.h"

#include "platform/rtc/RTCPixelBuffer.h"
#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoFrameBuffer.h"
#include "platform/rtc/RTCVideoTrack.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An I420 picture whose luma is luma(x, y).
std::shared_ptr<RTCI420Buffer> picture(int width, int height, const std::function<uint8_t(int x, int y)>& luma)
{
    // Only the Y plane is filled and chroma is left untouched; the expectations depend on luma
    // alone.
    auto buffer = RTCI420Buffer::create(width, height);
    uint8_t* y = buffer->mutableDataY();
    for (int row = 0; row < height; ++row) {
        // Rows are addressed through strideY rather than width, so a buffer with padded rows is
        // still filled correctly.
        for (int col = 0; col < width; ++col)
            y[row * buffer->strideY() + col] = luma(col, row);
    }
    return buffer;
}

std::shared_ptr<RTCI420Buffer> flat(int width, int height, uint8_t luma)
{
    return picture(width, height, [luma](int, int) { return luma; });
}

// A buffer of another kind that only knows how to convert itself.
class ForeignBuffer final : public RTCVideoFrameBuffer {
public:
    // A null converted buffer makes toI420 return null, as a conversion that fails.
    ForeignBuffer(int width, int height, std::shared_ptr<const RTCI420Buffer> converted)
        : width_(width), height_(height), converted_(std::move(converted)) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    std::shared_ptr<const RTCI420Buffer> toI420() const override { return converted_; }

private:
    int width_;
    int height_;
    std::shared_ptr<const RTCI420Buffer> converted_;
};

// Rows of stride bytes holding width samples of value; the padding after them is bright.
std::shared_ptr<std::vector<uint8_t>> paddedPlane(int width, int height, int stride, uint8_t value)
{
    // Every byte starts at 255, so any read past width into the row padding would raise the
    // measured luma.
    auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(stride) * size_t(height), uint8_t(255));
    for (int row = 0; row < height; ++row)
        std::fill_n(bytes->begin() + row * stride, width, value);
    return bytes;
}

struct LumaCase {
    const char* name;
    std::shared_ptr<const RTCVideoFrameBuffer> buffer;
    double average;
    double brightest;
};

std::vector<LumaCase> lumaCases()
{
    std::vector<LumaCase> cases;
    // Every tenth column 4, the others 5: each 20-pixel-wide patch has a mean of 4.9.
    cases.push_back({"patch means 4.9", picture(80, 80, [](int x, int) { return x % 10 == 0 ? 4 : 5; }), 4.9, 4.9});
    cases.push_back({"patch means 5.0", flat(80, 80, 5), 5.0, 5.0});

    // 1920x1080: the centre patch is rows 515..564, columns 935..984; bright pixels right around it
    // belong to no patch.
    cases.push_back({"one bright patch", picture(1920, 1080, [](int x, int y) -> uint8_t {
                         // Only the centre patch is 180 and the other eight are 0, giving an
                         // average of 180 / 9 = 20 and a brightest of 180; the ring sits one pixel
                         // outside the patch on each side, so reading one pixel too far would pull
                         // 255 in.
                         const bool inside = y >= 515 && y < 565 && x >= 935 && x < 985;
                         const bool ring = y >= 514 && y <= 565 && x >= 934 && x <= 985;
                         return inside ? 180 : ring ? 255 : 0;
                     }),
                     20.0, 180.0});

    // 40x30: half-size 3, patches of 6x6 at rows 2..7, 12..17, 22..27 and columns 3..8, 17..22,
    // 30..35; patch k (1 to 9) is 10k, everything outside the patches 255.
    cases.push_back({"40x30 picture", picture(40, 30, [](int x, int y) -> uint8_t {
                         // The nine patch means are 10 to 90, so the average is 450 / 9 = 50 and
                         // the brightest 90; the 255 everywhere else shows whether anything
                         // outside the patches is read.
                         const int rowStarts[] = {2, 12, 22};
                         const int colStarts[] = {3, 17, 30};
                         for (int r = 0; r < 3; ++r) {
                             for (int c = 0; c < 3; ++c) {
                                 if (y >= rowStarts[r] && y < rowStarts[r] + 6 && x >= colStarts[c] && x < colStarts[c] + 6)
                                     return uint8_t(10 * (3 * r + c + 1));
                             }
                         }
                         return 255;
                     }),
                     50.0, 90.0});

    // A 0x0 buffer cannot be measured, so both values are -1, which isValid treats as invalid.
    cases.push_back({"0x0 buffer", std::make_shared<ForeignBuffer>(0, 0, nullptr), -1, -1});
    // At 4x4 the patches come out with no pixels, so nothing is measured.
    cases.push_back({"4x4 picture has empty patches", flat(4, 4, 200), -1, -1});
    // At 8x8 each patch is one pixel wide yet still measured.
    cases.push_back({"8x8 picture has one-pixel-wide patches", flat(8, 8, 200), 200, 200});
    // A conversion that yields null gives the invalid -1 result rather than a crash.
    cases.push_back({"buffer that cannot convert", std::make_shared<ForeignBuffer>(48, 48, nullptr), -1, -1});
    // A buffer of another kind is measured through its I420 conversion, here a flat 60.
    cases.push_back({"other buffer kind is converted", std::make_shared<ForeignBuffer>(48, 48, flat(48, 48, 60)), 60, 60});

    // Luma 401 of 1023 is stored as 401 << 6; its upper 8 bits are 100.
    auto tenBit = RTCPixelBuffer::create(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, 64, 64);
    for (int row = 0; row < 64; ++row) {
        auto* line = reinterpret_cast<uint16_t*>(tenBit->mutableBaseAddressOfPlane(0) + row * tenBit->bytesPerRowOfPlane(0));
        std::fill_n(line, 64, uint16_t(401 << 6));
    }
    cases.push_back({"10-bit samples", tenBit, 100, 100});

    // 64 samples of luma 7 in 100-byte rows with bright padding, wrapped without copying; both
    // vectors are also handed to wrap in a shared pair, tying their lifetime to the wrapped
    // buffer.
    auto nv12Luma = paddedPlane(64, 64, 100, 7);
    auto nv12Chroma = std::make_shared<std::vector<uint8_t>>(size_t(100) * 32, uint8_t(128));
    cases.push_back({"8-bit bi-planar with padded rows",
                     RTCPixelBuffer::wrap(kRTCPixelFormat420YpCbCr8BiPlanarVideoRange, 64, 64, nv12Luma->data(), 100,
                                          nv12Chroma->data(), 100, {}, std::make_shared<std::pair<decltype(nv12Luma), decltype(nv12Chroma)>>(nv12Luma, nv12Chroma)),
                     7, 7});

    auto i420Luma = paddedPlane(80, 60, 96, 3);
    // Zero chroma planes of stride 48 and 30 rows for the 80x60 picture, static so they outlive
    // the buffer; only the luma rows are padded.
    static const uint8_t chroma[48 * 30] = {};
    cases.push_back({"I420 with padded rows",
                     RTCI420Buffer::wrap(80, 60, i420Luma->data(), 96, chroma, 48, chroma, 48, i420Luma), 3, 3});
    return cases;
}

// A monitor on a real track, fed from a render thread with the clock moved by hand.
class VideoHealthMonitorTest : public ::testing::Test {
protected:
    // Delivers one frame on another thread, then lets the main thread evaluate what it posted.
    void deliver(const std::shared_ptr<const RTCVideoFrameBuffer>& buffer)
    {
        // Joining the thread before processEvents makes sure the evaluation the frame posted is
        // already queued when the event loop runs.
        const RTCVideoFrame frame(buffer, 0);
        std::thread([this, frame] { track->deliverFrame(frame); }).join();
        QCoreApplication::processEvents();
    }

    ManualClock clock;
    std::shared_ptr<RTCVideoTrack> track = RTCVideoTrack::create(QStringLiteral("video0"));
    // The monitor reads time only through the manual clock, so sampling follows clock.advance and
    // direct stores to clock.now.
    std::unique_ptr<VideoHealthMonitor> monitor = std::make_unique<VideoHealthMonitor>(clock.clock());
    // Flat luma 2 and 128 are what the expected log lines report as 2/255 and 128/255.
    const std::shared_ptr<RTCI420Buffer> black = flat(64, 48, 2);
    const std::shared_ptr<RTCI420Buffer> bright = flat(64, 48, 128);
};

TEST_F(VideoHealthMonitorTest, MeasuresTheNinePatches)
{
    for (const LumaCase& c : lumaCases()) {
        ASSERT_TRUE(c.buffer) << c.name;
        const VideoHealthMonitor::LumaMeasurement luma = VideoHealthMonitor::measureLuma(*c.buffer);
        EXPECT_DOUBLE_EQ(luma.average, c.average) << c.name;
        EXPECT_DOUBLE_EQ(luma.brightest, c.brightest) << c.name;
        EXPECT_EQ(luma.isValid(), c.average >= 0) << c.name;
    }
}

TEST_F(VideoHealthMonitorTest, DecisionSequences)
{
    // The seconds in each black message are five times the count of consecutive black checks: the
    // first black check reports 5s, and the third reports 15s and is the one confirmed.
    const auto appears = [](int seconds) {
        return QStringLiteral("[WARN] WARNING: Video appears black — brightest region 2/255, avg 2/255 (%1s)").arg(seconds);
    };
    const auto still = [](int seconds) {
        return QStringLiteral("[WARN] WARNING: Video still black — brightest region 2/255, avg 2/255 (%1s)").arg(seconds);
    };
    const QString confirmed = QStringLiteral("[WARN] WARNING: Video confirmed black for 15s — brightest region 2/255");
    const auto recovered = [](int seconds) {
        return QStringLiteral("[OK] Video no longer black — brightest region 128/255 (was black for %1s)").arg(seconds);
    };
    const QString heartbeat = QStringLiteral("[INFO] Video brightness OK — brightest region 128/255, avg 128/255");
    const auto repeat = [](const std::shared_ptr<RTCI420Buffer>& buffer, int times) {
        return std::vector<std::shared_ptr<RTCI420Buffer>>(size_t(times), buffer);
    };
    const auto join = [](std::vector<std::shared_ptr<RTCI420Buffer>> a, const std::vector<std::shared_ptr<RTCI420Buffer>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    struct Sequence {
        const char* name;
        std::vector<std::shared_ptr<RTCI420Buffer>> checks;
        QStringList expected;
    };
    QStringList longBlack{appears(5), appears(10), confirmed};
    for (int s = 20; s <= 60; s += 5)
        longBlack << still(s);
    // The black threshold is a brightest patch mean of 5: 4.9 is black and 5.0 is not, the
    // decision follows the brightest patch rather than the average, and values print rounded, so
    // 4.9 and 4.5 both print as 5. Heartbeats come from bright checks, and a black check in
    // between still counts toward the next one.
    const std::vector<Sequence> sequences = {
        {"black twice, then bright", join(repeat(black, 2), {bright}), {appears(5), appears(10), recovered(10)}},
        {"black three times", repeat(black, 3), {appears(5), appears(10), confirmed}},
        {"black four times", repeat(black, 4), {appears(5), appears(10), confirmed, still(20)}},
        {"bright for a minute and more", repeat(bright, 13), {heartbeat}},
        {"bright for two minutes", repeat(bright, 24), {heartbeat, heartbeat}},
        {"black for a minute, then bright", join(repeat(black, 12), {bright}), longBlack + QStringList{recovered(60), heartbeat}},
        {"heartbeat count runs through a black check", join(repeat(bright, 11), {black, bright}),
         {appears(5), recovered(5), heartbeat}},
        {"brightest patch mean 4.9 is black", {picture(80, 80, [](int x, int) { return x % 10 == 0 ? 4 : 5; })},
         {QStringLiteral("[WARN] WARNING: Video appears black — brightest region 5/255, avg 5/255 (5s)")}},
        {"brightest patch mean 5.0 is not", {black, flat(80, 80, 5)},
         {appears(5), QStringLiteral("[OK] Video no longer black — brightest region 5/255 (was black for 5s)")}},
        // Centre patch 40, the rest 0: the average is below the threshold, the brightest patch is not.
        {"one bright patch of nine is not black",
         {black, picture(64, 48, [](int x, int y) -> uint8_t { return y >= 18 && y < 30 && x >= 26 && x < 38 ? 40 : 0; })},
         {appears(5), QStringLiteral("[OK] Video no longer black — brightest region 40/255 (was black for 5s)")}},
        {"halves round away from zero", {picture(64, 48, [](int x, int) { return x % 2 ? 5 : 4; })},
         {QStringLiteral("[WARN] WARNING: Video appears black — brightest region 5/255, avg 5/255 (5s)")}},
    };

    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // Every sequence restarts the monitor on the same track, so nothing may carry over from
        // the previous one; the log capture starts after start, so the start message is not among
        // the expected lines.
        monitor->start(track);
        SessionLogCapture log;
        for (const auto& buffer : sequence.checks) {
            deliver(buffer);
            // Moving the clock five seconds after each frame makes every delivered frame a check.
            clock.advance(5s);
        }
        EXPECT_LINES_EQ(log.lines(), sequence.expected);
        monitor->stop();
    }
}

TEST_F(VideoHealthMonitorTest, SamplesAtMostOneFrameEveryFiveSeconds)
{
    struct Step {
        std::chrono::milliseconds at; // since the start
        std::shared_ptr<const RTCVideoFrameBuffer> buffer;
        int64_t blackChecks;          // after the frame
    };
    const auto empty = std::make_shared<ForeignBuffer>(0, 0, nullptr);
    const std::vector<Step> steps = {
        {0ms, black, 1},      // the first frame after start at once
        {1000ms, black, 1},
        {4999ms, black, 1},
        {5000ms, black, 2},
        {9999ms, black, 2},
        {10000ms, empty, 2},  // nothing to sample, yet the next check waits five seconds
        {11000ms, black, 2},
        {15000ms, black, 3},
    };
    monitor->start(track);
    // Steps set the clock to fixed offsets from the time at start rather than advancing it, so the
    // 4999 ms and 5000 ms edges are hit exactly.
    const auto origin = std::chrono::nanoseconds(clock.now->load());
    for (const Step& step : steps) {
        clock.now->store((origin + step.at).count());
        deliver(step.buffer);
        EXPECT_EQ(monitor->consecutiveBlackChecks(), step.blackChecks) << step.at.count() << " ms";
    }
    // After three black checks the monitor reports the picture as black.
    EXPECT_TRUE(monitor->isCurrentlyBlack());

    // A new start samples the next frame at once and begins counting again.
    clock.advance(1s);
    // Restarting clears the black state and the count even though only one second has passed since
    // the last check, and the next frame is sampled at once.
    monitor->start(track);
    EXPECT_FALSE(monitor->isCurrentlyBlack());
    deliver(black);
    EXPECT_EQ(monitor->consecutiveBlackChecks(), 1);
}

TEST_F(VideoHealthMonitorTest, StartAndStop)
{
    SessionLogCapture log;
    // Stopping a monitor that was never started logs nothing.
    monitor->stop();
    EXPECT_TRUE(log.lines().isEmpty());

    monitor->start(track);
    EXPECT_EQ(track->rendererCount(), 1);
    monitor->stop();
    // A second stop changes nothing: the renderer count stays 0 and only one stopped line is
    // logged.
    monitor->stop();
    EXPECT_EQ(track->rendererCount(), 0);
    EXPECT_LINES_EQ(log.lines(), (QStringList{QStringLiteral("[INFO] Video brightness monitor started"),
                                              QStringLiteral("[INFO] Video brightness monitor stopped")}));

    // Frames after stop are not seen.
    deliver(black);
    // With no renderer attached the frame never reaches the monitor, so the count stays 0.
    EXPECT_EQ(monitor->consecutiveBlackChecks(), 0);

    // Moving to another track leaves the first one.
    const auto other = RTCVideoTrack::create(QStringLiteral("video1"));
    monitor->start(track);
    // Starting on another track while running moves the renderer off the first track.
    monitor->start(other);
    EXPECT_EQ(track->rendererCount(), 0);
    EXPECT_EQ(other->rendererCount(), 1);

    // A track released elsewhere: stop writes nothing.
    log.reset();
    monitor->stop();
    monitor->start(track);
    // Drops the only reference the test holds, so the next stop finds no track and the expected
    // lines hold no second stopped message.
    track.reset();
    monitor->stop();
    EXPECT_LINES_EQ(log.lines(), (QStringList{QStringLiteral("[INFO] Video brightness monitor stopped"),
                                              QStringLiteral("[INFO] Video brightness monitor started")}));
}

TEST_F(VideoHealthMonitorTest, SampleTakenBeforeTheLatestStartIsNotEvaluated)
{
    monitor->start(track);
    const RTCVideoFrame frame(black, 0);
    std::thread([this, frame] { track->deliverFrame(frame); }).join(); // evaluation posted, not run yet
    // Restarting makes the already queued evaluation stale, so when the event loop runs it, it is
    // dropped and the count stays 0.
    monitor->start(track);
    QCoreApplication::processEvents();
    EXPECT_EQ(monitor->consecutiveBlackChecks(), 0);

    // Nor after the monitor is gone.
    std::thread([this, frame] { track->deliverFrame(frame); }).join();
    // Destroying the monitor while an evaluation is queued must leave the event loop able to run
    // it afterwards, and no renderer on the track.
    monitor.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(track->rendererCount(), 0);
}

TEST_F(VideoHealthMonitorTest, StopAndDestructionWhileFramesArrive)
{
    // The render thread moves the clock on with every frame, so every frame is sampled.
    std::atomic<bool> running{true};
    std::atomic<int> delivered{0};
    const auto clockNow = clock.now;
    // Copies clock.now so the render thread keeps the clock's counter without going through the
    // fixture.
    std::thread renderThread([&, clockNow] {
        const RTCVideoFrame frame(bright, 0);
        while (running.load()) {
            *clockNow += std::chrono::nanoseconds(5s).count();
            track->deliverFrame(frame);
            ++delivered;
        }
    });
    // Fifty start and stop rounds, each waiting for at least three frames, race attaching and
    // detaching against delivery on the render thread.
    for (int round = 0; round < 50; ++round) {
        monitor->start(track);
        const int before = delivered.load();
        // Yields rather than sleeping so the render thread can deliver the frames being waited
        // for.
        while (delivered.load() < before + 3)
            std::this_thread::yield();
        QCoreApplication::processEvents();
        monitor->stop();
    }
    monitor->start(track);
    while (delivered.load() < 10)
        std::this_thread::yield();
    monitor.reset(); // detaches, waiting for a frame in flight
    EXPECT_EQ(track->rendererCount(), 0);
    // Runs any evaluations posted by frames in flight, which must find the monitor gone.
    QCoreApplication::processEvents();
    // The render thread stops only now, so frames keep arriving through the monitor's destruction.
    running = false;
    renderThread.join();
}

} // namespace
