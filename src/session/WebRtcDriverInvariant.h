#pragma once

// A broken invariant of the driver is a programming error: it is logged, the log is flushed and
// the program stops.
namespace WebRtcDriverInvariant {
void require(bool condition, const char* what);
}
