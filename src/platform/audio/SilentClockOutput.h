#pragma once

#include "platform/audio/AudioOutputUnit.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Pulls one buffer every 10 ms on its own thread and discards it. Pulls are scheduled on absolute
// steady-clock deadlines, so a slow callback does not make the pace drift; after a stall longer
// than kMaxLag the schedule restarts from now instead of pulling the missed buffers in a burst.
class SilentClockOutput final : public AudioOutputUnit {
public:
    static constexpr std::chrono::nanoseconds kBufferPeriod{
        std::chrono::nanoseconds(std::chrono::seconds(1)) * kFramesPerBuffer / kSampleRate};
    static constexpr std::chrono::milliseconds kMaxLag{200};

    SilentClockOutput(AudioRenderCallback render, std::string reason);
    ~SilentClockOutput() override;
    SilentClockOutput(const SilentClockOutput&) = delete;
    SilentClockOutput& operator=(const SilentClockOutput&) = delete;

    int start() override;
    void stop() override;
    bool isRunning() const override;
    bool isSilentClock() const override { return true; }
    std::string description() const override;

private:
    void run();

    const AudioRenderCallback render_;
    const std::string reason_;

    // Serialises start() and stop().
    std::mutex controlMutex_;
    // Guarded by mutex_; stop() joins the thread outside it.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool running_ = false;
    std::thread thread_;

    // Touched only by the clock thread.
    std::vector<int16_t> buffer_;
};
