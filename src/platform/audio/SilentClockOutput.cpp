/*
 * Runs the silent clock. start() spawns a thread that loops in run(): it zero-fills the buffer,
 * hands it to the render callback, then sleeps until the next absolute deadline. stop() sets
 * stopping_, wakes the thread and joins it. controlMutex_ keeps a start and a stop from
 * interleaving. mutex_ guards the flags and is dropped around the render call, so stop() can raise
 * stopping_ while a pull is under way.
 */
#include "platform/audio/SilentClockOutput.h"

#include <algorithm>
#include <system_error>

SilentClockOutput::SilentClockOutput(AudioRenderCallback render, std::string reason)
    : render_(std::move(render))
    , reason_(std::move(reason))
    , buffer_(static_cast<size_t>(kFramesPerBuffer) * kChannels)
{
}

SilentClockOutput::~SilentClockOutput()
{
    stop();
}

int SilentClockOutput::start()
{
    std::lock_guard control(controlMutex_);
    std::lock_guard lock(mutex_);
    if (running_)
        return 0;
    stopping_ = false;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
        // The thread could not be created, so running_ stays false; a positive system error code
        // comes back negated, and anything else gives -1.
        return error.code().value() > 0 ? -error.code().value() : -1;
    }
    running_ = true;
    return 0;
}

void SilentClockOutput::stop()
{
    std::lock_guard control(controlMutex_);
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        stopping_ = true;
        running_ = false;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    // The join happens after mutex_ is released, because run() must relock mutex_ to see stopping_
    // and leave its loop.
    thread.join();
}

bool SilentClockOutput::isRunning() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

std::string SilentClockOutput::description() const
{
    return "silent clock at 48000 Hz (" + reason_ + ")";
}

void SilentClockOutput::run()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point origin = Clock::now();
    int64_t pulled = 0;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        std::fill(buffer_.begin(), buffer_.end(), int16_t{0});
        if (render_)
            render_(buffer_.data(), kFramesPerBuffer);
        ++pulled;
        // Deadlines count from origin, so a slow callback does not push later pulls back: the
        // third pull always aims at origin plus three periods.
        Clock::time_point deadline = origin + pulled * kBufferPeriod;
        const Clock::time_point now = Clock::now();
        // Lagging more than kMaxLag (200 ms) restarts the schedule at now, so the wait returns at
        // once and the missed periods are dropped rather than pulled in a burst.
        if (now - deadline > kMaxLag) {
            origin = now;
            pulled = 0;
            deadline = now;
        }
        lock.lock();
        // The predicate ends the wait early when stop() raises stopping_, and it also covers
        // spurious wake-ups.
        wake_.wait_until(lock, deadline, [this] { return stopping_; });
    }
}
