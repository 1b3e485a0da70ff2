#pragma once

// The process-wide way to DeckLink hardware: driver version, hot-plug discovery, the devices able
// to play out and their display modes, and scheduled video output on the selected device.
//
// Threads: discovery, device lists, enable, disable and stop run on the main thread; the live frame
// operations, the buffer count and the playback start on the render thread; the driver calls back
// on its own threads and every delegate notice is queued to the main thread.
//
// Locks: devicesMutex_ guards the device list and the selection; outputMutex_ is held for the whole
// of every output operation (enable, disable, each frame, playback start and stop, buffer count),
// so a frame is always made, filled and scheduled for the mode that is enabled while it runs.
// audioMutex_ guards the embedded audio's hold on the output, so that an audio write never waits
// for a frame and disableOutput never frees the output under a write.
// Order: outputMutex_ before audioMutex_ before devicesMutex_.

#include "decklink/DeckLinkAudioSink.h"
#include "decklink/DeckLinkBridgeDelegate.h"
#include "decklink/DeckLinkColor.h"
#include "decklink/DeckLinkDeviceInfo.h"
#include "decklink/DeckLinkDiagnosticLog.h"
#include "decklink/DeckLinkDisplayModeInfo.h"
#include "decklink/DeckLinkOverlayCompositor.h"
#include "decklink/DeckLinkPictureConverter.h"
#include "decklink/DeckLinkSlateRenderer.h"
#include "platform/decklink_api/DeckLinkComPtr.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DiscoveryCallback;
class FrameBufferAccess;
class OutputCallback;

// The embedded audio's counters and clocks, read together.
struct DeckLinkAudioStats {
    uint64_t writes = 0;  // blocks handed over while scheduled playback runs
    uint64_t fails = 0;   // blocks the driver refused
    double audioSec = 0;  // the sample clock, in seconds
    double videoSec = 0;  // start time of the next video frame
    double driftMs = 0;   // (audioSec - videoSec) in milliseconds
};

class DeckLinkBridge : public DeckLinkAudioSink, public std::enable_shared_from_this<DeckLinkBridge> {
public:
    // The one bridge of the process, made on first use.
    static std::shared_ptr<DeckLinkBridge> shared();
    // A bridge of its own (tests); reads the driver version like the shared one.
    static std::shared_ptr<DeckLinkBridge> create();
    // Stops discovery and disables a running output.
    ~DeckLinkBridge() override;
    DeckLinkBridge(const DeckLinkBridge&) = delete;
    DeckLinkBridge& operator=(const DeckLinkBridge&) = delete;

    // --- Driver and devices (main thread) ---
    bool isAPIAvailable() const;
    std::optional<QString> driverVersionString() const { return driverVersionString_; }
    int32_t driverMajorVersion() const { return driverMajorVersion_; }

    // False when no driver is present or it refuses the notification callback.
    bool startDiscovery();
    // Why the last startDiscovery failed although a driver answered; none after a success or
    // when no driver is present.
    std::optional<QString> discoveryFailure() const { return discoveryFailure_; }
    // The device list stays as it is.
    void stopDiscovery();

    // Devices able to play out; deviceIndex is the raw index, so filtered-out devices leave gaps.
    std::vector<DeckLinkDeviceInfo> availableOutputDevices();
    // One entry per raw device with what decided whether it is listed.
    QList<QVariantMap> rawDeviceDiagnostics();
    // The modes the device plays in 8-bit '2vuy', in the driver's order.
    std::vector<DeckLinkDisplayModeInfo> displayModesForDeviceAtIndex(int64_t index);
    bool selectDeviceAtIndex(int64_t index);
    // The raw index the selected device has now (an earlier device leaving moves it down); none
    // when nothing is selected or the selected device has left.
    std::optional<int64_t> selectedDeviceIndex();

    // A device's identity beyond its raw index: each device that arrives gets the next arrival
    // number, so one that leaves and is plugged in again arrives anew. None outside the list.
    std::optional<uint64_t> arrivalOfDeviceAtIndex(int64_t index);
    // The raw index now of the device that arrived as arrival, wherever departures moved it. Once
    // that device has left: the index of the first playable device with its display name that
    // arrived after it left (the same device plugged in again). None when neither is listed.
    std::optional<int64_t> deviceIndexOfArrival(uint64_t arrival);

    std::shared_ptr<DeckLinkBridgeDelegate> delegate() const;
    void setDelegate(std::weak_ptr<DeckLinkBridgeDelegate> delegate);

    // --- Output ---
    // Enables the selected device in mode, 10-bit 'v210' when asked and supported, else 8-bit
    // '2vuy'; enables embedded audio in pre-roll. Main thread.
    bool enableOutputWithMode(uint32_t mode, bool is10Bit);
    bool enableOutputWithMode(uint32_t mode) { return enableOutputWithMode(mode, false); }
    // Stops playback and audio and disables the output; nothing is scheduled after it returns.
    void disableOutput();

    // 8-bit path: one I420 picture (chroma planes half size) into the next '2vuy' frame. Render thread.
    bool scheduleFrameWithI420Data(const uint8_t* yPlane, int32_t yStride, const uint8_t* uPlane, int32_t uStride,
        const uint8_t* vPlane, int32_t vStride, int32_t width, int32_t height);
    // 10-bit path: one P010 picture into the next 'v210' frame with HDR metadata for PQ and HLG.
    // The picture's own size counts; width and height are not used. Render thread.
    bool scheduleFrameWithPixelBuffer(const P010Picture& pixelBuffer, int32_t width, int32_t height,
        DeckLinkColorPrimaries colorPrimaries, DeckLinkTransferFunction transferFunction);
    // Schedules one '2vuy' frame of the output size that fill writes (the slate), numbered on the
    // same count as the live frames. Main thread.
    using UYVYFill = std::function<void(uint8_t* bytes, int32_t rowBytes, uint32_t width, uint32_t height)>;
    bool scheduleUYVYFrame(const UYVYFill& fill);

    bool startScheduledPlayback();
    void stopScheduledPlayback();
    uint32_t bufferedVideoFrameCount();

    // --- Embedded audio: 48 kHz, 16-bit, stereo, timestamped ---
    static constexpr uint32_t kAudioSampleRate = 48000;
    static constexpr uint32_t kAudioChannels = 2;
    // How far ahead of the playing stream time a resynchronised block is placed (50 ms).
    static constexpr int64_t kAudioResyncLeadSamples = 2400;
    // Re-enables audio on the running output (recovery); keeps the counters. Main thread.
    bool enableAudioOutput();
    void disableAudioOutput();
    // Puts the sample clock 50 ms ahead of the device's stream time once playback runs, else at
    // the start of the next video frame. Render or main thread.
    void syncAudioTimestampToVideo();
    // DeckLinkAudioSink, on the audio device's thread; false when the block was not scheduled.
    bool writeAudioSamples(const int16_t* interleaved, uint32_t frameCount) override;
    DeckLinkAudioStats audioStats() const;

    // --- Overlays and slate (main thread) ---
    // The watermark and the statistics panel are burnt into every live frame; slate frames carry
    // the panel but never the watermark. Each is drawn once per change, by the next frame needing it.
    void setWatermarkEnabled(bool enabled, const QString& displayName, const QString& ipAddress,
        const QString& dateText, const QString& timeText, const QString& roomLine);
    void clearWatermark();
    void setStatsOverlayText(const QString& text);
    void clearStatsOverlay();
    // Renders the slate for text at the output size; scheduleSlateFrameWithText does so when needed.
    void renderSlateWithText(const QString& text);
    // Schedules one slate frame, '2vuy' whatever the output's bit depth, numbered with the live frames.
    bool scheduleSlateFrameWithText(const QString& text);

    // Any thread.
    bool isOutputRunning() const { return outputRunning_.load(); }
    bool is10BitOutput() const { return is10Bit_.load(); }
    bool isPlaybackStarted() const { return playbackStarted_.load(); }
    uint32_t outputWidth() const { return frameWidth_.load(); }
    uint32_t outputHeight() const { return frameHeight_.load(); }
    std::optional<QString> lastDiagnosticOutput() const { return diagLog_.text(); }

private:
    DeckLinkBridge();
    void readDriverVersion();

    // Discovery callbacks, on the driver thread.
    void onDeviceArrived(const com_ptr<IDeckLink>& device);
    void onDeviceRemoved(const com_ptr<IDeckLink>& device);

    // Queues a notice to the delegate on the main thread.
    void notifyDelegate(void (DeckLinkBridgeDelegate::*notice)());

    // The helpers below need outputMutex_ held.
    void runTenBitSelfTest();
    // Ends the access, takes the next frame number and schedules; false when the output stopped.
    bool scheduleFilledFrame(IDeckLinkMutableVideoFrame* frame, FrameBufferAccess& access, HRESULT* result);
    // Fill steps of the live paths: the picture scaled to fit the output size on video black, then
    // the watermark and the statistics panel.
    void fillUYVYFrame(const I420Picture& picture, uint8_t* bytes, int32_t rowBytes);
    void fillV210Frame(const P010Picture& picture, uint8_t* bytes, int32_t rowBytes);
    // Frees the scaling buffers, the slate and the overlay caches (output disabled).
    void releaseConversionBuffers();
    // Renders the slate for text unless it is held at the output size, drawing outside the output
    // lock; renderSlateLocked draws under it (the output changed size meanwhile).
    void renderSlateOutsideLock(const QString& text);
    // Makes and writes a few frames of the output's size and format at enable.
    void warmFrameMemory();
    void renderSlateLocked(const QString& text);

    // Writes one console line; diag() also keeps it for lastDiagnosticOutput.
    void diag(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Driver version: set once at creation.
    std::optional<QString> driverVersionString_;
    int32_t driverMajorVersion_ = 0;

    // Discovery objects: main thread only.
    com_ptr<IDeckLinkDiscovery> discovery_;
    com_ptr<DiscoveryCallback> discoveryCallback_;
    std::optional<QString> discoveryFailure_;

    // Guarded by devicesMutex_.
    struct ListedDevice {
        com_ptr<IDeckLink> device;
        uint64_t arrival = 0;
        QString displayName; // as it arrived
    };
    struct Departure {
        uint64_t arrival = 0;
        QString displayName;
        uint64_t arrivalsBefore = 0; // devices arriving later have this number or a higher one
    };
    std::mutex devicesMutex_;
    std::vector<ListedDevice> devices_;
    com_ptr<IDeckLink> selectedDevice_;
    uint64_t arrivals_ = 0;
    std::vector<Departure> departures_;

    // Guarded by delegateMutex_.
    mutable std::mutex delegateMutex_;
    std::weak_ptr<DeckLinkBridgeDelegate> delegate_;

    // Guarded by outputMutex_.
    std::mutex outputMutex_;
    com_ptr<IDeckLinkOutput> output_;
    com_ptr<IDeckLinkMacOutput> macOutput_;
    com_ptr<OutputCallback> outputCallback_;
    int64_t frameDuration_ = 0;
    int64_t frameTimescale_ = 0;
    int32_t tenBitDiagCount_ = 0;
    bool skipHDR_ = false;
    bool useLegacyBufferAPI_ = false;
    DeckLinkPictureConverter converter_;
    DeckLinkSlateRenderer slate_;

    // Written under outputMutex_, read from any thread.
    std::atomic<bool> outputRunning_{false};
    std::atomic<bool> playbackStarted_{false};
    std::atomic<bool> is10Bit_{false};
    std::atomic<uint32_t> frameWidth_{0};
    std::atomic<uint32_t> frameHeight_{0};
    // Number of the next frame, shared by live and slate frames.
    std::atomic<uint64_t> totalFramesScheduled_{0};
    // Guarded by audioMutex_: the output as the audio path holds it, and the audio state.
    mutable std::mutex audioMutex_;
    com_ptr<IDeckLinkOutput> audioOutput_;
    bool audioEnabled_ = false;
    int64_t audioFrameDuration_ = 0;
    int64_t audioFrameTimescale_ = 0;
    // Embedded audio: the 48 kHz sample clock of the next block and the block counters.
    std::atomic<int64_t> audioSamplesScheduled_{0};
    std::atomic<uint64_t> audioWriteCount_{0};
    std::atomic<uint64_t> audioFailCount_{0};

    DeckLinkDiagnosticLog diagLog_;

    // Its own locks guard each overlay's texts and cache; taken after outputMutex_ by the frame paths.
    DeckLinkOverlayCompositor overlays_;
};
