#pragma once

#include <sched.h>

// Tests that judge a live stream's own frame rate need the sender, the receiver and the output to keep
// real time side by side. On fewer cores than this the sender itself falls behind its rate (a 30 fps
// sender was measured at 17 fps on two), and there is no rate of the stream's own left to judge.
inline constexpr int kCoresForSenderPace = 4;

inline bool machineKeepsSenderPace()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return true;
    return CPU_COUNT(&set) >= kCoresForSenderPace;
}
