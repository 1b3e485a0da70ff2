/*
 * Opens the default audio output with a callback that writes silence and counts pulls. It checks
 * the callback is pulled at least ten times within five seconds, always at the fixed buffer size,
 * and not at all after stop. On machines without sound, the opened output must report a silent
 * clock.
 */
#include "platform/audio/AudioOutputUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Machines without a sound card or a reachable sound server, as on CI.
bool withoutSound()
{
    // A machine counts as without sound when /dev/snd is absent and PULSE_SERVER is unset.
    return !std::filesystem::exists("/dev/snd") && !std::getenv("PULSE_SERVER");
}

} // namespace

TEST(DefaultAudioOutputTest, PullsBuffersFromWhicheverOutputItOpened)
{
    std::atomic<int> pulls{0};
    std::atomic<int> wrongSizes{0};
    auto output = openDefaultAudioOutput([&](int16_t* interleaved, int frameCount) {
        if (frameCount != AudioOutputUnit::kFramesPerBuffer)
            ++wrongSizes;
        // The callback fills frameCount × kChannels interleaved samples with zeros and returns 0.
        std::fill(interleaved, interleaved + frameCount * AudioOutputUnit::kChannels, int16_t{0});
        ++pulls;
        return 0;
    });
    ASSERT_TRUE(output);
    EXPECT_FALSE(output->description().empty());
    if (withoutSound()) {
        EXPECT_TRUE(output->isSilentClock()) << output->description();
    }

    ASSERT_EQ(output->start(), 0) << output->description();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pulls.load() < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    output->stop();
    EXPECT_GE(pulls.load(), 10);
    EXPECT_EQ(wrongSizes.load(), 0);

    // No pulls during the 40 ms after stop shows that stop halts the callbacks.
    const int atStop = pulls.load();
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(pulls.load(), atStop);
}
