// The output manager's live frame path: rate detection and snapping, the pending automatic
// output, preroll, drops, failures, the first live frame and the periodic diagnostics.
#include "DeckLinkOutputManagerTestSupport.h"

using namespace std::chrono_literals;

namespace {

// Four modes to match against, and audio capacity of 10 × 48000 frames.
VirtualDeckLinkDeviceSpec hdDevice()
{
    VirtualDeckLinkDeviceSpec spec = virtualDevice("Playout", {"1080p25", "1080p29.97", "1080p30", "720p50"});
    spec.audioCapacityFrames = 10 * 48000;
    return spec;
}

} // namespace

class DeckLinkOutputFramePathTest : public OutputManagerFixture {
protected:
    // Passing false starts a fixed mode, where true starts the automatic output. A null is10Bit
    // leaves the depth to the manager.
    void startManual(const char* mode = "1080p25", std::optional<bool> is10Bit = std::nullopt)
    {
        ASSERT_TRUE(manager->startOutput(0, modeNamed(QString::fromLatin1(mode)), false, is10Bit));
    }
};

TEST_F(DeckLinkOutputFramePathTest, SnapsMeasuredRatesToBroadcastRates)
{
    // Pairs of measured and snapped rates. 29.99 goes to 29.97 but 29.995 to 30, so near pairs
    // resolve by distance. Rates below the lowest go to 23.976 (10, 15), and rates above the
    // highest go to 60 (75, 120).
    const std::pair<double, double> cases[] = {
        {29.99, 29.97}, {29.995, 30.0}, {59.95, 59.94}, {24.5, 24.0}, {27.5, 29.97}, {35.0, 30.0},
        {39.0, 47.952}, {120.0, 60.0}, {75.0, 60.0}, {10.0, 23.976}, {25.0, 25.0}, {15.0, 23.976},
    };
    for (const auto& [measured, snapped] : cases)
        EXPECT_DOUBLE_EQ(DeckLinkOutputManager::snapFrameRate(measured), snapped) << measured;
}

TEST_F(DeckLinkOutputFramePathTest, LocksTheRateAfterTwentySkippedAndOneHundredSampledFrames)
{
    makeManager({hdDevice()});
    // The first 20 frames are skipped, and 119 frames give 99 sampled intervals: one short of the
    // 100 needed to lock. Size is detected before the rate.
    report(119, 40ms);
    EXPECT_EQ(manager->detectedFrameRate(), 0.0) << "99 intervals sampled";
    EXPECT_EQ(manager->detectedWidth(), 1280);
    report(1, 40ms);
    // The 120th frame brings the 100th sample, and 40 ms medians to 25 fps.
    EXPECT_DOUBLE_EQ(manager->detectedFrameRate(), 25.0);
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink: Frame rate locked")),
        QStringList{QStringLiteral(
            "DeckLink: Frame rate locked — 1280x720 @ 25.00fps (raw median: 25.00fps, 100 samples after skipping 20)")});

    // Locked: later frames change size and depth, never the rate.
    report(200, 20ms, 1920, 1080, true);
    EXPECT_DOUBLE_EQ(manager->detectedFrameRate(), 25.0);
    EXPECT_EQ(manager->detectedWidth(), 1920);
    EXPECT_TRUE(manager->detectedIs10Bit());
    report(1, 20ms, 1920, 1080, false);
    EXPECT_TRUE(manager->detectedIs10Bit()) << "only a reset clears it";

    manager->resetDetection();
    EXPECT_EQ(manager->detectedFrameRate(), 0.0);
    EXPECT_FALSE(manager->detectedIs10Bit());
    EXPECT_EQ(manager->detectedWidth(), 0);
}

TEST_F(DeckLinkOutputFramePathTest, IntervalsOutsideTheWindowAreNotSampledAndTheMedianIgnoresOutliers)
{
    makeManager({hdDevice()});
    // These 20 are the skipped ones. The 1500 ms and 0.5 ms intervals fall outside the window and
    // add no samples.
    report(20, 33ms);
    report(5, 1500ms); // a stalled stream
    report(5, 500us);  // a burst
    report(99, 33367us);
    EXPECT_EQ(manager->detectedFrameRate(), 0.0);
    // This brings the 100th sample. The median of 99 × 33.367 ms and one 200 ms is 33.367 ms,
    // snapped to 29.97.
    report(1, 200ms); // an outlier trimmed away by the median
    EXPECT_DOUBLE_EQ(manager->detectedFrameRate(), 29.97);
}

// While an automatic output waits for a match, live frames are held back and the slate stays up.
// The lock clears the pending index and posts a restart in the mode matching the rate and size.
TEST_F(DeckLinkOutputFramePathTest, APendingAutomaticOutputStartsTheMatchedModeOnceTheRateLocks)
{
    makeManager({hdDevice()});
    const DeckLinkDisplayModeInfo defaultMode = *manager->defaultHDMode(0);
    EXPECT_EQ(defaultMode.name, QStringLiteral("1080p25"));
    ASSERT_TRUE(manager->startOutput(0, defaultMode, true));
    manager->setPendingAutoDeviceIndex(0);
    manager->startSlate(QStringLiteral("Detecting stream format…"));

    // Live frames are held back while matching is pending.
    schedule8(3);
    EXPECT_EQ(manager->framesScheduled(), 0u);
    EXPECT_TRUE(manager->isSlateActive());

    // 1001 µs × 100 / 3 ≈ 33.37 ms, that is 29.97 fps.
    report(120, 1001us * 100 / 3); // 29.97
    EXPECT_FALSE(manager->pendingAutoDeviceIndex().has_value());
    EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Executing pending auto-output for device 0")));
    const int stateChanges = managerDelegate->stateChanged;
    ASSERT_TRUE(waitFor([&] { return manager->selectedMode() && manager->selectedMode()->name == QStringLiteral("1080p29.97"); }));
    EXPECT_TRUE(manager->isAutoDetect());
    EXPECT_FALSE(manager->isSlateActive()) << "the restart stopped the slate";
    EXPECT_GT(managerDelegate->stateChanged, stateChanges);
    EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Auto-output matched mode: 1080p29.97 (1920x1080 @ 29.97fps)")));
}

// The restart posted by the lock must not act once a stop has come before it runs. A stopped
// manager stays stopped and a fixed mode is kept; only a new automatic output gets its own single
// matched start.
TEST_F(DeckLinkOutputFramePathTest, AHopPostedBeforeAStopLeavesWhatFollowsAlone)
{
    enum class Then { Nothing, FixedMode, NewAutomaticOutput };
    struct Case {
        const char* name;
        Then then;
        bool running;
        const char* mode;
        bool automatic;
        int hops; // matched starts
    };
    const Case cases[] = {
        {"stopped", Then::Nothing, false, "", false, 0},
        {"a fixed mode", Then::FixedMode, true, "720p50", false, 0},
        {"a new automatic output", Then::NewAutomaticOutput, true, "1080p29.97", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new delegate and manager per case, torn down at the end of the case, keep the counts
        // separate.
        managerDelegate = std::make_shared<RecordingManagerDelegate>();
        makeManager({hdDevice()});
        const DeckLinkDisplayModeInfo defaultMode = *manager->defaultHDMode(0);
        ASSERT_TRUE(manager->startOutput(0, defaultMode, true));
        manager->setPendingAutoDeviceIndex(0);
        // Clearing here means the hop count covers only this case's lock and what follows.
        log.clear();
        // The rate locks and the hop is posted; the stop comes before the main queue runs it.
        report(120, 1001us * 100 / 3);
        ASSERT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Executing pending auto-output for device 0")));
        manager->stopOutput();
        if (c.then == Then::FixedMode) {
            ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("720p50")), false));
        } else if (c.then == Then::NewAutomaticOutput) {
            ASSERT_TRUE(manager->startOutput(0, defaultMode, true));
            manager->setPendingAutoDeviceIndex(0); // the rate is known: its own hop
        }
        drainMainQueue();

        EXPECT_EQ(manager->isRunning(), c.running);
        EXPECT_EQ(log.starting(QStringLiteral("DeckLink: Auto-output matched mode: ")).size(), c.hops);
        if (c.running) {
            EXPECT_EQ(manager->selectedMode()->name, QString::fromLatin1(c.mode));
            EXPECT_EQ(manager->isAutoDetect(), c.automatic);
        }

        manager->stopOutput();
        manager.reset();
        bridge.reset();
    }
}

TEST_F(DeckLinkOutputFramePathTest, PrerollsToTheBufferLevelThenDropsFramesWhileTheDeviceIsFull)
{
    makeManager({hdDevice()});
    // Playback starts only after four preroll frames have been scheduled.
    startManual();
    auto& output = driver->devices()[0]->output();
    schedule8(3);
    EXPECT_FALSE(output.isPlaybackRunning());
    schedule8(1);
    EXPECT_TRUE(output.isPlaybackRunning());
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink: Playback started")),
        QStringList{QStringLiteral("DeckLink: Playback started after 4 preroll frames")});

    // The manual clock stands still, so the device holds every frame: the fifth is taken (4
    // buffered), from the sixth on each is dropped.
    schedule8(1);
    EXPECT_EQ(manager->framesScheduled(), 5u);
    schedule8(101);
    EXPECT_EQ(manager->framesScheduled(), 5u);
    EXPECT_EQ(manager->framesDropped(), 101u);
    // Drops are logged for the 1st, 51st and 101st: the first and then every 50th.
    const QStringList drops = log.starting(QStringLiteral("DeckLink: Frame dropped"));
    EXPECT_EQ(drops, (QStringList{QStringLiteral("DeckLink: Frame dropped (buffered 5 > max 4), total drops: 1"),
                         QStringLiteral("DeckLink: Frame dropped (buffered 5 > max 4), total drops: 51"),
                         QStringLiteral("DeckLink: Frame dropped (buffered 5 > max 4), total drops: 101")}));
    EXPECT_EQ(log.find(QStringLiteral("DeckLink: Frame dropped"))->level, LogLevel::Warning);

    // Once the device has played them, frames are taken again.
    driver->advanceClock(200ms);
    schedule8(1);
    EXPECT_EQ(manager->framesScheduled(), 6u);
}

TEST_F(DeckLinkOutputFramePathTest, CountsAndThinsFailures)
{
    makeManager({hdDevice()});
    startManual("1080p25", true);
    ASSERT_TRUE(manager->is10BitOutput());
    driver->devices()[0]->setFault(VirtualDeckLinkFault::ScheduleVideoFrame, true);
    for (int i = 0; i < 100; ++i)
        schedule10();
    EXPECT_EQ(manager->scheduleFailCount(), 100u);
    EXPECT_EQ(manager->framesScheduled(), 0u);
    const QStringList failures = log.starting(QStringLiteral("DeckLink: scheduleFrame (10-bit) FAILED"));
    // 100 failures give seven lines: five among the early failures (the first one included), then
    // the 50th and the 100th.
    ASSERT_EQ(failures.size(), 7);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("DeckLink: scheduleFrame (10-bit) FAILED (total fails: 1, scheduleTime: ")));
    EXPECT_TRUE(failures[5].contains(QStringLiteral("total fails: 50,")));
    EXPECT_TRUE(failures[6].contains(QStringLiteral("total fails: 100,")));
    // The third failure also writes the bridge's diagnostic lines.
    const int third = log.indexOf(failures[2]);
    EXPECT_TRUE(log.texts().value(third + 1).startsWith(QStringLiteral("DeckLink 10-bit diag: ")));

    log.clear();
    schedule8(1);
    // The fault is still on: the 101st failure counts but writes no line.
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink: scheduleFrame FAILED")).size(), 0) << "101st: not logged";
}

TEST_F(DeckLinkOutputFramePathTest, TheFirstLiveFrameAfterASlateSwitchesAudioOn)
{
    makeManager({hdDevice()});
    startManual();
    manager->startSlate(QStringLiteral("Waiting for livestream source…"));
    ASSERT_TRUE(waitFor([&] { return driver->devices()[0]->output().isPlaybackRunning(); }));
    driver->advanceClock(1s);
    log.clear();

    // The first live frame stops the slate, switches to live frames and enables audio, in that
    // order.
    schedule8(1);
    const QStringList lines = log.texts();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("DeckLink: Slate stopped"));
    EXPECT_EQ(lines[1], QStringLiteral("DeckLink: Switching from slate to live frames"));
    EXPECT_EQ(lines[2], QStringLiteral("DeckLink: First live frame — audio enabled"));
    EXPECT_FALSE(manager->isSlateActive());
    EXPECT_TRUE(manager->liveFrameReceived());
    EXPECT_TRUE(audioDevice->deckLinkOutputEnabled());
    // The sample clock was put just ahead of the device's stream time (1 s into playback).
    const DeckLinkAudioStats stats = bridge->audioStats();
    EXPECT_NEAR(stats.audioSec, 1.05, 0.01);

    // The slate's timer is gone once the main thread has run: no slate frame follows.
    drainMainQueue();
    const uint64_t scheduled = manager->framesScheduled();
    // 150 more of the event loop bring no new frame, showing the slate's timer stopped.
    spinEventLoop(150);
    EXPECT_EQ(manager->framesScheduled(), scheduled);
}

TEST_F(DeckLinkOutputFramePathTest, WithAudioSwitchedOffTheFirstLiveFrameLeavesItOff)
{
    makeManager({hdDevice()});
    // With audio switched off by the user, the first live frame logs that and leaves the device's
    // audio off.
    manager->setAudioOutputEnabled(false);
    startManual("1080p25", true);
    log.clear();
    schedule10();
    EXPECT_EQ(log.texts().value(0), QStringLiteral("DeckLink: First live 10-bit frame — audio disabled by user setting"));
    EXPECT_FALSE(audioDevice->deckLinkOutputEnabled());
}

// Without a running output, frames feed only detection: nothing is scheduled or logged.
TEST_F(DeckLinkOutputFramePathTest, FramesWithoutARunningOutputOnlyUpdateDetection)
{
    makeManager({hdDevice()});
    schedule8(5);
    EXPECT_EQ(manager->framesScheduled(), 0u);
    EXPECT_TRUE(log.starting(QStringLiteral("DeckLink: scheduleFrame")).isEmpty());
}

TEST_F(DeckLinkOutputFramePathTest, WritesDiagnosticsEveryThreeHundredFrames)
{
    makeManager({hdDevice()});
    startManual();
    // Each frame advances the clock one 25 fps duration, so the device never fills and all 300 are
    // scheduled.
    for (int i = 0; i < 300; ++i) {
        schedule8(1);
        driver->advanceClock(40ms);
    }
    const QStringList diagnostics = log.starting(QStringLiteral("DeckLink: scheduled "));
    ASSERT_EQ(diagnostics.size(), 1);
    EXPECT_TRUE(diagnostics[0].startsWith(QStringLiteral("DeckLink: scheduled 300 completed ")));
    EXPECT_TRUE(diagnostics[0].contains(QStringLiteral(" dropped 0 failed 0 buffered ")));
    EXPECT_TRUE(diagnostics[0].contains(QStringLiteral(" — schedule avg ")));
    const int at = log.indexOf(diagnostics[0]);
    EXPECT_TRUE(log.texts().value(at + 1).startsWith(QStringLiteral("DeckLink audio: writes 0 fails 0 drift ")));

    // A failure while the count stands at 300 writes the pair again, timed from that one attempt.
    driver->devices()[0]->setFault(VirtualDeckLinkFault::ScheduleVideoFrame, true);
    schedule8(1);
    // The failed attempt leaves the count at 300, so a second "scheduled 300" line appears.
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink: scheduled 300 ")).size(), 2);
}

TEST_F(DeckLinkOutputFramePathTest, RefusedHDRFramesLeaveTheHDRSlateUp)
{
    VirtualDeckLinkDeviceSpec spec = hdDevice();
    spec.acceptsHDRMetadata = false;
    makeManager({spec});
    startManual("1080p25", true);
    schedule10(DeckLinkTransferFunctionPQ, DeckLinkColorPrimariesRec2020);
    // The first refused PQ/Rec.2020 frame raises one HDR notice and one alert, and puts up the HDR
    // slate.
    ASSERT_TRUE(waitFor([&] { return managerDelegate->hdrNotSupported == 1; }));
    ASSERT_TRUE(manager->isSlateActive());
    ASSERT_EQ(alerts.size(), 1);

    for (int i = 0; i < 5; ++i)
        schedule10(DeckLinkTransferFunctionPQ, DeckLinkColorPrimariesRec2020);
    EXPECT_TRUE(manager->isSlateActive()) << "refused frames do not stop it";
    EXPECT_TRUE(log.starting(QStringLiteral("DeckLink: Switching from slate")).isEmpty());

    // An SDR frame is really scheduled and ends the slate.
    schedule10();
    EXPECT_FALSE(manager->isSlateActive());
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink: Switching from slate to live 10-bit frames")).size(), 1);
}
