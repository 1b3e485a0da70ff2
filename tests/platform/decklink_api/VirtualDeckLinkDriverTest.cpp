#include "VirtualDeckLinkTestSupport.h"

#include "platform/decklink_api/DeckLinkDriver.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The display mode code passed to EnableVideoOutput throughout the output tests.
constexpr DeckLinkDisplayModeCode kMode1080p25 = deckLinkFourCC("Hp25");
// Frame n is scheduled at n × kDuration, so with kTimeScale it starts at n × 40 ms and ends 40 ms
// later.
constexpr DeckLinkTimeValue kDuration = 1000;
constexpr DeckLinkTimeScale kTimeScale = 25000; // 40 ms frames

class VirtualDeckLinkDriverTest : public ::testing::Test {
protected:
    // The factories read a registry shared by the whole process. Clearing it before and after each
    // test keeps an installed driver from leaking into other tests.
    void SetUp() override { DeckLinkDriverRegistry::install(nullptr); }
    void TearDown() override { DeckLinkDriverRegistry::install(nullptr); }
};

// One device with its output enabled in 1080p25 on a clock that moves only by hand.
class VirtualDeckLinkOutputTest : public ::testing::Test {
protected:
    void SetUp() override { openOutput(); }

    // Called from SetUp, and again by the looping tests for each case. Every call replaces the
    // driver, device, output and callback, so earlier cases cannot leave frames or completions
    // behind.
    void openOutput()
    {
        // With a manual clock nothing plays until advanceClock is called, so every timing in these
        // tests is exact.
        driver = VirtualDeckLinkDriver::create({}, VirtualDeckLinkClock::Kind::Manual);
        device = driver->plug(deviceNamed("Playout"));
        output = outputOf(device.get());
        ASSERT_TRUE(output);
        callback = com_ptr<RecordingOutputCallback>::adopt(new RecordingOutputCallback);
        // The completion callback is installed before the output is enabled, so every completion
        // is recorded.
        ASSERT_EQ(output->SetScheduledFrameCompletionCallback(callback.get()), S_OK);
        ASSERT_EQ(output->EnableVideoOutput(kMode1080p25, kDeckLinkVideoOutputFlagDefault), S_OK);
    }

    com_ptr<IDeckLinkMutableVideoFrame> scheduleFrame(int64_t n)
    {
        com_ptr<IDeckLinkMutableVideoFrame> frame = makeFrame(output.get(), 1920, 1080);
        EXPECT_EQ(output->ScheduleVideoFrame(frame.get(), n * kDuration, kDuration, kTimeScale), S_OK);
        return frame;
    }

    // Uses EXPECT rather than ASSERT because the helper returns a value.
    uint32_t buffered()
    {
        uint32_t count = 0;
        EXPECT_EQ(output->GetBufferedVideoFrameCount(&count), S_OK);
        return count;
    }

    std::shared_ptr<VirtualDeckLinkDriver> driver;
    com_ptr<VirtualDeckLinkDevice> device;
    com_ptr<IDeckLinkOutput> output;
    com_ptr<RecordingOutputCallback> callback;
};

// With no driver installed, each factory function returns null.
TEST_F(VirtualDeckLinkDriverTest, WithoutADriverEveryFactoryYieldsNull)
{
    EXPECT_EQ(CreateDeckLinkIteratorInstance_0004(), nullptr);
    EXPECT_EQ(CreateDeckLinkAPIInformationInstance_0001(), nullptr);
    EXPECT_EQ(CreateDeckLinkDiscoveryInstance_0003(), nullptr);
}

TEST_F(VirtualDeckLinkDriverTest, InstalledDriverAnswersTheFactoriesWithItsVersion)
{
    VirtualDeckLinkConfig config;
    config.version = "12.4.1";
    DeckLinkDriverRegistry::install(VirtualDeckLinkDriver::create(config));

    // adopt takes over the reference each factory returns, so nothing leaks when the pointers go
    // out of scope.
    auto iterator = com_ptr<IDeckLinkIterator>::adopt(CreateDeckLinkIteratorInstance_0004());
    auto discovery = com_ptr<IDeckLinkDiscovery>::adopt(CreateDeckLinkDiscoveryInstance_0003());
    auto information = com_ptr<IDeckLinkAPIInformation>::adopt(CreateDeckLinkAPIInformationInstance_0001());
    ASSERT_TRUE(iterator && discovery && information);
    int64_t version = 0;
    ASSERT_EQ(information->GetInt(kDeckLinkAPIVersion, &version), S_OK);
    // The number matches the packing that virtualDeckLinkVersionNumber gives for "12.4.1".
    EXPECT_EQ(version, (12 << 24) | (4 << 16) | (1 << 8));
    std::string text;
    ASSERT_EQ(information->GetString(kDeckLinkAPIVersion, &text), S_OK);
    EXPECT_EQ(text, "12.4.1");
}

TEST_F(VirtualDeckLinkDriverTest, DevicesArriveOnTheDriverThreadAndAnUnplugIsOneRemoval)
{
    VirtualDeckLinkConfig config;
    config.devices = {deviceNamed("First"), deviceNamed("Second")};
    auto driver = VirtualDeckLinkDriver::create(config);
    auto discovery = com_ptr<IDeckLinkDiscovery>::adopt(driver->createDiscovery());
    auto callback = com_ptr<RecordingNotificationCallback>::adopt(new RecordingNotificationCallback);
    ASSERT_EQ(discovery->InstallDeviceNotifications(callback.get()), S_OK);
    // Notices are delivered on the driver thread, so the test waits for it to finish before
    // reading them.
    driver->waitUntilIdle();

    std::vector<RecordingNotificationCallback::Notice> notices = callback->notices();
    // Installing delivers one arrival per configured device, in the same order as
    // driver->devices().
    ASSERT_EQ(notices.size(), 2u);
    const std::vector<com_ptr<VirtualDeckLinkDevice>> devices = driver->devices();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(notices[i].arrived);
        EXPECT_EQ(notices[i].device, devices[i].get());
        EXPECT_NE(notices[i].thread, std::this_thread::get_id());
    }

    // The first unplug succeeds and yields exactly one removal notice. A second unplug of the same
    // device returns false.
    ASSERT_TRUE(driver->unplug(devices[0]));
    driver->waitUntilIdle();
    notices = callback->notices();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_FALSE(notices[2].arrived);
    EXPECT_EQ(notices[2].device, devices[0].get());
    EXPECT_FALSE(driver->unplug(devices[0]));

    // Nothing arrives once the notifications are uninstalled.
    ASSERT_EQ(discovery->UninstallDeviceNotifications(), S_OK);
    // A device plugged after uninstalling produces no notice, so the count stays at 3.
    driver->plug(deviceNamed("Late"));
    driver->waitUntilIdle();
    EXPECT_EQ(callback->notices().size(), 3u);
}

TEST_F(VirtualDeckLinkDriverTest, AFailingInstallReportsFailureAndDeliversNothing)
{
    VirtualDeckLinkConfig config;
    config.devices = {deviceNamed("First")};
    auto driver = VirtualDeckLinkDriver::create(config);
    // With this fault set, the install call fails, and no arrival is delivered even for the
    // configured device.
    driver->setFault(VirtualDeckLinkFault::InstallDeviceNotifications, true);
    auto discovery = com_ptr<IDeckLinkDiscovery>::adopt(driver->createDiscovery());
    auto callback = com_ptr<RecordingNotificationCallback>::adopt(new RecordingNotificationCallback);
    EXPECT_NE(discovery->InstallDeviceNotifications(callback.get()), S_OK);
    driver->waitUntilIdle();
    EXPECT_TRUE(callback->notices().empty());
}

TEST_F(VirtualDeckLinkDriverTest, InterfacesAnsweredFollowTheDriverGeneration)
{
    struct Case {
        const char* label;
        bool previous;
        bool attributes;
        bool output;
    };
    // previous switches a device from the current IIDs to the previous ones. attributes and output
    // decide whether those interfaces exist at all.
    const Case cases[] = {
        {"current driver", false, true, true},
        {"previous driver", true, true, true},
        {"no attributes", false, false, true},
        {"no output", false, true, false},
    };
    auto driver = VirtualDeckLinkDriver::create({}, VirtualDeckLinkClock::Kind::Manual);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VirtualDeckLinkDeviceSpec spec;
        spec.previousInterfaces = c.previous;
        spec.hasProfileAttributes = c.attributes;
        spec.hasOutput = c.output;
        com_ptr<VirtualDeckLinkDevice> device = driver->plug(spec);
        // Each interface is answered under exactly one IID: the current one when previous is
        // false, the previous one when it is true.
        EXPECT_EQ(bool(queryInterface<IDeckLinkOutput>(device.get())), c.output && !c.previous);
        EXPECT_EQ(bool(queryInterface<IDeckLinkOutput>(device.get(), IDeckLinkOutput::kPreviousIID)), c.output && c.previous);
        EXPECT_EQ(bool(queryInterface<IDeckLinkProfileAttributes>(device.get())), c.attributes && !c.previous);
        EXPECT_EQ(bool(queryInterface<IDeckLinkProfileAttributes>(device.get(), IDeckLinkProfileAttributes::kPreviousIID)),
            c.attributes && c.previous);
        if (!c.output)
            continue;
        com_ptr<IDeckLinkOutput> output = queryInterface<IDeckLinkOutput>(
            device.get(), c.previous ? IDeckLinkOutput::kPreviousIID : IDeckLinkOutput::kIID);
        com_ptr<IDeckLinkMutableVideoFrame> frame = makeFrame(output.get(), 1920, 1080);
        ASSERT_TRUE(frame);
        // Frames from a previous-generation output do not answer IDeckLinkVideoBuffer, while every
        // frame answers the legacy buffer interface.
        EXPECT_EQ(bool(queryInterface<IDeckLinkVideoBuffer>(frame.get())), !c.previous);
        EXPECT_TRUE(queryInterface<IDeckLinkLegacyVideoBuffer>(frame.get()));
    }
}

// A device on the real clock with its output enabled in 720p50 (20 ms frames).
struct RealClockOutput {
    // Members are initialised in declaration order. driver must come before device, device before
    // output, and output before enabled, which uses both output and callback.
    std::shared_ptr<VirtualDeckLinkDriver> driver = VirtualDeckLinkDriver::create({});
    com_ptr<VirtualDeckLinkDevice> device = driver->plug(deviceNamed("Live"));
    com_ptr<IDeckLinkOutput> output = outputOf(device.get());
    com_ptr<RecordingOutputCallback> callback = com_ptr<RecordingOutputCallback>::adopt(new RecordingOutputCallback);
    // A struct constructor cannot assert, so setup success is kept here for each test to check.
    bool enabled = output->SetScheduledFrameCompletionCallback(callback.get()) == S_OK
        && output->EnableVideoOutput(deckLinkFourCC("hp50"), 0) == S_OK;

    com_ptr<IDeckLinkMutableVideoFrame> schedule(int64_t frameNumber)
    {
        com_ptr<IDeckLinkMutableVideoFrame> frame = makeFrame(output.get(), 1280, 720);
        // Frame n is scheduled at n × 1000 on a 50000-per-second scale, so it starts at n × 20 ms.
        EXPECT_EQ(output->ScheduleVideoFrame(frame.get(), frameNumber * 1000, 1000, 50000), S_OK);
        return frame;
    }
    // Polls every 5 ms until enough completions arrive or the timeout passes. The caller then
    // asserts on the count, so a timeout shows up as a failure there.
    void waitForCompletions(size_t count, std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (callback->completions().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
    }
};

TEST_F(VirtualDeckLinkDriverTest, OnTheRealClockFramesCompleteAsTimePasses)
{
    RealClockOutput live;
    ASSERT_TRUE(live.enabled);
    for (int n = 0; n < 3; ++n)
        live.schedule(n);
    ASSERT_EQ(live.output->StartScheduledPlayback(0, 50000, 1.0), S_OK);
    // Three 20 ms frames should finish within about 60 ms; the 5 s timeout only guards slow
    // machines.
    live.waitForCompletions(3, 5s);
    ASSERT_EQ(live.callback->completions().size(), 3u);
    // The starting value of 99 exposes a call that succeeds without writing the count.
    uint32_t buffered = 99;
    ASSERT_EQ(live.output->GetBufferedVideoFrameCount(&buffered), S_OK);
    EXPECT_EQ(buffered, 0u);
}

// The driver thread waits for the first queued frame's end; a frame queued ahead of it on the real
// clock still completes in its own time, long before that.
TEST_F(VirtualDeckLinkDriverTest, OnTheRealClockAFrameQueuedAheadCompletesInItsTime)
{
    RealClockOutput live;
    ASSERT_TRUE(live.enabled);
    ASSERT_EQ(live.output->StartScheduledPlayback(0, 50000, 1.0), S_OK);
    // 3000 frames of 20 ms puts this frame 60 s after the start of playback.
    com_ptr<IDeckLinkMutableVideoFrame> far = live.schedule(3000); // a minute ahead
    // Waits until the driver thread is idle after the far frame was queued.
    live.driver->waitUntilIdle();
    DeckLinkTimeValue now = 0;
    double speed = 0;
    ASSERT_EQ(live.output->GetScheduledStreamTime(50000, &now, &speed), S_OK);
    // Dividing the stream time by 1000 gives the current frame number, and 25 frames later is 500
    // ms ahead.
    com_ptr<IDeckLinkMutableVideoFrame> near = live.schedule(now / 1000 + 25); // in half a second
    // Only the near frame can complete within the 30 s limit, since the far frame is still about a
    // minute away.
    live.waitForCompletions(1, 30s);
    const auto completions = live.callback->completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].frame, near.get());
    EXPECT_EQ(completions[0].result, kDeckLinkOutputFrameCompleted);
}

TEST_F(VirtualDeckLinkDriverTest, RowBytesFollowThePixelFormat)
{
    struct Case {
        DeckLinkPixelFormat format;
        int32_t width;
        HRESULT result;
        int32_t rowBytes;
    };
    // 8-bit YUV uses 2 bytes per pixel, so 1920 gives 3840. 10-bit YUV uses 128 bytes per started
    // group of 48 pixels: 1920/48 = 40 groups gives 5120, and 3840 gives 80 groups, 10240. A
    // single pixel still needs a whole group, 128 bytes. An unsupported format or a zero width
    // gives E_INVALIDARG with rowBytes 0.
    const Case cases[] = {
        {kDeckLinkPixelFormat8BitYUV, 1920, S_OK, 3840},
        {kDeckLinkPixelFormat8BitYUV, 720, S_OK, 1440},
        {kDeckLinkPixelFormat10BitYUV, 1920, S_OK, 5120},
        {kDeckLinkPixelFormat10BitYUV, 1280, S_OK, 3456}, // 27 groups of 48 pixels, the last partly used
        {kDeckLinkPixelFormat10BitYUV, 3840, S_OK, 10240},
        {kDeckLinkPixelFormat10BitYUV, 1, S_OK, 128},
        {deckLinkFourCC("BGRA"), 1920, E_INVALIDARG, 0},
        {kDeckLinkPixelFormat8BitYUV, 0, E_INVALIDARG, 0},
    };
    auto driver = VirtualDeckLinkDriver::create({}, VirtualDeckLinkClock::Kind::Manual);
    com_ptr<IDeckLinkOutput> output = outputOf(driver->plug({}).get());
    for (const Case& c : cases) {
        int32_t rowBytes = 0;
        EXPECT_EQ(output->RowBytesForPixelFormat(c.format, c.width, &rowBytes), c.result) << c.width;
        EXPECT_EQ(rowBytes, c.rowBytes) << c.width;
    }
}

TEST_F(VirtualDeckLinkOutputTest, BufferedCountFallsAsTheClockAdvances)
{
    for (int n = 0; n < 5; ++n)
        scheduleFrame(n);
    // Scheduled frames stay buffered until playback starts, however far the clock moves.
    EXPECT_EQ(buffered(), 5u);
    driver->advanceClock(200ms);
    EXPECT_EQ(buffered(), 5u) << "nothing is shown before playback starts";

    // Playback starts at stream time 0. After 40 ms frame 0 has ended (4 left), after 120 ms
    // frames 1 and 2 have ended too (2 left), and after another second nothing is left.
    ASSERT_EQ(output->StartScheduledPlayback(0, kTimeScale, 1.0), S_OK);
    driver->advanceClock(40ms);
    EXPECT_EQ(buffered(), 4u);
    driver->advanceClock(80ms);
    EXPECT_EQ(buffered(), 2u);
    driver->advanceClock(1s);
    EXPECT_EQ(buffered(), 0u);
}

TEST_F(VirtualDeckLinkOutputTest, CompletionsArriveInDisplayOrderOnTheDriverThread)
{
    std::vector<IDeckLinkVideoFrame*> scheduled;
    // Frames are scheduled as 2, 0, 3, 1. scheduled[1], [3], [0] and [2] therefore hold frames 0
    // to 3, which is the order they must complete in.
    for (int n : {2, 0, 3, 1}) { // scheduled out of order
        com_ptr<IDeckLinkMutableVideoFrame> frame = scheduleFrame(n);
        scheduled.push_back(frame.get());
    }
    ASSERT_EQ(output->StartScheduledPlayback(0, kTimeScale, 1.0), S_OK);
    // 160 ms reaches the end of frame 3, the last of the four.
    driver->advanceClock(40ms * 4);

    const std::vector<RecordingOutputCallback::Completion> completions = callback->completions();
    ASSERT_EQ(completions.size(), 4u);
    const std::vector<IDeckLinkVideoFrame*> expectedOrder = {scheduled[1], scheduled[3], scheduled[0], scheduled[2]};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(completions[i].frame, expectedOrder[i]) << i;
        EXPECT_EQ(completions[i].result, kDeckLinkOutputFrameCompleted);
        EXPECT_NE(completions[i].thread, std::this_thread::get_id());
    }
}

TEST_F(VirtualDeckLinkOutputTest, CompletionResultsTellHowAFrameWent)
{
    struct Case {
        const char* label;
        std::chrono::milliseconds playedBeforeSchedule; // of playback, before the frame is scheduled
        int64_t frameNumber;
        DeckLinkOutputFrameCompletionResult result;
    };
    // Frame 2 occupies 80–120 ms. Scheduled at 0 ms it completes normally. Scheduled at 90 ms,
    // during its slot, it is displayed late. Scheduled at 130 ms, after its slot has ended, it is
    // dropped.
    const Case cases[] = {
        {"in time", 0ms, 2, kDeckLinkOutputFrameCompleted},
        {"after its start", 90ms, 2, kDeckLinkOutputFrameDisplayedLate},
        {"after its end", 130ms, 2, kDeckLinkOutputFrameDropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        openOutput();
        ASSERT_EQ(output->StartScheduledPlayback(0, kTimeScale, 1.0), S_OK);
        driver->advanceClock(c.playedBeforeSchedule);
        scheduleFrame(c.frameNumber);
        driver->advanceClock(1s);
        const auto completions = callback->completions();
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions[0].result, c.result);
        // The device's frame history must record the same result that the callback reported.
        const auto history = device->output().frameHistory();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].result, c.result);
    }
}

// Scheduling wakes the driver thread only for work due before the frame it waits for, so that a
// frame queued behind the others does not take the scheduling thread's processor; every frame
// still completes.
TEST_F(VirtualDeckLinkOutputTest, SchedulingWakesTheDriverThreadOnlyForSoonerWork)
{
    struct Case {
        const char* label;
        std::vector<int64_t> queued;          // frames scheduled before playback starts
        std::chrono::milliseconds played;     // playback before the frame is scheduled
        int64_t frameNumber;
        uint64_t wakeUps;
    };
    // With frames 0–3 queued, the driver thread waits for frame 0. Frame 4 lies behind it, and so
    // does frame 5 at 50 ms, when the wait is on frame 1, so neither wakes the thread. Frame 1
    // ahead of queued frame 2 is sooner and wakes it once. An empty queue has nothing to wait for,
    // so it wakes once. Frame 2, scheduled at 130 ms, is already past while the thread waits for
    // frame 10 at 400 ms, so it wakes once.
    const Case cases[] = {
        {"behind the queued frames", {0, 1, 2, 3}, 0ms, 4, 0},
        {"behind, while playing", {0, 1, 2, 3}, 50ms, 5, 0},
        {"ahead of the queued frames", {2, 3}, 0ms, 1, 1},
        {"into an empty queue", {}, 0ms, 0, 1},
        {"after its end", {10}, 130ms, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        openOutput();
        for (int64_t n : c.queued)
            scheduleFrame(n);
        ASSERT_EQ(output->StartScheduledPlayback(0, kTimeScale, 1.0), S_OK);
        driver->advanceClock(c.played);
        const uint64_t before = driver->driverThreadWakeUps();
        scheduleFrame(c.frameNumber);
        // Only wake-ups caused by this one scheduling call are counted.
        EXPECT_EQ(driver->driverThreadWakeUps() - before, c.wakeUps);
        driver->advanceClock(1s);
        EXPECT_EQ(callback->completions().size(), c.queued.size() + 1);
    }
}

TEST_F(VirtualDeckLinkOutputTest, StopAndDisableFlushWhatIsStillQueued)
{
    for (int n = 0; n < 3; ++n)
        scheduleFrame(n);
    ASSERT_EQ(output->StartScheduledPlayback(0, kTimeScale, 1.0), S_OK);
    // 40 ms completes frame 0, and stopping then flushes frames 1 and 2.
    driver->advanceClock(40ms);
    ASSERT_EQ(output->StopScheduledPlayback(0, nullptr, 0), S_OK);
    driver->waitUntilIdle();
    std::vector<DeckLinkOutputFrameCompletionResult> results;
    for (const auto& completion : callback->completions())
        results.push_back(completion.result);
    EXPECT_EQ(results, (std::vector{kDeckLinkOutputFrameCompleted, kDeckLinkOutputFrameFlushed, kDeckLinkOutputFrameFlushed}));
    // Stopping produces exactly one playback-stopped callback.
    EXPECT_EQ(callback->stops(), 1);
    EXPECT_EQ(buffered(), 0u);

    // A frame scheduled while stopped is never played, so disabling the output flushes it.
    scheduleFrame(10); // prerolled, never played
    ASSERT_EQ(output->DisableVideoOutput(), S_OK);
    driver->waitUntilIdle();
    EXPECT_EQ(callback->completions().back().result, kDeckLinkOutputFrameFlushed);
    com_ptr<IDeckLinkMutableVideoFrame> frame = makeFrame(output.get(), 1920, 1080);
    // Once output is disabled, scheduling is refused and counted under notEnabled.
    EXPECT_NE(output->ScheduleVideoFrame(frame.get(), 0, kDuration, kTimeScale), S_OK);
    EXPECT_EQ(device->output().refusals().notEnabled, 1u);
}

TEST_F(VirtualDeckLinkOutputTest, StreamTimeAdvances48000PerSecond)
{
    DeckLinkTimeValue time = -1;
    double speed = -1;
    // Before playback starts, the stream time is 0 and the speed is 0.
    ASSERT_EQ(output->GetScheduledStreamTime(48000, &time, &speed), S_OK);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(speed, 0.0);

    ASSERT_EQ(output->StartScheduledPlayback(0, kTimeScale, 1.0), S_OK);
    driver->advanceClock(1s);
    ASSERT_EQ(output->GetScheduledStreamTime(48000, &time, &speed), S_OK);
    // Time is reported in ticks of the requested 48000-per-second scale: 1 s gives 48000, and 1.5
    // s gives 72000.
    EXPECT_EQ(time, 48000);
    EXPECT_EQ(speed, 1.0);
    driver->advanceClock(500ms);
    ASSERT_EQ(output->GetScheduledStreamTime(48000, &time, &speed), S_OK);
    EXPECT_EQ(time, 72000);

    ASSERT_EQ(output->StopScheduledPlayback(0, nullptr, 0), S_OK);
    driver->advanceClock(1s);
    ASSERT_EQ(output->GetScheduledStreamTime(48000, &time, &speed), S_OK);
    EXPECT_EQ(time, 72000) << "stream time holds while stopped";
    EXPECT_EQ(speed, 0.0);
}

TEST_F(VirtualDeckLinkOutputTest, SchedulingRefusesFramesTheModeCannotShow)
{
    struct Case {
        const char* label;
        int32_t width;
        int32_t height;
        DeckLinkPixelFormat format;
        uint32_t flags;
        bool leaveAccessOpen;
        // A pointer to the counter this case must raise to exactly 1, checked through .* below.
        uint64_t VirtualDeckLinkRefusals::*counter;
    };
    const Case cases[] = {
        {"another mode's size", 1280, 720, kDeckLinkPixelFormat8BitYUV, 0, false, &VirtualDeckLinkRefusals::wrongSize},
        {"format the mode lacks", 1920, 1080, kDeckLinkPixelFormat10BitYUV, 0, false,
            &VirtualDeckLinkRefusals::unsupportedFormat},
        {"HDR metadata", 1920, 1080, kDeckLinkPixelFormat8BitYUV, kDeckLinkFrameFlagContainsHDRMetadata, false,
            &VirtualDeckLinkRefusals::hdrMetadata},
        {"buffer still open", 1920, 1080, kDeckLinkPixelFormat8BitYUV, 0, true, &VirtualDeckLinkRefusals::accessOpen},
    };
    // The device refuses HDR metadata and has one 1080p25 mode with 10-bit disabled. Each case
    // therefore fails a different single check.
    VirtualDeckLinkDeviceSpec spec;
    spec.acceptsHDRMetadata = false;
    spec.modes = {*virtualDeckLinkStandardMode("1080p25")};
    spec.modes[0].plays10Bit = false;
    // Replaces the fixture's device with this spec, so the frames are checked against these
    // limits.
    device = driver->plug(spec);
    output = outputOf(device.get());
    ASSERT_EQ(output->EnableVideoOutput(kMode1080p25, 0), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        com_ptr<IDeckLinkMutableVideoFrame> frame = makeFrame(output.get(), c.width, c.height, c.format, c.flags);
        ASSERT_TRUE(frame);
        com_ptr<IDeckLinkVideoBuffer> buffer = queryInterface<IDeckLinkVideoBuffer>(frame.get());
        if (c.leaveAccessOpen)
            buffer->StartAccess(kDeckLinkBufferAccessWrite);
        EXPECT_NE(output->ScheduleVideoFrame(frame.get(), 0, kDuration, kTimeScale), S_OK);
        EXPECT_EQ(device->output().refusals().*c.counter, 1u);
    }
    // Refused frames never reach the history.
    EXPECT_TRUE(device->output().frameHistory().empty());
}

TEST_F(VirtualDeckLinkOutputTest, TheDeviceHoldsABoundedNumberOfFrames)
{
    // Fills the buffer to exactly its limit while playback is stopped, so no frame leaves it.
    for (size_t n = 0; n < VirtualDeckLinkOutputEngine::kMaxBufferedFrames; ++n)
        scheduleFrame(int64_t(n));
    com_ptr<IDeckLinkMutableVideoFrame> frame = makeFrame(output.get(), 1920, 1080);
    // Even a frame far in the future is refused once the buffer is full.
    EXPECT_EQ(output->ScheduleVideoFrame(frame.get(), 100 * kDuration, kDuration, kTimeScale), E_OUTOFMEMORY);
    EXPECT_EQ(device->output().refusals().bufferFull, 1u);
}

TEST_F(VirtualDeckLinkOutputTest, HistoryKeepsFramesWithTheirMetadataButOnlyTheNewestBytes)
{
    device->output().setHistoryLimits(6, 2, 48000);
    ASSERT_EQ(output->StartScheduledPlayback(0, kTimeScale, 1.0), S_OK);
    // Each frame is scheduled for its own slot, and the clock then moves 40 ms so the frame plays
    // before the next one is scheduled.
    for (int n = 0; n < 10; ++n) {
        com_ptr<IDeckLinkMutableVideoFrame> frame = makeFrame(output.get(), 1920, 1080, kDeckLinkPixelFormat8BitYUV,
            kDeckLinkFrameFlagContainsHDRMetadata);
        queryInterface<IDeckLinkVideoFrameMetadataExtensions>(frame.get())->SetInt(kDeckLinkFrameMetadataColorspace, n);
        ASSERT_EQ(output->ScheduleVideoFrame(frame.get(), n * kDuration, kDuration, kTimeScale), S_OK);
        driver->advanceClock(40ms);
    }
    const auto history = device->output().frameHistory();
    ASSERT_EQ(history.size(), 6u);
    for (size_t i = 0; i < history.size(); ++i) {
        // The history keeps only 6 entries, so frames 4–9 remain. Bytes are kept only at indices 4
        // and 5, which are frames 8 and 9, the two newest.
        const int64_t n = int64_t(i) + 4;
        EXPECT_EQ(history[i].displayTime, n * kDuration);
        EXPECT_EQ(history[i].metadataInts.at(kDeckLinkFrameMetadataColorspace), n);
        EXPECT_EQ(history[i].bytes != nullptr, i >= 4) << i;
    }
    EXPECT_EQ(history.back().bytes[0], 0x80);
    // 1920 pixels at 2 bytes each over 1080 rows.
    EXPECT_EQ(history.back().byteCount, 3840u * 1080u);
}

TEST_F(VirtualDeckLinkOutputTest, AudioIsTakenUpToTheDeviceCapacity)
{
    VirtualDeckLinkDeviceSpec spec;
    // 4800 frames is 100 ms of audio at 48000 frames per second.
    spec.audioCapacityFrames = 4800;
    device = driver->plug(spec);
    output = outputOf(device.get());
    ASSERT_EQ(output->EnableVideoOutput(kMode1080p25, 0), S_OK);
    ASSERT_EQ(output->EnableAudioOutput(48000, 16, 2, kDeckLinkAudioOutputStreamTimestamped), S_OK);
    ASSERT_EQ(output->BeginAudioPreroll(), S_OK);

    // 3000 stereo frames, where sample i holds i, so copied positions can be checked.
    std::vector<int16_t> samples(3000 * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(i);
    struct Step {
        std::chrono::milliseconds advance;
        DeckLinkTimeValue streamTime;
        uint32_t written;
    };
    // The first call fits entirely. The second is cut to 1800 frames at the 4800 capacity, and the
    // third finds the buffer full. After 50 ms, 50 ms × 48000 = 2400 frames have played out,
    // freeing that much room.
    const Step steps[] = {
        {0ms, 0, 3000},      // room for all
        {0ms, 3000, 1800},   // partial: the capacity is reached
        {0ms, 4800, 0},      // full
        {50ms, 4800, 2400},  // 50 ms of playback made room for 2400
    };
    ASSERT_EQ(output->StartScheduledPlayback(0, kTimeScale, 1.0), S_OK);
    for (const Step& step : steps) {
        driver->advanceClock(step.advance);
        uint32_t written = 99;
        ASSERT_EQ(output->ScheduleAudioSamples(samples.data(), 3000, step.streamTime, 48000, &written), S_OK);
        EXPECT_EQ(written, step.written) << step.streamTime;
    }

    const auto audio = device->output().audioHistory();
    // The call that wrote nothing left no entry, so there are three.
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(audio[1].streamTime, 3000);
    EXPECT_EQ(audio[1].samples.size(), 1800u * 2);
    // A partial write copies from the start of the caller's buffer, so sample 5 is still 5.
    EXPECT_EQ(audio[1].samples[5], 5);

    ASSERT_EQ(output->FlushBufferedAudioSamples(), S_OK);
    EXPECT_EQ(device->output().bufferedAudioFrames(), 0u);
    ASSERT_EQ(output->DisableAudioOutput(), S_OK);
    uint32_t written = 0;
    // After audio output is disabled, scheduling samples fails.
    EXPECT_NE(output->ScheduleAudioSamples(samples.data(), 10, 0, 48000, &written), S_OK);
}

TEST_F(VirtualDeckLinkOutputTest, UnpluggingStopsPlaybackAndRefusesLaterWork)
{
    scheduleFrame(0);
    ASSERT_EQ(output->StartScheduledPlayback(0, kTimeScale, 1.0), S_OK);
    // Unplugging flushes the queued frame and stops playback. Enabling output and creating frames
    // fail afterwards.
    ASSERT_TRUE(driver->unplug(device));
    driver->waitUntilIdle();
    EXPECT_EQ(callback->completions().back().result, kDeckLinkOutputFrameFlushed);
    EXPECT_FALSE(device->output().isPlaybackRunning());
    EXPECT_NE(output->EnableVideoOutput(kMode1080p25, 0), S_OK);
    com_ptr<IDeckLinkMutableVideoFrame> frame;
    EXPECT_NE(output->CreateVideoFrame(1920, 1080, 3840, kDeckLinkPixelFormat8BitYUV, 0, frame.put()), S_OK);
}

} // namespace
