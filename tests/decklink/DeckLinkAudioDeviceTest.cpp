/*
 * Tests DeckLinkAudioDevice, which pulls playout audio from a delegate through an output unit's
 * render callback, plays it locally scaled by a local volume, and copies the unscaled block to a
 * sink while forwarding is on and a sink is set. The fixture builds the device with a factory that
 * makes ManualAudioOutput objects sharing one Record, so a test runs the render callback by hand
 * with pull() and reads how often units were created, started and stopped. The last two tests use
 * openSilentClockOutput, which keeps calling the render callback by itself. They check that the
 * delegate is released only after pulls have stopped, and that forwarding keeps real-time pace.
 */
#include "decklink/DeckLinkAudioDevice.h"

#include "DeckLinkAudioDeviceFakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Holds both int16 extremes, small odd values and 1001 so that scaling shows its rounding: in the
// 0.5 and 0.25 cases every expected value is the product truncated toward zero, for example 1001 ×
// 0.25 = 250.25 → 250 and 3 × 0.5 = 1.5 → 1.
const std::vector<int16_t> kPattern{32767, -32768, 3, -3, 1, -1, 1001, -1001, 0, 20000};

// The pattern repeated over one 10 ms block.
std::vector<int16_t> repeated(const std::vector<int16_t>& pattern)
{
    // Filled with the same wrapping index as PatternDelegate, so the result equals exactly what
    // one default pull of that pattern produces.
    std::vector<int16_t> block(AudioOutputUnit::kFramesPerBuffer * AudioOutputUnit::kChannels);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = pattern[i % pattern.size()];
    return block;
}

} // namespace

class DeckLinkAudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda captures its own copy of the shared Record, so every unit the device creates
        // reports into the same counters the tests read.
        device = std::make_shared<DeckLinkAudioDevice>([record = record](AudioRenderCallback render) {
            return std::make_unique<ManualAudioOutput>(std::move(render), record);
        });
        device->setAudioSink(&sink);
    }

    // Initialised with the delegate and playing on the manual output.
    void startWith(std::shared_ptr<RTCAudioDeviceDelegate> delegate)
    {
        // An ASSERT here returns only from this helper, so callers go on after a failure; the
        // final check at least stops output() from being reached with no unit.
        ASSERT_TRUE(device->initializeWithDelegate(std::move(delegate)));
        ASSERT_TRUE(device->initializePlayout());
        ASSERT_TRUE(device->startPlayout());
        ASSERT_NE(record->current, nullptr);
    }

    // Valid only while a unit exists, because the unit sets current in its constructor and clears
    // it in its destructor.
    ManualAudioOutput& output() { return *record->current; }

    std::shared_ptr<ManualAudioOutput::Record> record = std::make_shared<ManualAudioOutput::Record>();
    RecordingAudioSink sink; // outlives the device
    // Declared after sink, so it is destroyed first and the sink pointer it holds never dangles.
    std::shared_ptr<DeckLinkAudioDevice> device;
};

TEST_F(DeckLinkAudioDeviceTest, LocalVolumeScalesWhatPlaysButNeverWhatIsForwarded)
{
    struct Case {
        float volume;
        std::vector<int16_t> played;
    };
    const std::vector<int16_t> silence(kPattern.size(), 0);
    // The cases at 0.9995 and 0.999 expect the pattern unchanged, although 32767 × 0.999 would
    // give 32734. The case at 0.0005 expects silence, although 20000 × 0.0005 is 10. Negative and
    // NaN volumes expect silence too.
    const Case cases[] = {
        {1.0f, kPattern},
        {0.9995f, kPattern},
        {0.999f, kPattern},
        {0.5f, {16383, -16384, 1, -1, 0, 0, 500, -500, 0, 10000}},
        {0.25f, {8191, -8192, 0, 0, 0, 0, 250, -250, 0, 5000}},
        {0.0005f, silence},
        {0.0f, silence},
        {-0.5f, silence},
        {std::numeric_limits<float>::quiet_NaN(), silence},
    };

    startWith(std::make_shared<PatternDelegate>(kPattern));
    device->setDeckLinkOutputEnabled(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume);
        device->setLocalVolume(c.volume);
        std::vector<int16_t> played;
        EXPECT_EQ(output().pull(played), 0);
        EXPECT_EQ(played, repeated(c.played));
        ASSERT_FALSE(sink.blocks().empty());
        EXPECT_EQ(sink.blocks().back(), repeated(kPattern));
    }
    // Each pull forwards exactly one block, so nine cases give nine blocks.
    EXPECT_EQ(sink.blocks().size(), std::size(cases));
}

TEST_F(DeckLinkAudioDeviceTest, ForwardsOnlyWhileForwardingIsOnAndASinkIsSet)
{
    startWith(std::make_shared<PatternDelegate>(kPattern));
    std::vector<int16_t> played;

    EXPECT_FALSE(device->deckLinkOutputEnabled()); // off after creation
    output().pull(played);
    EXPECT_TRUE(sink.blocks().empty());
    EXPECT_EQ(played, repeated(kPattern)); // the local output plays regardless

    device->setDeckLinkOutputEnabled(true);
    output().pull(played);
    ASSERT_EQ(sink.blocks().size(), 1u);
    EXPECT_EQ(sink.blocks()[0].size(), size_t(AudioOutputUnit::kFramesPerBuffer * AudioOutputUnit::kChannels));

    // With forwarding on but no sink, the local output must still play; the count checked below
    // stays at 1 across this pull and the disabled one.
    device->setAudioSink(nullptr);
    output().pull(played);
    EXPECT_EQ(played, repeated(kPattern));
    device->setAudioSink(&sink);

    device->setDeckLinkOutputEnabled(false);
    output().pull(played);
    EXPECT_EQ(sink.blocks().size(), 1u);
}

TEST_F(DeckLinkAudioDeviceTest, WithoutADelegateItPlaysSilenceAndForwardsNothing)
{
    device->setDeckLinkOutputEnabled(true);
    // This succeeds without initializeWithDelegate or initializePlayout, and output() is used
    // right after, so startPlayout creates the unit itself.
    ASSERT_TRUE(device->startPlayout()); // the engine has not handed over its delegate yet
    EXPECT_TRUE(device->isPlaying());

    std::vector<int16_t> played;
    // The buffer starts as 0x7B7B, so an all-zero result shows the callback wrote silence rather
    // than leaving the buffer untouched.
    EXPECT_EQ(output().pull(played, AudioOutputUnit::kFramesPerBuffer, int16_t(0x7B7B)), 0);
    EXPECT_EQ(played, std::vector<int16_t>(played.size(), 0));
    EXPECT_TRUE(sink.blocks().empty());
}

TEST_F(DeckLinkAudioDeviceTest, ASecondInitializeKeepsTheFirstDelegateUntilTerminated)
{
    auto first = std::make_shared<PatternDelegate>(std::vector<int16_t>{111, -111});
    auto second = std::make_shared<PatternDelegate>(std::vector<int16_t>{222, -222});
    startWith(first);
    // Reports success even though the second delegate is ignored, as the zero call count below
    // shows.
    EXPECT_TRUE(device->initializeWithDelegate(second));

    std::vector<int16_t> played;
    output().pull(played);
    EXPECT_EQ(played, repeated({111, -111}));
    EXPECT_EQ(second->calls.load(), 0);

    // A later factory initialises the device again with its own delegate.
    ASSERT_TRUE(device->terminateDevice());
    // After terminate only the local variable may hold the first delegate.
    EXPECT_EQ(first.use_count(), 1) << "the device still holds the first delegate";
    startWith(second);
    output().pull(played);
    EXPECT_EQ(played, repeated({222, -222}));
}

TEST_F(DeckLinkAudioDeviceTest, PlayoutLifecycleDrivesOneOutputUnit)
{
    auto delegate = std::make_shared<PatternDelegate>(kPattern);
    ASSERT_TRUE(device->initializeWithDelegate(delegate));
    EXPECT_TRUE(device->isInitialized());
    // Handing over the delegate opens no output; only initializePlayout does.
    EXPECT_EQ(record->created, 0);

    EXPECT_TRUE(device->initializePlayout());
    // Repeated calls to initializePlayout, startPlayout and stopPlayout succeed but act only once,
    // as the counters show.
    EXPECT_TRUE(device->initializePlayout());
    EXPECT_TRUE(device->isPlayoutInitialized());
    EXPECT_EQ(record->created, 1);

    EXPECT_TRUE(device->startPlayout());
    EXPECT_TRUE(device->startPlayout());
    EXPECT_TRUE(device->isPlaying());
    EXPECT_EQ(record->starts, 1);

    EXPECT_TRUE(device->stopPlayout());
    EXPECT_TRUE(device->stopPlayout());
    EXPECT_FALSE(device->isPlaying());
    EXPECT_TRUE(device->isPlayoutInitialized());
    EXPECT_EQ(record->stops, 1);

    EXPECT_TRUE(device->startPlayout()); // the same unit starts again
    EXPECT_EQ(record->created, 1);
    EXPECT_EQ(record->starts, 2);

    // Recording is only a flag: nothing is opened for it.
    EXPECT_TRUE(device->initializeRecording());
    EXPECT_TRUE(device->startRecording());
    EXPECT_TRUE(device->isRecording());
    EXPECT_EQ(record->created, 1);

    EXPECT_TRUE(device->terminateDevice());
    EXPECT_EQ(record->destroyed, 1);
    EXPECT_FALSE(device->isPlaying());
    EXPECT_FALSE(device->isInitialized());
    EXPECT_FALSE(device->isPlayoutInitialized());
    EXPECT_FALSE(device->isRecordingInitialized());
}

TEST_F(DeckLinkAudioDeviceTest, OutputFailuresAreReportedAndLeaveTheDeviceStopped)
{
    // The output cannot be made at all.
    DeckLinkAudioDevice noOutput([](AudioRenderCallback) { return std::unique_ptr<AudioOutputUnit>(); });
    // The factory returns null, so both initializing and starting must fail without crashing.
    EXPECT_FALSE(noOutput.initializePlayout());
    EXPECT_FALSE(noOutput.isPlayoutInitialized());
    EXPECT_FALSE(noOutput.startPlayout());
    EXPECT_FALSE(noOutput.isPlaying());

    // The output is made but does not start; a later start can succeed.
    record->startStatus = -9985;
    EXPECT_TRUE(device->initializePlayout());
    EXPECT_FALSE(device->startPlayout());
    EXPECT_FALSE(device->isPlaying());
    // stopPlayout succeeds even though the failed start left nothing running.
    EXPECT_TRUE(device->stopPlayout());
    record->startStatus = 0;
    EXPECT_TRUE(device->startPlayout());
    EXPECT_TRUE(device->isPlaying());
    // The retry reuses the unit made by initializePlayout instead of making a new one.
    EXPECT_EQ(record->created, 1);
}

namespace {

// Notes whether it is dropped while a pull is running inside it, and counts pulls.
class WatchedDelegate final : public RTCAudioDeviceDelegate {
public:
    struct Probe {
        std::atomic<int> calls{0};
        std::atomic<int> inside{0};
        // Starts at -1, so -1 after terminate means the delegate was never destroyed, and 0 means
        // it was destroyed with no pull in progress.
        std::atomic<int> insideWhenDropped{-1};
    };
    explicit WatchedDelegate(Probe& probe)
        : probe_(probe)
    {
    }
    ~WatchedDelegate() override { probe_.insideWhenDropped = probe_.inside.load(); }
    int getPlayoutData(int16_t* interleaved, int frameCount) override
    {
        ++probe_.inside;
        ++probe_.calls;
        std::fill(interleaved, interleaved + frameCount * kChannels, int16_t{0});
        std::this_thread::sleep_for(3ms); // widens the window in which a drop would hit a pull
        --probe_.inside;
        return 0;
    }

private:
    // Held by reference, so the Probe must outlive the delegate; in the test it is declared before
    // the delegate in the same loop scope.
    Probe& probe_;
};

} // namespace

TEST_F(DeckLinkAudioDeviceTest, StopsPullingBeforeTheDelegateIsDropped)
{
    // A local device that shadows the fixture's own, driven by a real clock instead of manual
    // pulls.
    DeckLinkAudioDevice device([](AudioRenderCallback render) { return openSilentClockOutput(std::move(render), "test"); });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        WatchedDelegate::Probe probe;
        auto delegate = std::make_shared<WatchedDelegate>(probe);
        std::weak_ptr<WatchedDelegate> watched = delegate;
        ASSERT_TRUE(device.initializeWithDelegate(std::move(delegate)));
        ASSERT_TRUE(device.initializePlayout());
        ASSERT_TRUE(device.startPlayout());
        // Waits until the output thread is certainly pulling before it terminates.
        while (probe.calls.load() < 3)
            std::this_thread::sleep_for(1ms);
        // Shifts the moment of terminate by 0 to 8 ms between rounds, so it lands at different
        // points relative to the 3 ms pulls.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 2));

        ASSERT_TRUE(device.terminateDevice());
        // The local pointer was moved into the device, so the device held the only owner.
        EXPECT_TRUE(watched.expired()) << "the delegate is still held";
        EXPECT_EQ(probe.insideWhenDropped.load(), 0);
        const int callsAtTerminate = probe.calls.load();
        std::this_thread::sleep_for(30ms);
        // No pull may reach the delegate after terminate; 30 ms covers several 10 ms blocks.
        EXPECT_EQ(probe.calls.load(), callsAtTerminate);
    }
}

TEST_F(DeckLinkAudioDeviceTest, ForwardsA440HzToneInRealTime10MsBlocksOnTheSilentClock)
{
    RecordingAudioSink sink;
    DeckLinkAudioDevice device([](AudioRenderCallback render) {
        return openSilentClockOutput(std::move(render), "no output device");
    });
    device.setAudioSink(&sink);
    device.setDeckLinkOutputEnabled(true);
    // The local output plays at half level, but the peak check below expects full amplitude, which
    // proves the forwarded copy is not scaled.
    device.setLocalVolume(0.5f);
    constexpr double kAmplitude = 16000.0;

    ASSERT_TRUE(device.initializeWithDelegate(std::make_shared<ToneDelegate>(440.0, kAmplitude)));
    ASSERT_TRUE(device.initializePlayout());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(device.startPlayout());
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(device.stopPlayout());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(device.terminateDevice());

    const auto blocks = sink.blocks();
    std::vector<int16_t> left;
    for (const auto& block : blocks) {
        ASSERT_EQ(block.size(), size_t(AudioOutputUnit::kFramesPerBuffer * AudioOutputUnit::kChannels));
        for (size_t i = 0; i < block.size(); i += 2) {
            // ToneDelegate writes the same sample to both channels, so any difference would mean
            // forwarded blocks were corrupted.
            ASSERT_EQ(block[i], block[i + 1]);
            left.push_back(block[i]);
        }
    }
    // Real-time pace: as many frames as 48 kHz gives over the time played.
    const double expectedFrames = elapsed * AudioOutputUnit::kSampleRate;
    // Over about 5 s this expects about 240000 frames, with a tolerance of about 7200.
    EXPECT_NEAR(double(left.size()), expectedFrames, expectedFrames * 0.03);

    // The forwarded tone is continuous, at 440 Hz and at full level despite the local volume.
    int rising = 0;
    int16_t peak = 0;
    for (size_t i = 1; i < left.size(); ++i) {
        // Each negative-to-non-negative step marks one cycle, so about 2200 crossings over 5 s
        // gives 440 Hz, and ±1 Hz allows about ±5 crossings.
        if (left[i - 1] < 0 && left[i] >= 0)
            ++rising;
        peak = std::max<int16_t>(peak, left[i]);
    }
    // The duration comes from the frame count rather than wall time, so the frequency is measured
    // in stream time.
    const double seconds = double(left.size()) / AudioOutputUnit::kSampleRate;
    EXPECT_NEAR(rising / seconds, 440.0, 1.0);
    EXPECT_NEAR(peak, kAmplitude, 2.0);
}
