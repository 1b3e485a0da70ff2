// The output manager's slate and embedded-audio watchdog.
#include "DeckLinkOutputManagerTestSupport.h"

using namespace std::chrono_literals;

namespace {

// 60 * 48000 is 2,880,000 audio frames, which is 60 s at 48 kHz.
VirtualDeckLinkDeviceSpec slateDevice()
{
    VirtualDeckLinkDeviceSpec spec = virtualDevice("Playout", {"1080p23.98", "1080p25", "1080p50"});
    spec.audioCapacityFrames = 60 * 48000;
    return spec;
}

} // namespace

class DeckLinkOutputSlateTest : public OutputManagerFixture {
protected:
    // A running output with live frames and forwarded audio, as after the first live frame.
    void startLive()
    {
        // Four 8-bit frames are enough to start playback and turn on audio forwarding. These are
        // the two conditions asserted below.
        makeManager({slateDevice()});
        ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p25")), false));
        schedule8(4);
        ASSERT_TRUE(bridge->isPlaybackStarted());
        ASSERT_TRUE(audioDevice->deckLinkOutputEnabled());
        drainMainQueue(); // the first live frame's watchdog start
        log.clear();
    }

    // Hands n 10 ms blocks to the bridge, as the audio device does while forwarding.
    void writeBlocks(int n)
    {
        // 480 stereo frames of silence, each an int16 pair, make 10 ms at 48 kHz.
        std::vector<int16_t> block(480 * 2, 0);
        for (int i = 0; i < n; ++i)
            bridge->writeAudioSamples(block.data(), 480);
    }
};

TEST_F(DeckLinkOutputSlateTest, RunsOnlyOnARunningOutputAtMostThirtyTimesASecond)
{
    makeManager({slateDevice()});
    log.clear();
    // Before startOutput there is no running output, so the slate is ignored without logging
    // anything.
    manager->startSlate(QStringLiteral("Detecting stream format…"));
    EXPECT_FALSE(manager->isSlateActive());
    EXPECT_TRUE(log.texts().isEmpty());

    const std::pair<const char*, const char*> cases[] = {
        {"1080p23.98", "DeckLink: Slate started — \"Detecting stream format…\" @ 23.98fps (output 23.98fps)"},
        {"1080p25", "DeckLink: Slate started — \"Detecting stream format…\" @ 25.00fps (output 25.00fps)"},
        {"1080p50", "DeckLink: Slate started — \"Detecting stream format…\" @ 30.00fps (output 50.00fps)"},
    };
    // Each startOutput runs on the same device. A 50 fps output caps the slate at 30 fps, while
    // 23.98 and 25 stay at the output rate.
    for (const auto& [mode, line] : cases) {
        ASSERT_TRUE(manager->startOutput(0, modeNamed(QString::fromLatin1(mode)), false));
        manager->startSlate(QStringLiteral("Detecting stream format…"));
        EXPECT_TRUE(manager->isSlateActive());
        EXPECT_EQ(log.texts().last(), QString::fromUtf8(line));
    }
}

TEST_F(DeckLinkOutputSlateTest, SlateFramesPrerollAndStartPlayback)
{
    makeManager({slateDevice()});
    // Low is the buffer level chosen before start. The expected line below reports 2 preroll
    // frames.
    manager->setOutputBufferLevel(OutputBufferLevel::Low);
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p50")), false));
    manager->startSlate(QStringLiteral("Waiting for livestream source…"));
    // The slate keeps scheduling frames on its own, so this waits for five of them.
    ASSERT_TRUE(waitFor([&] { return manager->framesScheduled() >= 5; }));
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink: Slate playback started")),
        QStringList{QStringLiteral("DeckLink: Slate playback started after 2 preroll frames (audio deferred to live)")});
    EXPECT_TRUE(bridge->isPlaybackStarted());
    EXPECT_FALSE(audioDevice->deckLinkOutputEnabled()) << "the slate never forwards audio";
    const auto history = driver->devices()[0]->output().frameHistory();
    ASSERT_FALSE(history.empty());
    // The slate sends 8-bit YUV frames even on this output.
    EXPECT_EQ(history[0].pixelFormat, kDeckLinkPixelFormat8BitYUV);

    // A new slate replaces the running one.
    log.clear();
    manager->startSlate(QStringLiteral("Livestream source disconnected"));
    // Replacing a slate logs exactly two lines: the stop of the old one, then the start of the new
    // one.
    ASSERT_EQ(log.texts().size(), 2);
    EXPECT_EQ(log.texts()[0], QStringLiteral("DeckLink: Slate stopped"));
    EXPECT_TRUE(log.texts()[1].startsWith(QStringLiteral("DeckLink: Slate started — \"Livestream source disconnected\"")));

    // Stopping the output stops the slate.
    manager->stopOutput();
    EXPECT_FALSE(manager->isSlateActive());
    // The history is measured after stopOutput. If it stays the same across 100 ms, no slate frame
    // was scheduled after the stop.
    const uint64_t scheduled = driver->devices()[0]->output().frameHistory().size();
    spinEventLoop(100);
    EXPECT_EQ(driver->devices()[0]->output().frameHistory().size(), scheduled);
}

TEST_F(DeckLinkOutputSlateTest, TheWatchdogLogsAStallAndRepairsItAfterTwoUnchangedChecks)
{
    startLive();
    manager->startAudioWatchdog();
    // Write counts at successive checks: 100, 200, 200, 200, 300.
    writeBlocks(100);
    // The first check sees 100 writes since the watchdog started, so it logs nothing.
    manager->checkAudioWatchdog();
    writeBlocks(100);
    manager->checkAudioWatchdog();
    // Still 200 writes, so the first unchanged check logs a stall, 1 of 2.
    manager->checkAudioWatchdog();
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("DeckLink: Audio watchdog — stall detected (writes stuck at 200, check 1/2)")});
    // The second unchanged check disables audio and logs attempt 1 of 3 as a Warning.
    manager->checkAudioWatchdog();
    EXPECT_EQ(log.texts().value(1), QStringLiteral("DeckLink: Audio watchdog — attempting recovery (attempt 1/3)"));
    EXPECT_EQ(log.lines()[1].level, LogLevel::Warning);
    EXPECT_FALSE(audioDevice->deckLinkOutputEnabled());
    EXPECT_FALSE(bridge->writeAudioSamples(std::vector<int16_t>(960).data(), 480)) << "audio is off between the two steps";

    // Re-enabled after the delay, resynchronised to the device, forwarding again.
    ASSERT_TRUE(waitFor([&] { return audioDevice->deckLinkOutputEnabled(); }));
    // Re-enabling comes 20 ms later, through audioRecoveryDelay, and is logged at Action level.
    const auto reenabled = log.find(QStringLiteral("DeckLink: Audio watchdog — audio re-enabled (attempt 1)"));
    ASSERT_TRUE(reenabled.has_value());
    EXPECT_EQ(reenabled->level, LogLevel::Action);
    writeBlocks(100);
    manager->checkAudioWatchdog();
    // The expected three lines are the stall, the attempt and the re-enable. With 300 writes the
    // next check sees progress and adds nothing.
    EXPECT_EQ(log.texts().size(), 3) << "moved on: nothing further";
    EXPECT_EQ(driver->devices()[0]->output().isAudioEnabled(), true);
}

TEST_F(DeckLinkOutputSlateTest, AStallThatEndsByItselfIsLoggedAsRecovered)
{
    startLive();
    manager->startAudioWatchdog();
    writeBlocks(100);
    manager->checkAudioWatchdog();
    manager->checkAudioWatchdog();
    // 100 writes, then one unchanged check that logs the stall, then 50 more writes. The next
    // check sees the total of 150 and logs natural recovery.
    writeBlocks(50);
    manager->checkAudioWatchdog();
    EXPECT_EQ(log.texts(), (QStringList{QStringLiteral("DeckLink: Audio watchdog — stall detected (writes stuck at 100, check 1/2)"),
                               QStringLiteral("DeckLink: Audio watchdog — recovered naturally (writes: 150)")}));
}

TEST_F(DeckLinkOutputSlateTest, GivesUpAfterThreeRepairs)
{
    startLive();
    manager->startAudioWatchdog();
    writeBlocks(10);
    manager->checkAudioWatchdog(); // 10 writes since the start; from now on the count stands still
    // Each round takes two unchanged checks to reach a repair, then waits for audio to come back.
    // The attempt counter follows the round number.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        manager->checkAudioWatchdog();
        manager->checkAudioWatchdog();
        ASSERT_TRUE(waitFor([&] { return audioDevice->deckLinkOutputEnabled(); }));
        EXPECT_EQ(manager->audioRecoveryAttempts(), attempt);
    }
    // After the third repair, two more unchanged checks hit the limit.
    manager->checkAudioWatchdog();
    manager->checkAudioWatchdog();
    const auto givingUp = log.find(QStringLiteral("DeckLink: Audio watchdog — max recovery attempts (3) reached, giving up until next session"));
    ASSERT_TRUE(givingUp.has_value()) << log.texts().join('\n').toStdString();
    EXPECT_EQ(givingUp->level, LogLevel::Warning);
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink: Audio watchdog — attempting recovery")).size(), 3);

    // The user switching audio back on starts afresh.
    manager->setAudioOutputEnabled(false);
    // Turning audio off and on again resets the counter to 0.
    manager->setAudioOutputEnabled(true);
    EXPECT_EQ(manager->audioRecoveryAttempts(), 0);
}

TEST_F(DeckLinkOutputSlateTest, TheWatchdogTimerChecksOnTheMainThread)
{
    // Set before startLive so that createManager passes the 30 ms interval to the manager.
    watchdogInterval = 30ms;
    startLive();
    // Nothing writes: the timer's own checks find the stall and repair it.
    ASSERT_TRUE(waitFor([&] { return manager->audioRecoveryAttempts() >= 1; }, 3000));
    // Here no test code calls checkAudioWatchdog, so the repair came from the timer's own checks.
    EXPECT_TRUE(log.find(QStringLiteral("DeckLink: Audio watchdog — attempting recovery (attempt 1/3)")).has_value());
    manager->setAudioOutputEnabled(false);
    const int attempts = manager->audioRecoveryAttempts();
    // Turning audio off stops the timer. The attempt count is expected to stay the same over the
    // next 150 ms.
    spinEventLoop(150);
    EXPECT_EQ(manager->audioRecoveryAttempts(), attempts) << "switched off: no more checks";
}

TEST_F(DeckLinkOutputSlateTest, TheWatchdogTimerItselfGivesUpAfterThreeRepairs)
{
    watchdogInterval = 30ms;
    startLive();
    // Nothing writes: the timer's checks repair three times, then the fourth stall stops the timer
    // from inside its own handler.
    const QString givingUp =
        QStringLiteral("DeckLink: Audio watchdog — max recovery attempts (3) reached, giving up until next session");
    // The generous limit covers three full repair cycles plus the final two checks.
    ASSERT_TRUE(waitFor([&] { return log.find(givingUp).has_value(); }, 20000)) << log.texts().join('\n').toStdString();
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink: Audio watchdog — attempting recovery")).size(), 3);
    const int lines = int(log.texts().size());
    spinEventLoop(150);
    // The log is expected to stay the same length after giving up, which shows the timer stopped
    // itself.
    EXPECT_EQ(log.texts().size(), lines) << "no check after giving up";
    EXPECT_EQ(log.texts().last(), givingUp);

    // The user switching audio back on starts the watchdog afresh.
    manager->setAudioOutputEnabled(false);
    manager->setAudioOutputEnabled(true);
    EXPECT_EQ(manager->audioRecoveryAttempts(), 0);
    // Nothing writes, so the restarted timer reaches a first repair again.
    ASSERT_TRUE(waitFor([&] { return manager->audioRecoveryAttempts() == 1; }, 20000));
}
