#pragma once

#include "diagnostics/TrackEvents.h"

// Something that reports analytics events.
class Trackable {
public:
    virtual ~Trackable() = default;
    virtual void trackEvent(const TrackEvents& event) = 0;
};
