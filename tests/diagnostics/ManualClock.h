#pragma once

#include "diagnostics/MonotonicClock.h"

#include <atomic>
#include <chrono>
#include <memory>

// A monotonic clock that only the test moves; readable from any thread.
struct ManualClock {
    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1'000'000'000);

    MonotonicClock clock() const
    {
        auto value = now;
        return [value] { return std::chrono::nanoseconds(value->load()); };
    }
    void advance(std::chrono::nanoseconds by) { *now += by.count(); }
};
