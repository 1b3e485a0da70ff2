#pragma once

// The DeckLink programming interface: reference-counted interfaces (QueryInterface, AddRef,
// Release; result 0 is success) and the factories that open the driver. Which driver answers is
// chosen at run time (DeckLinkDriverRegistry.h); without one every factory yields null.
//
// Objects are created with one reference that the caller owns. Callbacks handed to the driver are
// held by it (AddRef) until they are replaced or uninstalled and are called on the driver's threads.

#include "platform/decklink_api/DeckLinkAPITypes.h"

#include <string>

class IDeckLink;
class IDeckLinkDisplayMode;
class IDeckLinkVideoFrame;
class IDeckLinkMutableVideoFrame;

class IUnknown {
public:
    static constexpr DeckLinkIID kIID{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

// Lists the devices present now; the factory is also the probe for an installed driver.
class IDeckLinkIterator : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0x2A20D376, 0xC063, 0x4122, {0x8A, 0x9C, 0x53, 0xC0, 0x46, 0xD8, 0x15, 0x3F}};
    // S_OK with the next device (one reference for the caller), S_FALSE after the last.
    virtual HRESULT Next(IDeckLink** deckLink) = 0;
};

class IDeckLinkAPIInformation : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0x864ABAB1, 0xF2CE, 0x4B42, {0xB5, 0x3C, 0x44, 0x32, 0x3C, 0x4A, 0x46, 0x7F}};
    // 'vers': major in bits 24-31, minor in 16-23, point release in 8-15.
    virtual HRESULT GetInt(DeckLinkFourCC id, int64_t* value) = 0;
    virtual HRESULT GetString(DeckLinkFourCC id, std::string* value) = 0;
};

// Implemented by the program; called on a driver thread.
class IDeckLinkDeviceNotificationCallback : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0x4997053B, 0x0ADF, 0x4CC8, {0xAC, 0x70, 0x7A, 0x50, 0xC4, 0xBE, 0x72, 0x8F}};
    virtual HRESULT DeckLinkDeviceArrived(IDeckLink* deckLink) = 0;
    virtual HRESULT DeckLinkDeviceRemoved(IDeckLink* deckLink) = 0;
};

class IDeckLinkDiscovery : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0x291A4C8A, 0x4B29, 0x4EA9, {0x9D, 0x5E, 0xFF, 0x69, 0x10, 0x2F, 0x4C, 0x29}};
    // Reports every present device as arrived, then each later arrival and removal. One callback
    // per discovery object.
    virtual HRESULT InstallDeviceNotifications(IDeckLinkDeviceNotificationCallback* callback) = 0;
    // After it returns no notification is running or will run.
    virtual HRESULT UninstallDeviceNotifications() = 0;
};

class IDeckLink : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0xF8EF358B, 0x4F56, 0x4650, {0xA2, 0x98, 0xC4, 0xF4, 0x72, 0x2D, 0x42, 0x89}};
    virtual HRESULT GetDisplayName(std::string* name) = 0;
};

class IDeckLinkProfileAttributes : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0xF47551D7, 0xAD22, 0x47AF, {0xBC, 0xFD, 0x6B, 0xE8, 0x8A, 0xA8, 0x79, 0xD9}};
    static constexpr DeckLinkIID kPreviousIID{0x17D4BF8E, 0x4911, 0x473A, {0x80, 0xA0, 0x73, 0x1C, 0xF6, 0xFF, 0x34, 0x5B}};
    virtual HRESULT GetInt(DeckLinkFourCC id, int64_t* value) = 0;
};

class IDeckLinkDisplayMode : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0x2DE66987, 0xC8CF, 0x49B1, {0x92, 0xEA, 0x51, 0x97, 0xAE, 0xFC, 0x79, 0x3F}};
    virtual HRESULT GetName(std::string* name) = 0;
    virtual DeckLinkDisplayModeCode GetDisplayMode() = 0;
    virtual int64_t GetWidth() = 0;
    virtual int64_t GetHeight() = 0;
    virtual HRESULT GetFrameRate(DeckLinkTimeValue* frameDuration, DeckLinkTimeScale* timeScale) = 0;
};

class IDeckLinkDisplayModeIterator : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0xD8568F36, 0x6495, 0x4AF4, {0xB4, 0xD9, 0xFD, 0x08, 0xDB, 0xA2, 0xE1, 0x3F}};
    // S_OK with the next mode (one reference for the caller), S_FALSE after the last.
    virtual HRESULT Next(IDeckLinkDisplayMode** mode) = 0;
};

class IDeckLinkVideoFrame : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0x11CD9B9D, 0x3BA3, 0x4087, {0xA0, 0x2C, 0x77, 0x3C, 0x27, 0xC1, 0xDA, 0x02}};
    virtual int64_t GetWidth() = 0;
    virtual int64_t GetHeight() = 0;
    virtual int64_t GetRowBytes() = 0;
    virtual DeckLinkPixelFormat GetPixelFormat() = 0;
    virtual uint32_t GetFlags() = 0;
};

// A frame made by the output for the program to fill; its bytes are reached through its buffer
// interface and its metadata through the metadata extensions.
class IDeckLinkMutableVideoFrame : public IDeckLinkVideoFrame {
public:
    static constexpr DeckLinkIID kIID{0xF3691E84, 0x7F90, 0x4F7C, {0xA2, 0x8F, 0x1C, 0xA0, 0x43, 0x3B, 0x93, 0xC1}};
};

// Access to a frame's bytes: StartAccess, GetBytes, EndAccess with the same flags.
class IDeckLinkVideoBuffer : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0x81F03D70, 0xDE13, 0x4B17, {0x87, 0x3A, 0xC8, 0xAC, 0x96, 0x89, 0xC6, 0x82}};
    virtual HRESULT StartAccess(uint32_t accessFlags) = 0;
    virtual HRESULT EndAccess(uint32_t accessFlags) = 0;
    virtual HRESULT GetBytes(void** buffer) = 0;
};

// The older drivers' buffer interface, with the same three steps.
class IDeckLinkLegacyVideoBuffer : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0xCCB4B64A, 0x5C86, 0x4E02, {0xB7, 0x78, 0x88, 0x5D, 0x35, 0x27, 0x09, 0xFE}};
    virtual HRESULT StartAccess(uint32_t accessFlags) = 0;
    virtual HRESULT EndAccess(uint32_t accessFlags) = 0;
    virtual HRESULT GetBytes(void** buffer) = 0;
};

class IDeckLinkVideoFrameMetadataExtensions : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0xCC198FC6, 0x8298, 0x4419, {0x94, 0x2D, 0x83, 0x57, 0xEC, 0x35, 0x5E, 0x58}};
    virtual HRESULT SetInt(DeckLinkFourCC id, int64_t value) = 0;
    virtual HRESULT SetFloat(DeckLinkFourCC id, double value) = 0;
};

// Implemented by the program; called on a driver thread.
class IDeckLinkVideoOutputCallback : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0x5BE6DF26, 0x02CE, 0x433E, {0x99, 0xD9, 0x9A, 0x87, 0xC3, 0xAC, 0x17, 0x1F}};
    virtual HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* completedFrame, DeckLinkOutputFrameCompletionResult result) = 0;
    virtual HRESULT ScheduledPlaybackHasStopped() = 0;
};

// The platform-specific companion of an output; held while the output is enabled.
class IDeckLinkMacOutput : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0x22EFC84B, 0x6981, 0x4D35, {0x9F, 0x9A, 0x9C, 0xEC, 0x57, 0x90, 0x10, 0x7E}};
};

class IDeckLinkOutput : public IUnknown {
public:
    static constexpr DeckLinkIID kIID{0x5F227C95, 0x39D7, 0x46C7, {0x8B, 0x7D, 0x9C, 0x81, 0x79, 0x5F, 0xBB, 0xE4}};
    static constexpr DeckLinkIID kPreviousIID{0x1A8077F1, 0x9FE2, 0x4533, {0x81, 0x47, 0x22, 0x94, 0x30, 0x5E, 0x25, 0x3F}};

    // Display modes.
    virtual HRESULT DoesSupportVideoMode(uint32_t connection, DeckLinkDisplayModeCode mode, DeckLinkPixelFormat pixelFormat,
        DeckLinkFourCC conversionMode, uint32_t flags, DeckLinkDisplayModeCode* actualMode, bool* supported) = 0;
    virtual HRESULT GetDisplayMode(DeckLinkDisplayModeCode mode, IDeckLinkDisplayMode** displayMode) = 0;
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;

    // Video.
    virtual HRESULT EnableVideoOutput(DeckLinkDisplayModeCode mode, uint32_t flags) = 0;
    virtual HRESULT DisableVideoOutput() = 0;
    virtual HRESULT RowBytesForPixelFormat(DeckLinkPixelFormat pixelFormat, int32_t width, int32_t* rowBytes) = 0;
    virtual HRESULT CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes, DeckLinkPixelFormat pixelFormat,
        uint32_t flags, IDeckLinkMutableVideoFrame** frame) = 0;
    virtual HRESULT ScheduleVideoFrame(IDeckLinkVideoFrame* frame, DeckLinkTimeValue displayTime,
        DeckLinkTimeValue displayDuration, DeckLinkTimeScale timeScale) = 0;
    virtual HRESULT SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* callback) = 0;
    virtual HRESULT GetBufferedVideoFrameCount(uint32_t* bufferedFrameCount) = 0;

    // Audio.
    virtual HRESULT EnableAudioOutput(uint32_t sampleRate, uint32_t sampleType, uint32_t channelCount, uint32_t streamType) = 0;
    virtual HRESULT DisableAudioOutput() = 0;
    virtual HRESULT BeginAudioPreroll() = 0;
    virtual HRESULT EndAudioPreroll() = 0;
    virtual HRESULT ScheduleAudioSamples(const void* buffer, uint32_t sampleFrameCount, DeckLinkTimeValue streamTime,
        DeckLinkTimeScale timeScale, uint32_t* sampleFramesWritten) = 0;
    virtual HRESULT FlushBufferedAudioSamples() = 0;

    // Scheduled playback.
    virtual HRESULT StartScheduledPlayback(DeckLinkTimeValue playbackStartTime, DeckLinkTimeScale timeScale, double playbackSpeed) = 0;
    virtual HRESULT StopScheduledPlayback(DeckLinkTimeValue stopPlaybackAtTime, DeckLinkTimeValue* actualStopTime, DeckLinkTimeScale timeScale) = 0;
    virtual HRESULT GetScheduledStreamTime(DeckLinkTimeScale desiredTimeScale, DeckLinkTimeValue* streamTime, double* playbackSpeed) = 0;
};

// Factories. Each yields a new object with one reference for the caller, or null when no driver
// is installed.
IDeckLinkIterator* CreateDeckLinkIteratorInstance_0004();
IDeckLinkAPIInformation* CreateDeckLinkAPIInformationInstance_0001();
IDeckLinkDiscovery* CreateDeckLinkDiscoveryInstance_0003();
