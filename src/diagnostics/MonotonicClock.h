#pragma once

#include <chrono>
#include <functional>

// Time on a clock that never jumps (nanoseconds since an arbitrary start). Monitors take one so
// that tests can drive time by hand; it may be read on any thread.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;

inline MonotonicClock steadyMonotonicClock()
{
    return [] { return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()); };
}
