#pragma once

#include <QString>

#include <cstdint>

// A display mode of a DeckLink device.
struct DeckLinkDisplayModeInfo {
    QString name;           // "Unknown" when the driver gives none
    uint32_t modeValue = 0; // the display-mode code (four characters)
    int64_t width = 0;
    int64_t height = 0;
    double frameRate = 0;   // timescale / frame duration; 0 when the duration is below 1

    bool operator==(const DeckLinkDisplayModeInfo&) const = default;
};
