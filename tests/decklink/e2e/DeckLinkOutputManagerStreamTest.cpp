// The local test stream received over a peer connection on 127.0.0.1 goes out on a virtual DeckLink
// device: automatic output in the default HD mode with the slate, rate detection, the matched
// mode, live frames at the device's cadence and the tone embedded beside them.
#include "RtcTestSender.h"
#include "SenderPace.h"
#include "SignalingTestClient.h"

#include "decklink/DeckLinkAudioDevice.h"
#include "decklink/DeckLinkOutputManager.h"
#include "decklink/DeckLinkRenderer.h"
#include "platform/decklink_api/VirtualDeckLinkDriver.h"
#include "platform/rtc/RTCConfiguration.h"
#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RTCPeerConnection.h"
#include "platform/rtc/RTCPeerConnectionFactory.h"
#include "platform/rtc/RTCVideoTrack.h"
#include "platform/decklink_api/DeckLinkAPITypes.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// How long live frames are watched once the matched mode plays.
constexpr auto kLiveWindow = 6s;
// Amplitude bound for the tone check below. A rising crossing needs a sample under -150 and then
// one over +150, half this value each way, so low-level noise around zero never counts as a cycle.
constexpr int kSilencePeak = 300;

// Log lines shared across threads. Each method takes the one mutex, so the manager may log from
// its own threads while the test polls contains from the main thread.
class LogLines {
public:
    void add(const QString& text)
    {
        std::lock_guard lock(mutex_);
        lines_ << text;
    }
    // Matches by prefix over every stored line, in order. A short prefix such as "DeckLink: Frame
    // rate locked" is therefore true whatever rate follows it.
    bool contains(const QString& prefix) const
    {
        std::lock_guard lock(mutex_);
        for (const QString& line : lines_) {
            if (line.startsWith(prefix))
                return true;
        }
        return false;
    }
    QString joined() const
    {
        std::lock_guard lock(mutex_);
        return lines_.join('\n');
    }

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

} // namespace

class DeckLinkOutputManagerStreamTest : public ::testing::Test {
protected:
    // Set once before any test of the suite runs, so every peer connection factory built by the
    // tests sees the loopback-only address list.
    static void SetUpTestSuite() { qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1"); }

    // Tears down in order of use. The renderer is detached and dropped before output stops, and
    // the client goes before its factory. The driver is uninstalled last, so the next test
    // installs its own virtual device into an empty registry.
    void TearDown() override
    {
        if (renderer)
            renderer->detach();
        renderer.reset();
        if (manager)
            manager->stopOutput();
        client.reset();
        factory.reset();
        manager.reset();
        bridge.reset();
        DeckLinkDriverRegistry::install(nullptr);
    }

    std::shared_ptr<VirtualDeckLinkDriver> driver;
    std::shared_ptr<DeckLinkBridge> bridge;
    std::shared_ptr<DeckLinkAudioDevice> audioDevice;
    std::shared_ptr<DeckLinkOutputManager> manager;
    std::unique_ptr<RTCPeerConnectionFactory> factory;
    std::unique_ptr<SignalingTestClient> client;
    std::unique_ptr<DeckLinkRenderer> renderer;
    LogLines log;
};

TEST_F(DeckLinkOutputManagerStreamTest, AutomaticOutputLocksTheRateAndPlaysTheStreamWithItsSound)
{
    // Skipped rather than failed on machines where the sender cannot keep 30 frames per second,
    // since the rate lock and the on-time checks depend on that pace.
    if (!machineKeepsSenderPace())
        GTEST_SKIP() << "the sender cannot keep its frame rate on fewer than " << kCoresForSenderPace << " cores";
    VirtualDeckLinkConfig config;
    config.devices.push_back(VirtualDeckLinkDeviceSpec{});
    // A single virtual device with a default spec, installed in the registry so that discovery
    // finds it as device 0.
    driver = VirtualDeckLinkDriver::create(std::move(config));
    DeckLinkDriverRegistry::install(driver);
    // The device's output keeps the frame and audio histories that the later checks read.
    auto& output = driver->devices()[0]->output();
    output.setHistoryLimits(2048, 2, 20 * 48000);

    bridge = DeckLinkBridge::create();
    audioDevice = std::make_shared<DeckLinkAudioDevice>(
        [](AudioRenderCallback render) { return openSilentClockOutput(std::move(render), "no output device"); });
    DeckLinkOutputManager::Options options;
    options.bridge = bridge;
    options.audioDevice = audioDevice;
    // Every log line is captured for the checks below; the track callback ignores its events.
    options.log = [this](LogLevel, const QString& text) { log.add(text); };
    options.track = [](const TrackEvents&) {};
    manager = DeckLinkOutputManager::create(std::move(options));
    manager->startDiscovery();
    // Discovery runs asynchronously, so the test polls for up to 5 s until the bridge lists the
    // virtual device.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bridge->availableOutputDevices().empty(); }, 5000));
    renderer = std::make_unique<DeckLinkRenderer>(manager);

    // The stream window's automatic start before the stream's format is known.
    const std::optional<DeckLinkDisplayModeInfo> defaultMode = manager->defaultHDMode(0);
    ASSERT_TRUE(defaultMode.has_value());
    // Output starts on device 0 in the default HD mode before any frame is known. The log check
    // right after startSlate needs no wait, so the slate's start line is logged within that call.
    ASSERT_TRUE(manager->startOutput(0, *defaultMode, true));
    manager->setPendingAutoDeviceIndex(0);
    manager->startSlate(QStringLiteral("Detecting stream format…"));
    ASSERT_TRUE(log.contains(QStringLiteral("DeckLink: Slate started — \"Detecting stream format…\"")));

    RtcSenderOptions senderOptions;
    senderOptions.width = 1280;
    senderOptions.height = 720;
    senderOptions.framesPerSecond = 30;
    senderOptions.audioFrequencyHz = 440;
    // H.264 decodes steadily enough on a busy machine for a 4-frame buffer.
    senderOptions.videoCodec = RtcSenderOptions::VideoCodec::H264;
    RtcTestSender sender(senderOptions);
    ASSERT_TRUE(sender.listen()) << sender.errorString().toStdString();
    factory = std::make_unique<RTCPeerConnectionFactory>(audioDevice);
    client = std::make_unique<SignalingTestClient>(*factory, RTCConfiguration{});
    client->connectTo(sender.url());
    // Waits up to 15 s for either a stream or a signalling error. It then fails with the joined
    // errors rather than reading an empty stream list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client->addedStreams.empty() || !client->errors.isEmpty(); }, 15000));
    ASSERT_TRUE(client->errors.isEmpty()) << client->errors.join("; ").toStdString();
    const auto tracks = client->addedStreams[0]->videoTracks();
    ASSERT_FALSE(tracks.empty());
    // Only the first video track goes to the renderer. From here on, frames flow into the manager
    // while the slate is shown.
    renderer->attach(tracks[0]);

    // The slate plays while the rate is measured; then the matched mode starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("DeckLink: Slate playback started after 4")); }, 10000));
    // Rate detection may take up to 20 s. Any locked line ends the wait, and the exact rate is
    // checked just after.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("DeckLink: Frame rate locked")); }, 20000))
        << log.joined().toStdString();
    // Arrival times on a busy machine put the median a little off 30, where the NTSC bias may take it to 29.97.
    EXPECT_TRUE(log.contains(QStringLiteral("DeckLink: Frame rate locked — 1280x720 @ 30.00fps"))
        || log.contains(QStringLiteral("DeckLink: Frame rate locked — 1280x720 @ 29.97fps")))
        << log.joined().toStdString();
    // The optional compares unequal to defaultMode only once a different mode is selected. The
    // wait also needs a live frame, so the matched mode has both started and received video.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->selectedMode() != defaultMode && manager->liveFrameReceived(); }, 5000));
    const DeckLinkDisplayModeInfo matched = *manager->selectedMode();
    EXPECT_NEAR(matched.frameRate, 30.0, 0.05);
    // Automatic detection stays on after the switch to the matched mode.
    EXPECT_TRUE(manager->isAutoDetect());
    EXPECT_TRUE(log.contains(QStringLiteral("DeckLink: First live frame — audio enabled")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge->isPlaybackStarted(); }, 2000));

    // Live frames for the window; the audio clock is read beside the video's all along. The video's
    // moves in whole frames as they arrive, so a late frame may open the gap for a moment.
    const uint64_t session = output.enableCount();
    std::vector<double> drifts;
    const auto until = std::chrono::steady_clock::now() + kLiveWindow;
    // One drift reading roughly every 100 ms, about 60 over the 6 s window.
    while (std::chrono::steady_clock::now() < until) {
        QTest::qWait(100);
        drifts.push_back(std::abs(bridge->audioStats().driftMs));
    }
    std::sort(drifts.begin(), drifts.end());
    ASSERT_FALSE(drifts.empty());
    // Typically within 50 ms; the tail allows for a busy machine with few cores, while a clock that
    // runs away grows without bound.
    EXPECT_LE(drifts[drifts.size() / 2], 50.0);
    EXPECT_LE(drifts[drifts.size() * 95 / 100], 75.0);
    EXPECT_LE(drifts.back(), 150.0);

    // Every completed live frame of the matched mode played on time, one after the other.
    const auto history = output.frameHistory();
    int completed = 0;
    int lateOrDropped = 0;
    DeckLinkTimeValue previous = -1;
    // For each frame of this session, the width must be 1920 even though the stream is 1280x720.
    // Each displayTime must equal the previous one plus its duration, so the schedule has no gap
    // or overlap. Frames still without a result join that chain but are not counted as completed.
    for (const VirtualDeckLinkFrameRecord& frame : history) {
        if (frame.enableSession != session)
            continue;
        EXPECT_EQ(frame.width, 1920);
        if (previous >= 0) {
            EXPECT_EQ(frame.displayTime, previous + frame.displayDuration);
        }
        previous = frame.displayTime;
        if (!frame.result)
            continue;
        ++completed;
        if (*frame.result == kDeckLinkOutputFrameDisplayedLate || *frame.result == kDeckLinkOutputFrameDropped) {
            ++lateOrDropped;
        }
    }
    const double seconds = std::chrono::duration<double>(kLiveWindow).count();
    // With a 6 s window at 30 fps this asks for at least int(6 × 30 × 0.9) = 162 completed frames,
    // leaving room for frames whose result has not yet come back.
    EXPECT_GE(completed, int(seconds * matched.frameRate * 0.9));
    EXPECT_EQ(lateOrDropped, 0) << log.joined().toStdString();
    EXPECT_EQ(manager->scheduleFailCount(), 0u);

    // The tone is in what the device took: 440 Hz on the left channel.
    std::vector<int16_t> left;
    // Takes the first sample of each interleaved frame, which is the left channel, across every
    // audio block the device received.
    for (const VirtualDeckLinkAudioRecord& block : output.audioHistory()) {
        for (size_t i = 0; i < block.samples.size(); i += block.channels)
            left.push_back(block.samples[i]);
    }
    // More than 3 s of left samples, at 48000 per second, are needed for a steady frequency
    // estimate.
    ASSERT_GT(left.size(), size_t(48000 * 3));
    // Counts rising crossings with hysteresis. A cycle counts once the signal has gone under the
    // low bound and then over the high bound.
    int rising = 0;
    bool below = false;
    for (int16_t sample : left) {
        if (sample < -kSilencePeak / 2) {
            below = true;
        } else if (sample > kSilencePeak / 2 && below) {
            ++rising;
            below = false;
        }
    }
    // Crossings divided by seconds of audio give the frequency. For example, 192000 samples (4 s)
    // holding 1760 crossings give 1760 / 4 = 440 Hz, which must lie within 20 Hz of the tone.
    EXPECT_NEAR(rising / (double(left.size()) / 48000.0), 440.0, 20.0);
    EXPECT_EQ(bridge->audioStats().fails, 0u);
}

// Runs the ten-bit test twice: once with a device that accepts HDR metadata and once with one that
// refuses it.
class DeckLinkOutputManagerTenBitStreamTest : public DeckLinkOutputManagerStreamTest,
                                             public ::testing::WithParamInterface<bool> {};

// A 10-bit PQ stream goes out as v210 with its HDR metadata; a device that refuses HDR shows the
// slate instead, and the refused frames leave it up.
TEST_P(DeckLinkOutputManagerTenBitStreamTest, PlaysPQAsV210OrShowsTheHDRSlate)
{
    const bool deviceTakesHDR = GetParam();
    VirtualDeckLinkConfig config;
    VirtualDeckLinkDeviceSpec spec;
    spec.acceptsHDRMetadata = deviceTakesHDR;
    config.devices.push_back(spec);
    driver = VirtualDeckLinkDriver::create(std::move(config));
    DeckLinkDriverRegistry::install(driver);
    auto& output = driver->devices()[0]->output();
    output.setHistoryLimits(512, 2, 48000);

    bridge = DeckLinkBridge::create();
    audioDevice = std::make_shared<DeckLinkAudioDevice>(
        [](AudioRenderCallback render) { return openSilentClockOutput(std::move(render), "no output device"); });
    DeckLinkOutputManager::Options options;
    options.bridge = bridge;
    options.audioDevice = audioDevice;
    options.log = [this](LogLevel, const QString& text) { log.add(text); };
    options.track = [](const TrackEvents&) {};
    int alerts = 0;
    // The alert stub counts each call and calls done at once, so the manager carries on as if the
    // user had dismissed the alert.
    options.showAlert = [&alerts](const QString&, const QString&, const QString&, std::function<void()> done) {
        ++alerts;
        done();
    };
    manager = DeckLinkOutputManager::create(std::move(options));
    manager->startDiscovery();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bridge->availableOutputDevices().empty(); }, 5000));
    renderer = std::make_unique<DeckLinkRenderer>(manager);

    RtcSenderOptions senderOptions;
    senderOptions.videoCodec = RtcSenderOptions::VideoCodec::H265Main10;
    senderOptions.transfer = RtcSenderOptions::Transfer::Pq;
    // Video only, with PQ transfer over H.265 Main10.
    senderOptions.sendAudio = false;
    RtcTestSender sender(senderOptions);
    ASSERT_TRUE(sender.listen()) << sender.errorString().toStdString();
    factory = std::make_unique<RTCPeerConnectionFactory>(audioDevice);
    client = std::make_unique<SignalingTestClient>(*factory, RTCConfiguration{});
    client->connectTo(sender.url());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client->addedStreams.empty() || !client->errors.isEmpty(); }, 15000));
    ASSERT_TRUE(client->errors.isEmpty()) << client->errors.join("; ").toStdString();

    // A 10-bit stream has been seen: the stream window asks for a 10-bit output.
    ASSERT_TRUE(manager->startOutput(0, *manager->defaultHDMode(0), false, true));
    ASSERT_TRUE(manager->is10BitOutput());
    renderer->attach(client->addedStreams[0]->videoTracks().front());

    if (deviceTakesHDR) {
        // For the accepting device, waits for 20 scheduled frames. Every recorded frame, from the
        // first, must then be 10-bit YUV with the HDR flag set and PQ as its transfer function,
        // and no alert may have been raised.
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager->framesScheduled() >= 20; }, 10000)) << log.joined().toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("DeckLink renderer: Using 10-bit passthrough — primaries: 1, transfer: 1")));
        EXPECT_EQ(manager->detectedPixelFormat(), QStringLiteral("P010"));
        const auto history = output.frameHistory();
        ASSERT_FALSE(history.empty());
        for (const VirtualDeckLinkFrameRecord& frame : history) {
            EXPECT_EQ(frame.pixelFormat, kDeckLinkPixelFormat10BitYUV);
            EXPECT_EQ(frame.flags & kDeckLinkFrameFlagContainsHDRMetadata, kDeckLinkFrameFlagContainsHDRMetadata);
            EXPECT_EQ(frame.metadataInts.at(kDeckLinkFrameMetadataHDRElectroOpticalTransferFunc), kDeckLinkEOTFPQ);
        }
        EXPECT_EQ(alerts, 0);
        return;
    }

    // For the refusing device, the manager falls back to the slate and raises exactly one alert.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->isSlateActive(); }, 10000)) << log.joined().toStdString();
    EXPECT_EQ(alerts, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("DeckLink: Slate started — \"Your Blackmagic device doesn't support HDR\"")));
    // Over the next second the PQ frames keep failing to schedule, more than 10 more of them, yet
    // the slate is never replaced.
    const uint64_t failures = manager->scheduleFailCount();
    QTest::qWait(1000);
    EXPECT_TRUE(manager->isSlateActive()) << "PQ frames keep coming and are refused";
    EXPECT_GT(manager->scheduleFailCount(), failures + 10);
    EXPECT_FALSE(log.contains(QStringLiteral("DeckLink: Switching from slate")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge->isPlaybackStarted(); }, 2000)) << "the slate plays";
    const auto history = output.frameHistory();
    ASSERT_FALSE(history.empty());
    // The newest recorded frame is 8-bit, so the slate's frames are what the device plays.
    EXPECT_EQ(history.back().pixelFormat, kDeckLinkPixelFormat8BitYUV) << "slate frames";
}

// Names the two instances TakesHDR and RefusesHDR after their parameter.
INSTANTIATE_TEST_SUITE_P(Devices, DeckLinkOutputManagerTenBitStreamTest, ::testing::Values(true, false),
    [](const auto& info) { return std::string(info.param ? "TakesHDR" : "RefusesHDR"); });
