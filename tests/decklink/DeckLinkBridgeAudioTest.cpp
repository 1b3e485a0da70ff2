// Embedded audio on the bridge: enable and disable, the sample clock, resync and the drift check.
#include "DeckLinkBridgeTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kMode1080p5994 = deckLinkFourCC("Hp59");

} // namespace

// Opens one virtual device with output and embedded audio on, and reads the bridge's audio clock
// back in 48 kHz samples.
class DeckLinkBridgeAudioTest : public BridgeFixture {
protected:
    void open()
    {
        VirtualDeckLinkDeviceSpec spec = virtualDevice("Playout", {"1080p59.94", "1080p25"});
        // Room for 100 s at 48 kHz, far more than the tests here ever write.
        spec.audioCapacityFrames = 100 * 48000;
        makeBridge({spec});
        discover();
        ASSERT_TRUE(bridge->selectDeviceAtIndex(0));
        device = driver->devices()[0];
        ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080p5994));
    }

    // The drawing callback is empty: these frames only advance the video frame count that the
    // audio sync measures against.
    void scheduleFrames(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(bridge->scheduleUYVYFrame({}));
    }

    bool write(uint32_t frames)
    {
        // Interleaved stereo, two values per frame. The max keeps the vector non-empty, so
        // write(0) still passes a real buffer. Zero-frame writes count as writes without moving
        // the clock.
        samples.assign(size_t(std::max<uint32_t>(frames, 1)) * 2, 1000);
        return bridge->writeAudioSamples(samples.data(), frames);
    }

    // Rounds audio time back to samples: 0.01 s gives 480.
    int64_t sampleClock() const { return int64_t(std::llround(bridge->audioStats().audioSec * 48000.0)); }

    com_ptr<VirtualDeckLinkDevice> device;
    std::vector<int16_t> samples;
};

TEST_F(DeckLinkBridgeAudioTest, EnablesAudioWithTheOutputAndStartsAtZero)
{
    open();
    EXPECT_TRUE(device->output().isAudioEnabled());
    EXPECT_TRUE(device->output().isAudioPrerolling());
    const DeckLinkAudioStats stats = bridge->audioStats();
    EXPECT_EQ(stats.writes, 0u);
    EXPECT_EQ(stats.fails, 0u);
    EXPECT_EQ(stats.audioSec, 0.0);
    EXPECT_EQ(stats.videoSec, 0.0);
    EXPECT_EQ(stats.driftMs, 0.0);

    // Blocks before playback are scheduled but neither counted nor drift-checked.
    EXPECT_TRUE(write(480));
    // The preroll block is not counted, yet it moves the clock and is stamped at stream time 0.
    EXPECT_EQ(bridge->audioStats().writes, 0u);
    EXPECT_EQ(sampleClock(), 480);
    ASSERT_EQ(device->output().audioHistory().size(), 1u);
    EXPECT_EQ(device->output().audioHistory()[0].streamTime, 0);

    scheduleFrames(4);
    // Playback ends the preroll. The next block counts and is stamped where the first one ended,
    // at 480.
    ASSERT_TRUE(bridge->startScheduledPlayback());
    EXPECT_FALSE(device->output().isAudioPrerolling());
    EXPECT_TRUE(write(480));
    EXPECT_EQ(bridge->audioStats().writes, 1u);
    EXPECT_EQ(device->output().audioHistory()[1].streamTime, 480);
}

TEST_F(DeckLinkBridgeAudioTest, SynchronisesTheClockToTheNextVideoFrameOrToThePlayingStreamTime)
{
    open();
    scheduleFrames(16); // as many as the device holds before playback
    // Before playback the clock goes to the end of the scheduled video: 16016/60000 s = 0.26693 s,
    // and x 48000 = 12812.8 samples, truncated.
    bridge->syncAudioTimestampToVideo();
    EXPECT_EQ(sampleClock(), 12812) << "trunc(16 x 1001 / 60000 x 48000)";
    EXPECT_NEAR(bridge->audioStats().videoSec, 16.0 * 1001.0 / 60000.0, 1e-9);

    ASSERT_TRUE(bridge->startScheduledPlayback());
    driver->advanceClock(500ms);
    bridge->syncAudioTimestampToVideo();
    // While playing, the sync takes the stream time (500 ms = 24000 samples) and places the clock
    // 2400 samples (50 ms) past it.
    EXPECT_EQ(sampleClock(), 24000 + 2400);

    // A failing stream-time query before the first sample leaves the clock where it was.
    device->setFault(VirtualDeckLinkFault::ScheduledStreamTime, true);
    // The 16 scheduled frames give 12812 again, the value from before playback.
    bridge->syncAudioTimestampToVideo();
    EXPECT_EQ(sampleClock(), 12812) << "falls back to the next video frame";
}

TEST_F(DeckLinkBridgeAudioTest, ChecksTheDriftEveryTwoHundredWritesAndResetsBeyondHalfASecond)
{
    open();
    scheduleFrames(4);
    ASSERT_TRUE(bridge->startScheduledPlayback());
    driver->advanceClock(1s);
    bridge->syncAudioTimestampToVideo();
    const int64_t streamTime = 48000;
    ASSERT_EQ(sampleClock(), streamTime + 2400);

    // 675 ms ahead from the first write on; the 199th write leaves it, the 200th resets it.
    EXPECT_TRUE(write(30000));
    // Writes 2 to 199 add nothing. The virtual clock stands still, so the stream time stays at
    // 48000 until the last part.
    for (int i = 2; i < 200; ++i)
        write(0);
    EXPECT_EQ(sampleClock(), streamTime + 32400);
    // The 200th write runs the check. Clock 80400 minus stream time 48000 is 32400 samples, 675 ms
    // ahead and over 500 ms, so the clock returns to stream time plus 2400.
    write(0);
    EXPECT_EQ(sampleClock(), streamTime + 2400);

    // Exactly 500 ms is left alone, 500.1 ms is reset.
    write(21600);
    for (int i = 202; i <= 400; ++i)
        write(0);
    EXPECT_EQ(sampleClock(), streamTime + 24000);
    // Five more samples make 24005, about 500.1 ms, which is reset at the check on write 600.
    write(5);
    for (int i = 402; i <= 600; ++i)
        write(0);
    EXPECT_EQ(sampleClock(), streamTime + 2400);

    // Behind by more than 500 ms is reset too.
    driver->advanceClock(2s);
    // Stream time is now 144000 against a clock of 50400, which is 1950 ms behind; the check on
    // write 800 resets it.
    for (int i = 601; i <= 800; ++i)
        write(0);
    EXPECT_EQ(sampleClock(), 3 * 48000 + 2400);
    EXPECT_EQ(bridge->audioStats().writes, 800u);
}

TEST_F(DeckLinkBridgeAudioTest, CountsRefusedBlocksAndAdvancesOnlyByWhatWasTaken)
{
    open();
    device->setFault(VirtualDeckLinkFault::ScheduleAudioSamples, true);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(write(480));
    EXPECT_EQ(bridge->audioStats().fails, 5u);
    EXPECT_EQ(sampleClock(), 0);
    device->setFault(VirtualDeckLinkFault::ScheduleAudioSamples, false);
    EXPECT_TRUE(write(480));
    EXPECT_EQ(sampleClock(), 480);
}

TEST_F(DeckLinkBridgeAudioTest, AudioCanBeSwitchedOffAndOnDuringPlaybackAndEndsWithTheOutput)
{
    open();
    scheduleFrames(4);
    ASSERT_TRUE(bridge->startScheduledPlayback());
    write(480);
    // Disabling audio returns the clock to 0, while the counters stay.
    bridge->disableAudioOutput();
    EXPECT_FALSE(device->output().isAudioEnabled());
    EXPECT_FALSE(write(480));
    EXPECT_EQ(bridge->audioStats().writes, 1u) << "a write without audio is not counted";
    EXPECT_EQ(sampleClock(), 0);

    EXPECT_TRUE(bridge->enableAudioOutput());
    EXPECT_TRUE(bridge->enableAudioOutput()) << "already on";
    EXPECT_TRUE(device->output().isAudioEnabled());
    EXPECT_TRUE(write(480));
    EXPECT_EQ(bridge->audioStats().writes, 2u) << "the counters are kept";

    bridge->disableOutput();
    EXPECT_FALSE(write(480));
    EXPECT_FALSE(bridge->enableAudioOutput());
    // With audio refused, the output still enables. Writes fail, and enableAudioOutput keeps
    // failing while the fault is on.
    device->setFault(VirtualDeckLinkFault::EnableAudioOutput, true);
    ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080p5994));
    EXPECT_FALSE(write(480)) << "the output came up without audio";
    EXPECT_FALSE(bridge->enableAudioOutput());
}

TEST_F(DeckLinkBridgeAudioTest, WritesFromTheAudioThreadNeverOutliveTheOutput)
{
    open();
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    // Writes 480-frame stereo blocks without pause and counts the accepted ones, while the main
    // thread tears the output down and rebuilds it over and over.
    std::thread writer([&] {
        std::vector<int16_t> block(960, 7);
        while (!stop) {
            if (bridge->writeAudioSamples(block.data(), 480))
                ++accepted;
        }
    });
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(1ms);
        bridge->disableOutput();
        ASSERT_TRUE(bridge->enableOutputWithMode(i % 2 ? kMode1080p5994 : deckLinkFourCC("Hp25")));
    }
    stop = true;
    writer.join();
    EXPECT_GT(accepted.load(), 0);
}
