/*
 * Test fixture built on BridgeFixture. makeManager installs virtual devices through makeBridge,
 * and createManager builds a DeckLinkOutputManager that uses the shared audio device, the manual
 * detection clock and callbacks that record everything it reports. When discovery is requested,
 * makeManager waits until the delegate has seen one devicesChanged notice per driver device.
 * Helpers feed the manager detected formats at chosen intervals, and fixed 64x36 pictures on the
 * 8-bit and 10-bit paths. The stored output defaults are cleared both before and after each test,
 * so no saved setting carries over into the next one.
 */
#pragma once

// An output manager over its own bridge, virtual driver and audio device, with the log, the
// analytics events, the alerts and the delegate's notices recorded.

#include "DeckLinkBridgeTestSupport.h"

#include "decklink/DeckLinkAudioDevice.h"
#include "decklink/DeckLinkOutputManager.h"
#include "decklink/DeckLinkPictureConverter.h"
#include "diagnostics/TrackEvents.h"
#include "diagnostics/UserDefaults.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

struct LoggedLine {
    LogLevel level;
    QString text;
};

// Keeps every line in order, from any thread.
class LineRecorder {
public:
    // The lock keeps lines from the manager's logging thread and the test thread in a single
    // order.
    void add(LogLevel level, const QString& text)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, text});
    }
    std::vector<LoggedLine> lines() const
    {
        std::lock_guard lock(mutex_);
        // Returns a copy taken under the lock. texts, starting, indexOf and find all work on this
        // snapshot, so they never hold the mutex while they scan.
        return lines_;
    }
    QStringList texts() const
    {
        QStringList texts;
        for (const LoggedLine& line : lines())
            texts << line.text;
        return texts;
    }
    // Lines starting with prefix, in order.
    QStringList starting(const QString& prefix) const
    {
        QStringList found;
        for (const QString& text : texts()) {
            if (text.startsWith(prefix))
                found << text;
        }
        return found;
    }
    // Gives -1 when the text is absent, and the first position when the same line was logged more
    // than once.
    int indexOf(const QString& text) const { return int(texts().indexOf(text)); }
    // Unlike starting, this keeps the level, so a test can check the severity of the first line
    // that matches.
    std::optional<LoggedLine> find(const QString& prefix) const
    {
        for (const LoggedLine& line : lines()) {
            if (line.text.startsWith(prefix))
                return line;
        }
        return std::nullopt;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LoggedLine> lines_;
};

class RecordingManagerDelegate final : public DeckLinkOutputManagerDelegate {
public:
    // Each counter goes up once per callback. makeManager compares devicesChanged with the number
    // of driver devices to know that discovery has finished.
    int devicesChanged = 0;
    int stateChanged = 0;
    int outputStopped = 0;
    int hdrNotSupported = 0;
    QStringList errors;

    void deckLinkManagerDevicesChanged() override { ++devicesChanged; }
    void deckLinkManagerStateChanged() override { ++stateChanged; }
    void deckLinkManagerOutputStopped() override { ++outputStopped; }
    void deckLinkManagerError(const QString& message) override { errors << message; }
    void deckLinkManagerHDRNotSupported() override { ++hdrNotSupported; }
};

// A clock that only moves when the test moves it; starts well above zero.
class ManualTestClock {
public:
    MonotonicClock clock()
    {
        // The lambda captures this, so this clock must outlive every manager built with it. Here
        // both are members of the same fixture.
        return [this] { return std::chrono::nanoseconds(now_.load()); };
    }
    void advance(std::chrono::nanoseconds step) { now_ += step.count(); }

private:
    // 1000 * 1000 * 1000 * 1000 ns is 1000 s.
    std::atomic<int64_t> now_{int64_t(1000) * 1000 * 1000 * 1000};
};

inline void clearOutputDefaults()
{
    // Removes every stored output setting: device, mode, audio and buffer level.
    for (const QString& key : {kDeckLinkOutputActiveKey, kDeckLinkOutputDeviceIndexKey, kDeckLinkOutputAutoDetectKey,
             kDeckLinkOutputModeValueKey, kDeckLinkOutputModeNameKey, kDeckLinkOutputModeWidthKey,
             kDeckLinkOutputModeHeightKey, kDeckLinkOutputModeFpsKey, kDeckLinkAudioOutputEnabledKey,
             kDeckLinkOutputBufferLevelKey})
        UserDefaults::remove(key);
}

// Small received pictures in both depths.
struct TestPictures {
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 36;
    // The planes are 4:2:0. Y holds 64 * 36 = 2304 bytes, and U and V each hold 32 * 18 = 576
    // bytes.
    std::vector<uint8_t> y = std::vector<uint8_t>(kWidth * kHeight, 100);
    std::vector<uint8_t> u = std::vector<uint8_t>(kWidth / 2 * kHeight / 2, 90);
    std::vector<uint8_t> v = std::vector<uint8_t>(kWidth / 2 * kHeight / 2, 160);
    // The 10-bit values sit in the top bits of each 16-bit word: 400 << 6 = 25600, and 512 << 6 =
    // 32768. Chroma holds interleaved pairs at half height, 64 * 18 = 1152 words.
    std::vector<uint16_t> luma = std::vector<uint16_t>(kWidth * kHeight, 400 << 6);
    std::vector<uint16_t> chroma = std::vector<uint16_t>(kWidth * kHeight / 2, 512 << 6);

    // Strides are kWidth * 2 because each sample is two bytes. The picture points into this
    // object's vectors, so it is valid only while they live.
    P010Picture p010() const { return {luma.data(), kWidth * 2, chroma.data(), kWidth * 2, kWidth, kHeight, false}; }
};

class OutputManagerFixture : public BridgeFixture {
protected:
    void SetUp() override { clearOutputDefaults(); }

    void TearDown() override
    {
        // Stopping comes first so that work it posts to the main queue runs while the manager
        // still exists.
        if (manager)
            manager->stopOutput();
        drainMainQueue();
        // The manager is released before the audio device and the bridge it was built on.
        manager.reset();
        audioDevice.reset();
        BridgeFixture::TearDown();
        clearOutputDefaults();
    }

    // Installs the devices, makes the manager and lists the devices.
    void makeManager(std::vector<VirtualDeckLinkDeviceSpec> devices,
        VirtualDeckLinkClock::Kind clock = VirtualDeckLinkClock::Kind::Manual, bool discoverNow = true)
    {
        makeBridge(std::move(devices), clock);
        manager = createManager();
        // With discoverNow false, the test drives discovery itself.
        if (discoverNow) {
            manager->startDiscovery();
            driver->waitUntilIdle();
            const int expected = int(driver->devices().size());
            // An ASSERT here returns only from makeManager, so callers that must stop on failure
            // wrap the call in ASSERT_NO_FATAL_FAILURE or check it afterwards.
            ASSERT_TRUE(waitFor([&] { return managerDelegate->devicesChanged >= expected; }));
        }
    }

    std::shared_ptr<DeckLinkOutputManager> createManager()
    {
        // Created once and then reused, so a second createManager call shares the same audio
        // device.
        if (!audioDevice) {
            audioDevice = std::make_shared<DeckLinkAudioDevice>(
                [](AudioRenderCallback render) { return openSilentClockOutput(std::move(render), "test"); });
        }
        DeckLinkOutputManager::Options options;
        options.bridge = bridge;
        options.audioDevice = audioDevice;
        options.audioWatchdogInterval = watchdogInterval;
        // The short recovery delay lets watchdog tests see audio re-enabled within a quick
        // waitFor.
        options.audioRecoveryDelay = std::chrono::milliseconds(20);
        options.clock = detectionClock.clock();
        options.log = [this](LogLevel level, const QString& text) {
            log.add(level, text);
            if (logHook)
                logHook(text);
        };
        options.track = [this](const TrackEvents& event) { events.push_back(event); };
        // Only the title is recorded. When dismissAlerts is false, done is never called, so the
        // alert stays pending.
        options.showAlert = [this](const QString& title, const QString&, const QString&, std::function<void()> done) {
            alerts << title;
            if (dismissAlerts)
                done();
        };
        auto created = DeckLinkOutputManager::create(std::move(options));
        // The delegate is attached after create, so it receives nothing the manager reports during
        // construction.
        created->setDelegate(managerDelegate);
        return created;
    }

    // Reports count frames of the given size, interval apart.
    void report(int count, std::chrono::nanoseconds interval, int width = 1280, int height = 720, bool is10Bit = false)
    {
        for (int i = 0; i < count; ++i) {
            // The clock moves before each report. For example, report(3, 40ms) reports at +40, +80
            // and +120 ms, which is 25 fps spacing.
            detectionClock.advance(interval);
            manager->updateDetectedFormat(width, height, is10Bit);
        }
    }

    // Frames through the 8-bit and 10-bit paths, as the renderer hands them over.
    void schedule8(int count = 1)
    {
        // The Y stride is 64 bytes and the U and V strides are 32 bytes, matching TestPictures.
        for (int i = 0; i < count; ++i)
            manager->scheduleFrame8Bit(pictures.y.data(), TestPictures::kWidth, pictures.u.data(), TestPictures::kWidth / 2,
                pictures.v.data(), TestPictures::kWidth / 2, TestPictures::kWidth, TestPictures::kHeight);
    }
    void schedule10(DeckLinkTransferFunction transfer = DeckLinkTransferFunctionSDR,
        DeckLinkColorPrimaries primaries = DeckLinkColorPrimariesRec709)
    {
        manager->scheduleFrame10Bit(pictures.p010(), TestPictures::kWidth, TestPictures::kHeight, primaries, transfer);
    }

    DeckLinkDisplayModeInfo modeNamed(const QString& name, int64_t deviceIndex = 0)
    {
        for (const DeckLinkDisplayModeInfo& mode : bridge->displayModesForDeviceAtIndex(deviceIndex)) {
            if (mode.name == name)
                return mode;
        }
        // Records a failure but lets the test go on with a default mode.
        ADD_FAILURE() << "no mode " << name.toStdString();
        return {};
    }

    QStringList eventNames() const
    {
        QStringList names;
        for (const TrackEvents& event : events)
            names << event.name();
        return names;
    }

    // createManager reads this value, so a test must change it before calling makeManager.
    std::chrono::milliseconds watchdogInterval{5000};
    ManualTestClock detectionClock;
    LineRecorder log;
    // Runs after each logged line, on the logging thread: lets a test act at a chosen point of an operation.
    std::function<void(const QString&)> logHook;
    std::vector<TrackEvents> events;
    QStringList alerts;
    bool dismissAlerts = true;
    TestPictures pictures;
    std::shared_ptr<RecordingManagerDelegate> managerDelegate = std::make_shared<RecordingManagerDelegate>();
    std::shared_ptr<DeckLinkAudioDevice> audioDevice;
    std::shared_ptr<DeckLinkOutputManager> manager;
};
