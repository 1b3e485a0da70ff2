#pragma once

// The time base of the virtual driver's playback: real time, or a clock that only moves when a
// test advances it.

#include <atomic>
#include <chrono>
#include <cstdint>

class VirtualDeckLinkClock {
public:
    enum class Kind { RealTime, Manual };

    explicit VirtualDeckLinkClock(Kind kind);

    Kind kind() const { return kind_; }
    // Nanoseconds since the clock was made.
    int64_t nowNs() const;
    // Manual clocks only.
    void advance(std::chrono::nanoseconds step);
    // The steady-clock instant at which this clock reads timeNs (real-time clocks only).
    std::chrono::steady_clock::time_point steadyTimeAt(int64_t timeNs) const;

private:
    const Kind kind_;
    const std::chrono::steady_clock::time_point origin_;
    std::atomic<int64_t> manualNs_{0};
};
