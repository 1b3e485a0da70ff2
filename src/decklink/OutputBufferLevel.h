#pragma once

#include <QString>

#include <array>
#include <optional>

// How many frames the output keeps ahead: both the preroll length and the most frames the device
// may hold before a new live frame is dropped. The raw value is the frame count.
enum class OutputBufferLevel : int {
    Low = 2,
    Balanced = 4,
    Safe = 6,
};

inline constexpr std::array<OutputBufferLevel, 3> kAllOutputBufferLevels{
    OutputBufferLevel::Low, OutputBufferLevel::Balanced, OutputBufferLevel::Safe};

constexpr int outputBufferLevelFrames(OutputBufferLevel level)
{
    return static_cast<int>(level);
}

// Only 2, 4 and 6 make a level.
constexpr std::optional<OutputBufferLevel> outputBufferLevelFromRawValue(long long rawValue)
{
    switch (rawValue) {
    case 2: return OutputBufferLevel::Low;
    case 4: return OutputBufferLevel::Balanced;
    case 6: return OutputBufferLevel::Safe;
    default: return std::nullopt;
    }
}

inline QString outputBufferLevelDisplayName(OutputBufferLevel level)
{
    switch (level) {
    case OutputBufferLevel::Low: return QStringLiteral("Low (2 frames)");
    case OutputBufferLevel::Balanced: return QStringLiteral("Balanced (4 frames) (Default)");
    case OutputBufferLevel::Safe: return QStringLiteral("Safe (6 frames)");
    }
    return QStringLiteral("Balanced (4 frames) (Default)");
}
