/*
 * Checks that SilentClockOutput calls its render callback at a steady pace of about 100 pulls per
 * second, whatever each pull costs. It also checks that the pace resumes rather than bursting
 * after a long stall, and that no pull happens after stop. PullCounter supplies the callback and
 * records every call in atomics, so the test thread can read the counts while the output is still
 * pulling. Each test starts the output, sleeps, stops it and then compares the counts.
 */
#include "platform/audio/SilentClockOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Counts pulls and can make chosen pulls slow.
struct PullCounter {
    // Incremented before anything else in the callback, so the first pull is number 1.
    std::atomic<int> pulls{0};
    std::atomic<int> wrongSizes{0};
    std::chrono::milliseconds workPerPull{0};
    // Pull numbers start at 1, so the default of -1 means no pull ever stalls.
    int stallAtPull = -1;
    std::chrono::milliseconds stall{0};
    // Set only once the stalled pull has finished sleeping, so the test can measure from the end
    // of the stall.
    std::atomic<bool> stallOver{false};

    AudioRenderCallback callback()
    {
        return [this](int16_t*, int frameCount) {
            // With stallAtPull = 3, the third call to the callback is the one that sleeps.
            const int n = ++pulls;
            if (frameCount != AudioOutputUnit::kFramesPerBuffer)
                ++wrongSizes;
            if (n == stallAtPull) {
                std::this_thread::sleep_for(stall);
                stallOver = true;
            }
            else if (workPerPull.count() > 0)
                std::this_thread::sleep_for(workPerPull);
            return 0;
        };
    }
};

} // namespace

TEST(SilentClockOutputTest, SlowPullsDoNotMakeThePaceDrift)
{
    // Each pull takes 4 ms; a clock that slept a fixed 10 ms after each pull would fall ~30 % behind.
    PullCounter counter;
    counter.workPerPull = 4ms;
    SilentClockOutput output(counter.callback(), "test");
    const auto started = Clock::now();
    ASSERT_EQ(output.start(), 0);
    std::this_thread::sleep_for(1s);
    output.stop();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    // The expected rate is one pull per 10 ms. For an elapsed time of 1.003 s that gives about 100
    // pulls.
    const double expected = elapsed * 100.0;
    // The tolerance is ±5 %. A clock paying 4 ms of work plus a fixed 10 ms sleep would manage
    // only about 71 pulls, far outside it.
    EXPECT_NEAR(counter.pulls.load(), expected, expected * 0.05);
    EXPECT_EQ(counter.wrongSizes.load(), 0);
}

TEST(SilentClockOutputTest, ResumesThePaceAfterAStallInsteadOfBursting)
{
    PullCounter counter;
    counter.stallAtPull = 3;
    counter.stall = 400ms;
    SilentClockOutput output(counter.callback(), "test");
    ASSERT_EQ(output.start(), 0);
    // Catching up after the 400 ms stall would pull ~40 buffers at once.
    while (!counter.stallOver.load())
        std::this_thread::sleep_for(1ms);
    // This snapshot is taken right after the stalled pull returns, so pulls are counted from the
    // end of the stall.
    const int afterStall = counter.pulls.load();
    std::this_thread::sleep_for(100ms);
    const int inNext100Ms = counter.pulls.load() - afterStall;
    output.stop();

    // About 10 pulls are expected at the normal pace. At least 3 shows pulling resumed, and at
    // most 16 rules out a catch-up burst.
    EXPECT_GE(inNext100Ms, 3);
    EXPECT_LE(inNext100Ms, 16);
}

TEST(SilentClockOutputTest, NoPullAfterStopAndARestartResumes)
{
    PullCounter counter;
    SilentClockOutput output(counter.callback(), "no output device");
    // Stopping an output that never started must do nothing and leave it not running.
    output.stop(); // before start: nothing to do
    EXPECT_FALSE(output.isRunning());

    for (int round = 0; round < 2; ++round) {
        const int before = counter.pulls.load();
        ASSERT_EQ(output.start(), 0);
        // A second start while running also reports 0 instead of failing.
        EXPECT_EQ(output.start(), 0); // already running
        EXPECT_TRUE(output.isRunning());
        std::this_thread::sleep_for(50ms);
        output.stop();
        EXPECT_FALSE(output.isRunning());
        const int atStop = counter.pulls.load();
        EXPECT_GT(atStop, before);
        // 40 ms is four pull periods, so any pull after stop would show up as a changed count.
        std::this_thread::sleep_for(40ms);
        EXPECT_EQ(counter.pulls.load(), atStop) << "round " << round;
    }
    // The description must contain the text passed to the constructor.
    EXPECT_NE(output.description().find("no output device"), std::string::npos);
}
