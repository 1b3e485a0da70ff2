/*
 * Implements the test audio device. The lifecycle calls log their names under a mutex, and
 * startPlayout spawns a thread that pulls one 10 ms interleaved stereo block per tick from the
 * delegate. The loop keeps totals of non-silent blocks, peak and zero crossings in atomics, which
 * tests can read while it runs. terminateDevice and the destructor stop playout first, so the
 * thread is joined before the device goes away.
 */
#include "TestAudioDevice.h"

#include <chrono>
#include <cstdlib>

TestAudioDevice::~TestAudioDevice()
{
    stopPlayout();
}

void TestAudioDevice::record(const std::string& call)
{
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
}

std::vector<std::string> TestAudioDevice::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

bool TestAudioDevice::initializeWithDelegate(std::shared_ptr<RTCAudioDeviceDelegate> delegate)
{
    // record locks the same non-recursive mutex, so it runs before the lock here. A repeated call
    // keeps the first delegate.
    record("initialize");
    std::lock_guard lock(mutex_);
    if (!initialized_) {
        delegate_ = std::move(delegate);
        initialized_ = true;
    }
    return true;
}

bool TestAudioDevice::terminateDevice()
{
    stopPlayout();
    record("terminate");
    std::lock_guard lock(mutex_);
    delegate_.reset();
    initialized_ = false;
    playoutInitialized_ = false;
    return true;
}

bool TestAudioDevice::initializePlayout()
{
    record("initializePlayout");
    playoutInitialized_ = true;
    return true;
}

bool TestAudioDevice::startPlayout()
{
    if (playing_)
        return true;
    record("startPlayout");
    playing_ = true;
    puller_ = std::thread([this] { pullLoop(); });
    return true;
}

bool TestAudioDevice::stopPlayout()
{
    // exchange lets only the call that turns playing off join the thread and log; later calls
    // return at once.
    if (!playing_.exchange(false))
        return true;
    if (puller_.joinable())
        puller_.join();
    record("stopPlayout");
    return true;
}

double TestAudioDevice::measuredFrequencyHz() const
{
    const int64_t frames = measuredFrames_;
    // Two crossings make one cycle. For example, 200 crossings over 4800 frames (0.1 s at 48 kHz)
    // give 100 / 0.1 = 1000 Hz.
    return frames > 0 ? double(crossings_) / 2.0 / (double(frames) / 48000.0) : 0.0;
}

void TestAudioDevice::pullLoop()
{
    std::shared_ptr<RTCAudioDeviceDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // The delegate is copied once under the lock, so each block needs no locking.
        delegate = delegate_;
    }
    int16_t block[RTCAudioDeviceDelegate::kFramesPer10Ms * 2];
    auto next = std::chrono::steady_clock::now();
    while (playing_) {
        // An absolute deadline keeps ticks 10 ms apart on average even when a pull runs long.
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        if (!delegate)
            continue;
        delegate->getPlayoutData(block, RTCAudioDeviceDelegate::kFramesPer10Ms);
        int peak = 0;
        int crossings = 0;
        for (int i = 0; i < RTCAudioDeviceDelegate::kFramesPer10Ms; ++i) {
            peak = std::max(peak, std::abs(int(block[2 * i])));
            if (i > 0 && (block[2 * (i - 1)] < 0) != (block[2 * i] < 0))
                ++crossings;
        }
        // A block whose left-channel peak is 300 or less counts as silence and adds nothing to the
        // totals.
        if (peak > 300) {
            ++nonSilentBlocks_;
            peak_ = std::max(peak_.load(), peak);
            crossings_ += crossings;
            measuredFrames_ += RTCAudioDeviceDelegate::kFramesPer10Ms;
        }
    }
}
