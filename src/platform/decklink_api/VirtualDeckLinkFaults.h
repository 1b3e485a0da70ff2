#pragma once

// Failures a test can switch on in the virtual driver or one of its devices; a switched-on
// operation fails with E_FAIL (or, for interface queries, answers no interface) until it is
// switched off.

#include <atomic>
#include <cstdint>

enum class VirtualDeckLinkFault : uint32_t {
    // Driver.
    InstallDeviceNotifications,
    APIVersionInt,
    APIVersionString,
    // Device.
    DisplayName,
    AttributeRead,
    DisplayModeIterator,
    GetDisplayMode,
    EnableVideoOutput,
    EnableAudioOutput,
    RowBytes,
    CreateVideoFrame,
    FrameBufferAccess,
    FrameMetadataExtensions,
    ScheduleVideoFrame,
    StartScheduledPlayback,
    BufferedFrameCount,
    ScheduleAudioSamples,
    ScheduledStreamTime,
};

class VirtualDeckLinkFaults {
public:
    void set(VirtualDeckLinkFault fault, bool on)
    {
        const uint64_t bit = uint64_t(1) << static_cast<uint32_t>(fault);
        if (on)
            bits_.fetch_or(bit);
        else
            bits_.fetch_and(~bit);
    }
    bool has(VirtualDeckLinkFault fault) const
    {
        return (bits_.load() >> static_cast<uint32_t>(fault)) & 1;
    }

private:
    std::atomic<uint64_t> bits_{0};
};
