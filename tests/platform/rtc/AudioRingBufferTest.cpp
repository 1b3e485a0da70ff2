/*
 * AudioRingBuffer(capacity, prebuffer) stores interleaved stereo int16 frames. write drops the
 * oldest frames when the buffer is full. mixInto adds buffered frames onto the output with
 * saturation and returns how many it used, but only once the prebuffer is filled, both at the
 * start and again after running dry. AudioPlayoutMixer keeps one such buffer per track, writes the
 * sum of enabled tracks into the playout buffer, drains disabled tracks, and outputs silence when
 * no source is left.
 */
#include "platform/rtc/AudioPlayoutMixer.h"
#include "platform/rtc/AudioRingBuffer.h"
#include "platform/rtc/RTCAudioTrack.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int16_t> frames(int count, int16_t left, int16_t right)
{
    std::vector<int16_t> samples;
    for (int i = 0; i < count; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    return samples;
}

std::vector<int16_t> mixed(AudioRingBuffer& buffer, int count, int* got = nullptr)
{
    // The output starts at zero, so after mixInto adds onto it, it holds exactly the buffered
    // sound.
    std::vector<int16_t> out(size_t(count) * 2, 0);
    const int n = buffer.mixInto(out.data(), count);
    if (got)
        *got = n;
    return out;
}

} // namespace

TEST(AudioRingBufferTest, HandsOutWhatWasWrittenInOrder)
{
    AudioRingBuffer buffer(100, 0);
    auto first = frames(30, 1, -1);
    auto second = frames(30, 2, -2);
    buffer.write(first.data(), 30);
    buffer.write(second.data(), 30);
    int got = 0;
    // The 40 frames taken are 30 from the first write and 10 from the second, which leaves 20.
    auto out = mixed(buffer, 40, &got);
    EXPECT_EQ(got, 40);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], -1);
    EXPECT_EQ(out[2 * 30], 2);
    EXPECT_EQ(buffer.bufferedFrames(), 20);
}

TEST(AudioRingBufferTest, FullBufferDropsTheOldestSound)
{
    AudioRingBuffer buffer(50, 0);
    auto old = frames(40, 1, 1);
    auto fresh = frames(40, 2, 2);
    buffer.write(old.data(), 40);
    buffer.write(fresh.data(), 40);
    EXPECT_EQ(buffer.bufferedFrames(), 50);
    // 80 frames into a capacity of 50 drop the 30 oldest. What remains is old frames 30 to 39,
    // then all 40 fresh frames.
    EXPECT_EQ(buffer.overflowFrames(), 30);
    int got = 0;
    auto out = mixed(buffer, 50, &got);
    EXPECT_EQ(got, 50);
    EXPECT_EQ(out[0], 1) << "the newest 10 old frames survive";
    EXPECT_EQ(out[2 * 10], 2);
    EXPECT_EQ(out[2 * 49], 2);
}

TEST(AudioRingBufferTest, OversizedWriteKeepsItsNewestPart)
{
    AudioRingBuffer buffer(10, 0);
    std::vector<int16_t> ramp;
    for (int i = 0; i < 25; ++i) {
        ramp.push_back(int16_t(i));
        ramp.push_back(int16_t(i));
    }
    // 25 frames into a capacity of 10 keep frames 15 to 24. out[18] is the left sample of the
    // tenth frame kept, which is 24.
    buffer.write(ramp.data(), 25);
    auto out = mixed(buffer, 10);
    EXPECT_EQ(out[0], 15);
    EXPECT_EQ(out[18], 24);
}

TEST(AudioRingBufferTest, RunningDryWaitsForThePrebufferAgain)
{
    // With a prebuffer of 100, 60 frames give nothing. Writing 120 lets 100 play and leaves 20.
    // Asking for 50 then yields those 20 and one underrun. Refilling with 60 is again below 100,
    // so nothing plays.
    AudioRingBuffer buffer(1000, 100);
    auto block = frames(60, 7, 7);
    buffer.write(block.data(), 60);
    int got = -1;
    mixed(buffer, 10, &got);
    EXPECT_EQ(got, 0) << "not enough buffered yet";
    buffer.write(block.data(), 60);
    auto out = mixed(buffer, 100, &got);
    EXPECT_EQ(got, 100);
    EXPECT_EQ(out[0], 7);
    out = mixed(buffer, 50, &got);
    EXPECT_EQ(got, 20) << "what is left is handed out, the rest is silence";
    EXPECT_EQ(out[2 * 20], 0);
    EXPECT_EQ(buffer.underruns(), 1);
    buffer.write(block.data(), 60);
    mixed(buffer, 10, &got);
    EXPECT_EQ(got, 0) << "refilling after running dry";
}

TEST(AudioRingBufferTest, MixingSaturates)
{
    AudioRingBuffer buffer(10, 0);
    auto loud = frames(4, 30000, -30000);
    buffer.write(loud.data(), 4);
    std::vector<int16_t> out = frames(4, 10000, -10000);
    // 30000 + 10000 clamps to 32767, and -30000 - 10000 clamps to -32768.
    buffer.mixInto(out.data(), 4);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
}

TEST(AudioPlayoutMixerTest, MixesEnabledTracksAndDrainsDisabledOnes)
{
    AudioPlayoutMixer mixer;
    auto a = RTCAudioTrack::create(QStringLiteral("a"), nullptr);
    auto b = RTCAudioTrack::create(QStringLiteral("b"), nullptr);
    auto bufferA = mixer.addSource(a);
    auto bufferB = mixer.addSource(b);
    // One 10 ms block beyond the prebuffer lets the first pull start playback.
    const int n = AudioPlayoutMixer::kPrebufferFrames + AudioPlayoutMixer::kFramesPer10Ms;
    auto soundA = frames(n, 100, 100);
    auto soundB = frames(n, 20, 20);
    bufferA->write(soundA.data(), n);
    bufferB->write(soundB.data(), n);

    // Filling with 555 shows that the mixer overwrites its output: 100 + 20 gives 120 and not 675.
    std::vector<int16_t> out(AudioPlayoutMixer::kFramesPer10Ms * 2, 555);
    EXPECT_EQ(mixer.getPlayoutData(out.data(), AudioPlayoutMixer::kFramesPer10Ms), 0);
    EXPECT_EQ(out[0], 120);

    b->setIsEnabled(false);
    mixer.getPlayoutData(out.data(), AudioPlayoutMixer::kFramesPer10Ms);
    EXPECT_EQ(out[0], 100);
    // B's buffer lost two 10 ms blocks, so a disabled track is still read and its sound discarded.
    EXPECT_EQ(bufferB->bufferedFrames(), n - 2 * AudioPlayoutMixer::kFramesPer10Ms) << "a disabled track's sound is dropped";

    // After the test's track is released, its source contributes nothing and the output is silent.
    // Removing A's buffer leaves a count of 1.
    a.reset();
    mixer.getPlayoutData(out.data(), AudioPlayoutMixer::kFramesPer10Ms);
    EXPECT_EQ(out[0], 0) << "silence when no enabled track is left";
    mixer.removeSource(bufferA);
    EXPECT_EQ(mixer.sourceCount(), 1);
}

TEST(AudioPlayoutMixerTest, SilenceWithoutSources)
{
    AudioPlayoutMixer mixer;
    std::vector<int16_t> out(100 * 2, 1234);
    EXPECT_EQ(mixer.getPlayoutData(out.data(), 100), 0);
    for (int16_t sample : out)
        ASSERT_EQ(sample, 0);
    // A null output with a frame count returns without writing.
    EXPECT_EQ(mixer.getPlayoutData(nullptr, 100), 0);
}
