// DeckLinkOutputManager: which display mode of a device to enable, for a detected stream and for
// the slate while the stream's format is unknown.

#include "decklink/DeckLinkOutputManager.h"

#include <array>
#include <cmath>

namespace {

// A mode counts as the target rate when its rate lies within 1 fps of it, so a snapped 30 accepts
// 29.97 and 30.0 alike, and 59.94 passes for 60.
constexpr double kRateMatch = 1.0;
// Two aspect ratios count as equal within 0.05; 1280x720 and 1920x1080 are both about 1.778, while
// 4:3 at about 1.333 is far outside.
constexpr double kAspectMatch = 0.05;
// The rates defaultHDMode tries in turn for a 1920x1080 mode; earlier entries win whatever order
// the device lists its modes in.
constexpr std::array<double, 7> kPreferredHDRates{25.0, 29.97, 30.0, 50.0, 59.94, 24.0, 23.976};

double aspectOf(int64_t width, int64_t height)
{
    // A height below 1 gives aspect 0 rather than dividing by zero.
    return height < 1 ? 0.0 : double(width) / double(height);
}

int64_t areaOf(const DeckLinkDisplayModeInfo& mode)
{
    return mode.width * mode.height;
}

bool isFullHD(const DeckLinkDisplayModeInfo& mode)
{
    return mode.width == 1920 && mode.height == 1080;
}

// The largest, the earliest on a tie.
const DeckLinkDisplayModeInfo* largest(const std::vector<const DeckLinkDisplayModeInfo*>& modes)
{
    const DeckLinkDisplayModeInfo* best = nullptr;
    for (const DeckLinkDisplayModeInfo* mode : modes) {
        if (!best || areaOf(*mode) > areaOf(*best))
            best = mode;
    }
    return best;
}

} // namespace

// Narrows by rate first, then prefers an exact size, then the same-aspect mode with the smallest
// area covering both dimensions, then the largest same-aspect mode, then the largest at that rate.
// For example, 1280x720 at 50 on a device with 1080p50 and 2160p50 has no exact match; both are
// 16:9 and both cover it, so 1080p50 wins by area.
std::optional<DeckLinkDisplayModeInfo> DeckLinkOutputManager::findBestMode(int64_t deviceIndex, int64_t width,
    int64_t height, double fps)
{
    const std::vector<DeckLinkDisplayModeInfo> modes = bridge_->displayModesForDeviceAtIndex(deviceIndex);
    const double target = snapFrameRate(fps);
    const double aspect = aspectOf(width, height);

    std::vector<const DeckLinkDisplayModeInfo*> candidates;
    for (const DeckLinkDisplayModeInfo& mode : modes) {
        if (std::abs(mode.frameRate - target) < kRateMatch)
            candidates.push_back(&mode);
    }
    // No mode near the rate means no match at all, even if a mode of the right size exists at
    // another rate.
    if (candidates.empty()) {
        info(QStringLiteral("DeckLink: No modes at %1fps — cannot match").arg(QString::number(target, 'f', 2)));
        return std::nullopt;
    }

    for (const DeckLinkDisplayModeInfo* mode : candidates) {
        if (mode->width == width && mode->height == height) {
            info(QStringLiteral("DeckLink: Mode match — exact: ") + mode->name);
            return *mode;
        }
    }

    std::vector<const DeckLinkDisplayModeInfo*> sameAspect;
    for (const DeckLinkDisplayModeInfo* mode : candidates) {
        if (std::abs(aspectOf(mode->width, mode->height) - aspect) < kAspectMatch)
            sameAspect.push_back(mode);
    }
    if (!sameAspect.empty()) {
        const DeckLinkDisplayModeInfo* smallestAbove = nullptr;
        for (const DeckLinkDisplayModeInfo* mode : sameAspect) {
            if (mode->width >= width && mode->height >= height
                && (!smallestAbove || areaOf(*mode) < areaOf(*smallestAbove)))
                smallestAbove = mode;
        }
        if (smallestAbove) {
            info(QStringLiteral("DeckLink: Mode match — same aspect, upscale: ") + smallestAbove->name);
            return *smallestAbove;
        }
        // Never null here, since sameAspect is not empty; every same-aspect mode is smaller in
        // some dimension.
        const DeckLinkDisplayModeInfo* below = largest(sameAspect);
        info(QStringLiteral("DeckLink: Mode match — same aspect, downscale: ") + below->name);
        return *below;
    }

    // candidates is not empty, so best is never null.
    const DeckLinkDisplayModeInfo* best = largest(candidates);
    info(QStringLiteral("DeckLink: Mode match — best available: ") + best->name
        + QStringLiteral(" (aspect differs, will letterbox)"));
    return *best;
}

std::optional<DeckLinkDisplayModeInfo> DeckLinkOutputManager::defaultHDMode(int64_t deviceIndex)
{
    const std::vector<DeckLinkDisplayModeInfo> modes = bridge_->displayModesForDeviceAtIndex(deviceIndex);
    if (modes.empty())
        return std::nullopt;
    // The outer loop is over rates, so a 25 fps mode wins over a 29.97 one listed earlier.
    for (double rate : kPreferredHDRates) {
        for (const DeckLinkDisplayModeInfo& mode : modes) {
            if (isFullHD(mode) && std::abs(mode.frameRate - rate) < kRateMatch)
                return mode;
        }
    }
    // Any 1080 mode at a rate outside the preferred list.
    for (const DeckLinkDisplayModeInfo& mode : modes) {
        if (isFullHD(mode))
            return mode;
    }
    // Any mode at least 1920x1080 is accepted, except one whose name mentions "interlace" in any
    // case or holds a lowercase 'i' anywhere.
    for (const DeckLinkDisplayModeInfo& mode : modes) {
        if (mode.width >= 1920 && mode.height >= 1080 && !mode.name.toLower().contains(QStringLiteral("interlace"))
            && !mode.name.contains(QLatin1Char('i')))
            return mode;
    }
    // Reached only when no mode is at least full HD; the first listed mode is used.
    return modes.front();
}
