#pragma once

#include <QString>

#include <cstdint>

// A DeckLink device able to play out, as the bridge lists it.
struct DeckLinkDeviceInfo {
    QString displayName;      // "DeckLink" when the driver gives none
    int64_t deviceIndex = -1; // raw index into the bridge's unfiltered device list
    bool supportsPlayback = false;

    bool operator==(const DeckLinkDeviceInfo&) const = default;
};
