// DeckLinkOutputManager: the slate that feeds a running output while no live picture flows, and the
// watchdog that repairs stalled embedded audio. Both timers run on the main thread.

#include "decklink/DeckLinkOutputManager.h"

#include "decklink/DeckLinkAudioDevice.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

// Does nothing unless output runs. Any previous slate is stopped first, and a new generation is
// taken so ticks queued for the old one are dropped by slateTick. The slate rate is the output
// rate capped by slateMaxFrameRate_, 25 when no mode is selected.
void DeckLinkOutputManager::startSlate(const QString& text)
{
    if (!isRunning_)
        return;
    stopSlate();
    uint64_t generation = 0;
    {
        std::lock_guard lock(stateMutex_);
        isSlateActive_ = true;
        liveFrameReceived_ = false;
        generation = ++slateGeneration_;
    }
    const std::optional<DeckLinkDisplayModeInfo> mode = selectedMode();
    // Rates below 1 are raised to 1, so the later divisions by slateRate stay finite.
    const double outputRate = mode ? std::max(mode->frameRate, 1.0) : 25.0;
    const double slateRate = std::min(outputRate, slateMaxFrameRate_);
    info(QStringLiteral("DeckLink: Slate started — \"%1\" @ %2fps (output %3fps)")
             .arg(text, QString::number(slateRate, 'f', 2), QString::number(outputRate, 'f', 2)));

    // Each tick is timed from the slate's start, so the rate holds although timers fire on whole
    // milliseconds.
    slateTimer_ = new QTimer(timerContext_.get());
    slateTimer_->setSingleShot(true);
    slateTimer_->setTimerType(Qt::PreciseTimer);
    const double startedAt = nowSeconds();
    // The lambda is not mutable, so the tick count lives behind a shared pointer that its copies
    // share.
    auto ticks = std::make_shared<uint64_t>(0);
    // Held weakly, so a timeout after the manager is gone does nothing.
    std::weak_ptr<DeckLinkOutputManager> weakSelf = weak_from_this();
    QTimer* timer = slateTimer_;
    QObject::connect(timer, &QTimer::timeout, timer, [weakSelf, text, generation, startedAt, slateRate, ticks, timer] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        self->slateTick(text, generation);
        // If the tick replaced or removed the timer, the old one is not restarted.
        if (self->slateTimer_ != timer)
            return;
        // Tick n is due at start + (n+1)/rate. At 29.97 fps, after the first tick the next is due
        // 66.73 ms after start, whatever the first actually took; a late tick gets delay 0 and
        // fires at once.
        const double due = startedAt + double(++*ticks + 1) / slateRate;
        timer->start(std::max(0, int(std::lround((due - self->nowSeconds()) * 1000.0))));
    });
    // The first tick comes one frame period after start, 40 ms at 25 fps.
    timer->start(int(std::lround(1000.0 / slateRate)));
}

void DeckLinkOutputManager::stopSlate()
{
    bool wasActive = false;
    {
        std::lock_guard lock(stateMutex_);
        // Clearing the flag and bumping the generation under the lock stops any tick already
        // running from scheduling further frames; deleting the timer cancels pending timeouts.
        wasActive = isSlateActive_.exchange(false);
        ++slateGeneration_;
    }
    delete slateTimer_;
    slateTimer_ = nullptr;
    if (wasActive)
        info(QStringLiteral("DeckLink: Slate stopped"));
}

void DeckLinkOutputManager::slateTick(const QString& text, uint64_t generation)
{
    if (!isRunning_ || !isSlateActive_ || slateGeneration_ != generation)
        return;
    // A frame the bridge refuses counts neither as scheduled nor as preroll.
    if (!bridge_->scheduleSlateFrameWithText(text))
        return;
    ++framesScheduled_;
    const int level = outputBufferLevelFrames(outputBufferLevel());
    // Equality fires once: with a buffer level of 3, playback starts on the third scheduled slate
    // frame and later frames only add to the count.
    if (++prerollCount_ == level) {
        bridge_->startScheduledPlayback();
        info(QStringLiteral("DeckLink: Slate playback started after %1 preroll frames (audio deferred to live)").arg(level));
    }
}

void DeckLinkOutputManager::startAudioWatchdog()
{
    // Counters restart, so a stall counted in an earlier run does not carry over.
    stopAudioWatchdogTimer();
    lastWatchdogAudioWrites_ = 0;
    audioStallCount_ = 0;
    audioWatchdogTimer_ = new QTimer(timerContext_.get());
    std::weak_ptr<DeckLinkOutputManager> weakSelf = weak_from_this();
    QObject::connect(audioWatchdogTimer_, &QTimer::timeout, audioWatchdogTimer_, [weakSelf] {
        if (auto self = weakSelf.lock())
            self->checkAudioWatchdog();
    });
    audioWatchdogTimer_->start(options_.audioWatchdogInterval);
}

void DeckLinkOutputManager::checkAudioWatchdog()
{
    // Only live, playing output with audio enabled on both sides is checked; the slate sends no
    // audio, so an unchanged write count would prove nothing.
    if (!isRunning_ || !audioOutputEnabled_ || !liveFrameReceived_ || !bridge_->isPlaybackStarted()
        || !audioDevice_->deckLinkOutputEnabled())
        return;
    const uint64_t writes = bridge_->audioStats().writes;
    if (writes == lastWatchdogAudioWrites_) {
        ++audioStallCount_;
        // With a threshold of 3, two checks in a row without new writes only log, and the third
        // triggers recovery.
        if (audioStallCount_ < audioStallThreshold_) {
            info(QStringLiteral("DeckLink: Audio watchdog — stall detected (writes stuck at %1, check %2/%3)")
                     .arg(writes)
                     .arg(audioStallCount_)
                     .arg(audioStallThreshold_));
        } else {
            recoverAudio();
        }
    } else {
        if (audioStallCount_ > 0)
            info(QStringLiteral("DeckLink: Audio watchdog — recovered naturally (writes: %1)").arg(writes));
        audioStallCount_ = 0;
    }
    // Stored on stalls too, so each check compares against the one before.
    lastWatchdogAudioWrites_ = writes;
}

void DeckLinkOutputManager::recoverAudio()
{
    // audioRecoveryAttempts_ is not reset here, so the limit holds across stalls until something
    // else resets it; on reaching it the watchdog stops.
    if (audioRecoveryAttempts_ >= maxAudioRecoveryAttempts_) {
        log(LogLevel::Warning, QStringLiteral("DeckLink: Audio watchdog — max recovery attempts (%1) reached, giving up until next session")
                                   .arg(maxAudioRecoveryAttempts_));
        stopAudioWatchdogTimer();
        return;
    }
    ++audioRecoveryAttempts_;
    audioStallCount_ = 0;
    log(LogLevel::Warning, QStringLiteral("DeckLink: Audio watchdog — attempting recovery (attempt %1/%2)")
                               .arg(audioRecoveryAttempts_.load())
                               .arg(maxAudioRecoveryAttempts_));
    // Audio is turned off on the device before the bridge, and turned back on in the opposite
    // order after the delay.
    audioDevice_->setDeckLinkOutputEnabled(false);
    bridge_->disableAudioOutput();
    std::weak_ptr<DeckLinkOutputManager> weakSelf = weak_from_this();
    // timerContext_ is the context, so deleting it cancels the pending re-enable; the weak pointer
    // covers the manager itself being gone.
    QTimer::singleShot(options_.audioRecoveryDelay, timerContext_.get(), [weakSelf] {
        if (auto self = weakSelf.lock())
            self->reenableAudioAfterRecovery();
    });
}

void DeckLinkOutputManager::reenableAudioAfterRecovery()
{
    // Output or audio may have been turned off during the delay; then audio stays off.
    if (!isRunning_ || !audioOutputEnabled_)
        return;
    if (!bridge_->enableAudioOutput()) {
        log(LogLevel::Error, QStringLiteral("DeckLink: Audio watchdog — enableAudioOutput failed"));
        return;
    }
    // Realigns audio timestamps with the video clock before the device feeds samples again.
    bridge_->syncAudioTimestampToVideo();
    audioDevice_->setDeckLinkOutputEnabled(true);
    log(LogLevel::Action, QStringLiteral("DeckLink: Audio watchdog — audio re-enabled (attempt %1)").arg(audioRecoveryAttempts_.load()));
}
