/*
 * Gives a time in nanoseconds in one of two ways: from the steady clock, measured from
 * construction, or from an atomic counter that only advance() moves. steadyTimeAt maps a reading
 * back to a steady-clock instant.
 */
#include "platform/decklink_api/VirtualDeckLinkClock.h"

VirtualDeckLinkClock::VirtualDeckLinkClock(Kind kind)
    : kind_(kind)
    , origin_(std::chrono::steady_clock::now())
{
}

int64_t VirtualDeckLinkClock::nowNs() const
{
    if (kind_ == Kind::Manual)
        return manualNs_.load();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin_).count();
}

void VirtualDeckLinkClock::advance(std::chrono::nanoseconds step)
{
    // Zero and negative steps are ignored, so a manual clock never goes back. A real-time clock
    // ignores advance() entirely.
    if (kind_ == Kind::Manual && step.count() > 0)
        manualNs_.fetch_add(step.count());
}

std::chrono::steady_clock::time_point VirtualDeckLinkClock::steadyTimeAt(int64_t timeNs) const
{
    return origin_ + std::chrono::nanoseconds(timeNs);
}
