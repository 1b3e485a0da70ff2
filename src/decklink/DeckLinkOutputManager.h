#pragma once

// The policy of the DeckLink output: discovery, starting an output in a given or a matched mode,
// stopping it, remembering it for restore, the user's options, the live frame path with its
// format detection and buffer control, the slate while no live picture flows, and the embedded
// audio watchdog.
//
// Threads: control, slate and watchdog run on the main thread (both timers live there); the frame
// path (updateDetectedFormat, scheduleFrame8Bit, scheduleFrame10Bit) runs on the render thread.
// What the two share is atomic or sits under stateMutex_, which is never held across a bridge
// call; what the render thread needs done to a timer is posted to the main thread.

#include "decklink/DeckLinkBridge.h"
#include "decklink/DeckLinkBridgeDelegate.h"
#include "decklink/DeckLinkColor.h"
#include "decklink/DeckLinkDisplayModeInfo.h"
#include "decklink/DeckLinkOutputManagerDelegate.h"
#include "decklink/OutputBufferLevel.h"
#include "diagnostics/LogLevel.h"
#include "diagnostics/MonotonicClock.h"

#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DeckLinkAudioDevice;
class QObject;
class QTimer;
class TrackEvents;
struct P010Picture;

// Keys of the persisted output state and of the options, in the user's settings.
inline const QString kDeckLinkOutputActiveKey = QStringLiteral("DeckLinkOutputActive");
inline const QString kDeckLinkOutputDeviceIndexKey = QStringLiteral("DeckLinkOutputDeviceIndex");
inline const QString kDeckLinkOutputAutoDetectKey = QStringLiteral("DeckLinkOutputAutoDetect");
inline const QString kDeckLinkOutputModeValueKey = QStringLiteral("DeckLinkOutputModeValue");
inline const QString kDeckLinkOutputModeNameKey = QStringLiteral("DeckLinkOutputModeName");
inline const QString kDeckLinkOutputModeWidthKey = QStringLiteral("DeckLinkOutputModeWidth");
inline const QString kDeckLinkOutputModeHeightKey = QStringLiteral("DeckLinkOutputModeHeight");
inline const QString kDeckLinkOutputModeFpsKey = QStringLiteral("DeckLinkOutputModeFps");
inline const QString kDeckLinkAudioOutputEnabledKey = QStringLiteral("DeckLinkAudioOutputEnabled");
inline const QString kDeckLinkOutputBufferLevelKey = QStringLiteral("DeckLinkOutputBufferLevel");

// What a manager is made with; the defaults are the application's. Tests shorten the delays
// and catch the log, the analytics events and the alert.
struct DeckLinkOutputManagerOptions {
    std::shared_ptr<DeckLinkBridge> bridge;           // null: DeckLinkBridge::shared()
    std::shared_ptr<DeckLinkAudioDevice> audioDevice; // null: DeckLinkAudioDevice::shared()
    std::chrono::milliseconds audioWatchdogInterval{5000};
    std::chrono::milliseconds audioRecoveryDelay{300};
    MonotonicClock clock;                                    // null: the steady clock
    std::function<void(LogLevel, const QString&)> log;      // null: console and session log
    std::function<void(const TrackEvents&)> track;          // null: the analytics client
    // Shows a modal alert and calls done once it is dismissed. Null: the application's alert.
    std::function<void(const QString& title, const QString& message, const QString& button,
        std::function<void()> done)>
        showAlert;
};

class DeckLinkOutputManager final : public DeckLinkBridgeDelegate,
                                    public std::enable_shared_from_this<DeckLinkOutputManager> {
public:
    using Options = DeckLinkOutputManagerOptions;

    // Performs a restore: device, the remembered mode (none for automatic outputs and modes no
    // present device offers), automatic. Set by the stream window.
    using RestoreHandler =
        std::function<void(int64_t deviceIndex, std::optional<DeckLinkDisplayModeInfo> mode, bool automatic)>;

    // One broadcast rate of the snapping table.
    struct StandardRate {
        double fps;
        double tolerance;
        double ntscBias;
    };
    static const std::array<StandardRate, 10> standardRates;

    // The one manager of the process, made on first use (on the main thread) and never freed.
    static std::shared_ptr<DeckLinkOutputManager> shared();
    // A manager of its own (tests, benchmarks). Main thread.
    static std::shared_ptr<DeckLinkOutputManager> create(Options options = {});
    ~DeckLinkOutputManager() override;
    DeckLinkOutputManager(const DeckLinkOutputManager&) = delete;
    DeckLinkOutputManager& operator=(const DeckLinkOutputManager&) = delete;

    std::shared_ptr<DeckLinkOutputManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<DeckLinkOutputManagerDelegate> delegate);

    // --- Control (main thread) ---
    void startDiscovery();
    // is10Bit: the stream window passes true when a 10-bit stream was seen; none uses the detected depth.
    bool startOutput(int64_t deviceIndex, const DeckLinkDisplayModeInfo& mode, bool automatic,
        std::optional<bool> is10Bit = std::nullopt);
    // Matches a mode to the detected stream and starts it.
    bool startAutoOutput(int64_t deviceIndex);
    void stopOutput();
    // Remembers a running output for restore in this process (the persisted keys stay).
    void markOutputForRestore();
    void clearPersistedOutputState();
    void setWatermark(bool enabled, const QString& displayName, const QString& ipAddress, const QString& dateText,
        const QString& timeText, const QString& roomLine);
    void setAudioOutputEnabled(bool enabled);
    void setOutputBufferLevel(OutputBufferLevel level);

    // --- Mode matching (main thread) ---
    std::optional<DeckLinkDisplayModeInfo> findBestMode(int64_t deviceIndex, int64_t width, int64_t height, double fps);
    std::optional<DeckLinkDisplayModeInfo> defaultHDMode(int64_t deviceIndex);
    // The broadcast rate a measured rate stands for; always one of the table's rates.
    static double snapFrameRate(double measured);

    // --- Slate and audio watchdog (main thread) ---
    // Starts or replaces the slate; only while an output runs.
    void startSlate(const QString& text);
    void stopSlate();
    void startAudioWatchdog();
    // One check of the watchdog (its timer's body); also called directly by tests.
    void checkAudioWatchdog();

    // --- Frame path (render thread) ---
    // Size and depth of every received frame; detects the frame rate once per reset.
    void updateDetectedFormat(int width, int height, bool is10Bit);
    void scheduleFrame8Bit(const uint8_t* yPlane, int32_t yStride, const uint8_t* uPlane, int32_t uStride,
        const uint8_t* vPlane, int32_t vStride, int32_t width, int32_t height);
    void scheduleFrame10Bit(const P010Picture& pixelBuffer, int32_t width, int32_t height,
        DeckLinkColorPrimaries colorPrimaries, DeckLinkTransferFunction transferFunction);
    // The stream is measured afresh (the renderer attached to a track). Any thread.
    void resetDetection();
    // The colour and pixel format of the newest pixel-buffer frame (the renderer).
    void setDetectedColor(DeckLinkColorPrimaries primaries, DeckLinkTransferFunction transfer,
        const QString& pixelFormat);

    // --- Read by others (any thread) ---
    bool isRunning() const { return isRunning_.load(); }
    bool is10BitOutput() const { return is10BitOutput_.load(); }
    bool isAutoDetect() const { return isAutoDetect_.load(); }
    int64_t selectedDeviceIndex() const { return selectedDeviceIndex_.load(); }
    std::optional<DeckLinkDisplayModeInfo> selectedMode() const;
    bool isSlateActive() const { return isSlateActive_.load(); }
    bool watermarkActive() const { return watermarkActive_.load(); }
    bool audioOutputEnabled() const { return audioOutputEnabled_.load(); }
    OutputBufferLevel outputBufferLevel() const { return OutputBufferLevel(outputBufferLevel_.load()); }
    double detectedFrameRate() const { return detectedFrameRate_.load(); }
    int detectedWidth() const { return detectedWidth_.load(); }
    int detectedHeight() const { return detectedHeight_.load(); }
    bool detectedIs10Bit() const { return detectedIs10Bit_.load(); }
    QString detectedPixelFormat() const;
    DeckLinkColorPrimaries detectedColorPrimaries() const { return DeckLinkColorPrimaries(detectedColorPrimaries_.load()); }
    DeckLinkTransferFunction detectedTransferFunction() const
    {
        return DeckLinkTransferFunction(detectedTransferFunction_.load());
    }
    bool liveFrameReceived() const { return liveFrameReceived_.load(); }
    uint64_t framesScheduled() const { return framesScheduled_.load(); }
    uint64_t framesCompleted() const { return framesCompleted_.load(); }
    uint64_t framesDropped() const { return framesDropped_.load(); }
    uint64_t scheduleFailCount() const { return scheduleFailCount_.load(); }
    int audioRecoveryAttempts() const { return audioRecoveryAttempts_.load(); }
    const std::shared_ptr<DeckLinkBridge>& bridge() const { return bridge_; }

    // --- Written by the stream window (main thread) ---
    std::optional<int64_t> pendingAutoDeviceIndex() const;
    // A device set after the frame rate has already locked does not wait for a lock that has come
    // and gone: the automatic output for it is made at once, as a lock would. The match belongs to
    // the running output: any stop of it ends the match.
    void setPendingAutoDeviceIndex(std::optional<int64_t> deviceIndex);
    bool shouldRestoreOutput() const { return shouldRestoreOutput_; }
    void setShouldRestoreOutput(bool restore) { shouldRestoreOutput_ = restore; }
    void setOnOutputRestoreNeeded(RestoreHandler handler) { onOutputRestoreNeeded_ = std::move(handler); }
    // Told when the manager stopped the output itself because its device left (it is marked for
    // restore and comes back through the restore handler when the device does).
    void setOnOutputDeviceLost(std::function<void()> handler) { onOutputDeviceLost_ = std::move(handler); }

    // --- DeckLinkBridgeDelegate (main thread) ---
    void deckLinkDeviceListChanged() override;
    void deckLinkOutputStarted() override;
    void deckLinkOutputStopped() override;
    void deckLinkOutputError(const QString& message) override;
    void deckLinkScheduledFrameCompleted() override;
    void deckLinkHDRNotSupported() override;

    // One line to the console and the session log (or to the log of the options).
    void log(LogLevel level, const QString& text) const;

    static bool loadAudioOutputEnabled();
    static OutputBufferLevel loadOutputBufferLevel();

private:
    explicit DeckLinkOutputManager(Options options);
    void finishInit();

    // Control and persistence (DeckLinkOutputControl.cpp).
    void persistOutputState();
    void loadPersistedRestore();
    std::optional<DeckLinkDisplayModeInfo> findMode(uint32_t modeValue);
    void restoreOutputIfNeeded();
    void handleDeviceListChanged();
    void followOutputDevice();
    void handleHDRNotSupported();
    QString deviceNameFor(int64_t deviceIndex);
    void stopAudioWatchdogTimer();

    // Frame path (DeckLinkOutputFramePath.cpp).
    enum class FramePath { EightBit, TenBit };
    bool shouldSkipFrame();
    void stopSlateFromRenderThread();
    void firstLiveFrame(FramePath path);
    bool dropForFullBuffer(FramePath path, int level);
    void afterScheduled(FramePath path, bool scheduled, double durationMs, int level);
    void writeDiagnostics(FramePath path);
    // The hop carries the output it was asked for (its generation); it acts only on that output.
    void postPendingAutoOutput(int64_t deviceIndex, uint64_t outputGeneration);
    void executePendingAutoOutput(uint64_t outputGeneration);

    // Slate and watchdog (DeckLinkOutputSlate.cpp).
    void slateTick(const QString& text, uint64_t generation);
    void recoverAudio();
    void reenableAudioAfterRecovery();

    void info(const QString& text) const { log(LogLevel::Info, text); }
    void track(const TrackEvents& event) const;
    double nowSeconds() const;

    const Options options_;
    const std::shared_ptr<DeckLinkBridge> bridge_;
    const std::shared_ptr<DeckLinkAudioDevice> audioDevice_;

    // Main thread only.
    std::weak_ptr<DeckLinkOutputManagerDelegate> delegate_;
    std::unique_ptr<QObject> timerContext_; // parent of both timers, lives on the main thread
    QTimer* slateTimer_ = nullptr;
    QTimer* audioWatchdogTimer_ = nullptr;
    double slateMaxFrameRate_ = 30.0;
    uint64_t lastWatchdogAudioWrites_ = 0;
    int audioStallCount_ = 0;
    int maxAudioRecoveryAttempts_ = 3;
    int audioStallThreshold_ = 2;
    bool shouldRestoreOutput_ = false;
    int64_t restoreDeviceIndex_ = -1;
    bool restoreAutoDetect_ = false;
    std::optional<DeckLinkDisplayModeInfo> restoreMode_;
    RestoreHandler onOutputRestoreNeeded_;
    std::function<void()> onOutputDeviceLost_;
    // The bridge's arrival numbers of the running output's device and of the device to restore:
    // in this process a restore follows the device itself, not a raw index another device may
    // have taken. None for a restore loaded at start-up, which knows only the stored index.
    std::optional<uint64_t> outputArrival_;
    std::optional<uint64_t> restoreArrival_;

    // Shared with the render thread and the timers.
    std::atomic<bool> isRunning_{false};
    std::atomic<uint64_t> outputGeneration_{0}; // moved on by every start and stop
    std::atomic<int64_t> selectedDeviceIndex_{-1};
    std::atomic<int> outputBufferLevel_{int(OutputBufferLevel::Balanced)};
    std::atomic<double> detectedFrameRate_{0};
    std::atomic<int> detectedWidth_{0};
    std::atomic<int> detectedHeight_{0};
    std::atomic<int> prerollCount_{0};
    std::atomic<bool> isAutoDetect_{false};
    std::atomic<bool> is10BitOutput_{false};
    std::atomic<bool> detectedIs10Bit_{false};
    std::atomic<int> detectedColorPrimaries_{DeckLinkColorPrimariesRec709};
    std::atomic<int> detectedTransferFunction_{DeckLinkTransferFunctionSDR};
    std::atomic<bool> isSlateActive_{false};
    std::atomic<uint64_t> slateGeneration_{0}; // a new slate or a stop moves it on
    std::atomic<bool> liveFrameReceived_{false};
    std::atomic<bool> watermarkActive_{false};
    std::atomic<int> audioRecoveryAttempts_{0}; // written on the main thread only
    std::atomic<bool> audioOutputEnabled_{true};
    std::atomic<uint64_t> framesScheduled_{0};
    std::atomic<uint64_t> framesCompleted_{0};
    std::atomic<uint64_t> framesDropped_{0};
    std::atomic<uint64_t> scheduleFailCount_{0};

    // Guarded by stateMutex_ (never held across a bridge call or a log line).
    mutable std::mutex stateMutex_;
    std::optional<DeckLinkDisplayModeInfo> selectedMode_;
    std::optional<int64_t> pendingAutoDeviceIndex_; // set for the running output; every stop clears it
    std::vector<double> frameRateSamples_;
    double lastFrameTime_ = 0;
    int arrivalFrameCount_ = 0;
    int frameSkipCount_ = 20;
    int frameRateSampleCount_ = 100;
    bool rateLocked_ = false;
    QString detectedPixelFormat_;
    std::deque<double> scheduleTimings_; // the newest kMaxScheduleTimings
};
