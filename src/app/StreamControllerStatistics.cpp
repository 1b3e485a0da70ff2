// The stream window's statistics panel, the statistics and watermark it pushes to the DeckLink
// output, and the status lines of the output.
#include "app/StreamController.h"
#include "decklink/DeckLinkBridge.h"
#include "decklink/DeckLinkOutputManager.h"
#include "decklink/WatermarkOverlayView.h"
#include "diagnostics/FileLogger.h"
#include "platform/rtc/RTCVideoView.h"

#include <QString>
#include <QStringList>

// Closing from the panel's own button goes through the same toggle as the nav bar, so the button
// state and the output's clearing stay in step.
void StreamController::statsOverlayCloseRequested()
{
    toggleStatsOverlay();
}

void StreamController::statsOverlayDeckLinkStatsToggled(bool enabled)
{
    setDeckLinkStatsOverlayEnabled(enabled);
}

void StreamController::navBarViewStatsToggled()
{
    toggleStatsOverlay();
}

void StreamController::toggleStatsOverlay()
{
    // Without a panel nothing happens, and no tracking or logging takes place either.
    if (!_statsOverlayView)
        return;
    // The visibility flips: a panel hidden now is about to be shown.
    const bool shown = _statsOverlayView->isHidden();
    _statsOverlayView->setVisible(shown);
    if (shown)
        _statsOverlayView->raise();
    _navBarView->statsActive = shown;
    _navBarView->updateStatsButton();
    // Text is pushed to the output only while the panel is visible, so hiding must clear it here,
    // or the last statistics would stay frozen on the output.
    if (!shown && _statsOverlayView->isDeckLinkCheckboxOn())
        _deckLinkManager->bridge()->clearStatsOverlay();
    // With no stream the panel shows its waiting state instead of old numbers.
    if (shown && !hasStream())
        _statsOverlayView->showWaitingState();
    setNeedsLayout();
    track(TrackEvents::statsOverlayToggled(shown));
    logUserAction(QStringLiteral("Stats overlay ") + (shown ? QStringLiteral("shown") : QStringLiteral("hidden")));
}

void StreamController::setDeckLinkStatsOverlayEnabled(bool enabled)
{
    // Enabling pushes nothing at once; the next handleStatsUpdate writes the text. Disabling
    // clears it immediately.
    if (!enabled)
        _deckLinkManager->bridge()->clearStatsOverlay();
    logUserAction(QStringLiteral("Blackmagic stats overlay ") + (enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")));
}

void StreamController::handleStatsUpdate(const StatsSnapshot& snapshot)
{
    if (!_statsOverlayView)
        return;
    // The panel is updated on every snapshot even while hidden. The status lines are computed once
    // and used for both the panel and the output text.
    _statsOverlayView->update(snapshot);
    const QStringList lines = deckLinkStatusLines();
    _statsOverlayView->setDeckLinkLines(lines);
    setNeedsLayout();
    // All three must hold before anything is sent: panel visible, checkbox on, output running.
    if (_statsOverlayView->isVisible() && _statsOverlayView->isDeckLinkCheckboxOn() && _deckLinkManager->isRunning())
        _deckLinkManager->bridge()->setStatsOverlayText(deckLinkStatsOverlayText(snapshot, lines));
}

QString StreamController::deckLinkStatsOverlayText(const StatsSnapshot& s, const QStringList& lines)
{
    // Nine fixed lines are built. Frame rates of 0 or less, and audio levels at or below
    // kNoAudioLevelDb, show the dash in place of a number.
    const QString dash = StatsSnapshot::none();
    QStringList text = {
        QStringLiteral("Stream Stats"),
        s.resolutionString() + QStringLiteral("  @  ") + (s.fps > 0 ? StatsSnapshot::fixed(s.fps, 0) : dash) + QStringLiteral(" fps    ") + s.videoCodec,
        s.formatDescription(),
        QStringLiteral("Video  ") + s.videoBitrateString() + QStringLiteral("    Audio  ") + StatsSnapshot::fixed(s.audioBitrateKbps, 0) + QStringLiteral(" kbps"),
        QStringLiteral("RTT  ") + StatsSnapshot::truncated(s.rttMs) + QStringLiteral(" ms    Jitter  ") + StatsSnapshot::fixed(s.jitterMs, 1) + QStringLiteral(" ms"),
        QStringLiteral("Loss  ") + StatsSnapshot::fixed(s.packetLossPercent, 1) + QStringLiteral("%    Dropped  ") + s.droppedFramesString(),
        QStringLiteral("Frames  ") + s.framesReceivedString() + QStringLiteral("    Duration  ") + s.durationString(),
        QStringLiteral("Audio  ") + s.audioCodec + QStringLiteral("  ")
            + (s.audioLevelDb > StatsSnapshot::kNoAudioLevelDb ? StatsSnapshot::fixed(s.audioLevelDb, 0) + QStringLiteral(" dBFS") : dash)
            + QStringLiteral("    Route  ") + s.candidateType,
        QStringLiteral("Received  V: ") + s.videoTotalString() + QStringLiteral("  A: ") + StatsSnapshot::fixed(s.audioTotalMB, 1) + QStringLiteral(" MB"),
    };
    // The blank separator appears only with status lines, and those are empty while the output is
    // stopped. For example, 9 lines plus the blank plus 5 status lines make 15 lines joined by 14
    // newlines.
    if (!lines.isEmpty()) {
        text << QString();
        text << lines;
    }
    return text.join(QLatin1Char('\n'));
}

QStringList StreamController::deckLinkStatusLines() const
{
    const DeckLinkOutputManager& manager = *_deckLinkManager;
    // A stopped output yields no lines, which also hides the output's section in the panel.
    if (!manager.isRunning())
        return {};
    // This name is kept when the selected index matches no available device.
    QString deviceName = QStringLiteral("Blackmagic");
    for (const DeckLinkDeviceInfo& device : manager.bridge()->availableOutputDevices()) {
        if (device.deviceIndex == manager.selectedDeviceIndex()) {
            deviceName = device.displayName;
            break;
        }
    }
    const std::optional<DeckLinkDisplayModeInfo> mode = manager.selectedMode();
    // For example, 1920, 1080 and 59.94 give "1920x1080 @ 59.94fps"; with no selected mode the
    // text is the dash.
    const QString modeText = mode ? QString::number(mode->width) + QLatin1Char('x') + QString::number(mode->height) + QStringLiteral(" @ ")
                                        + StatsSnapshot::fixed(mode->frameRate, 2) + QStringLiteral("fps")
                                  : StatsSnapshot::none();
    const DeckLinkTransferFunction transfer = manager.detectedTransferFunction();
    // Any primaries other than Rec.2020 read as Rec.709, and any transfer other than HLG or PQ
    // reads as SDR. For example, Rec.2020 with PQ gives "Rec.2020 PQ (HDR)".
    const QString colour = (manager.detectedColorPrimaries() == DeckLinkColorPrimariesRec2020 ? QStringLiteral("Rec.2020") : QStringLiteral("Rec.709"))
        + (transfer == DeckLinkTransferFunctionHLG ? QStringLiteral(" HLG (HDR)")
               : transfer == DeckLinkTransferFunctionPQ ? QStringLiteral(" PQ (HDR)")
                                                        : QStringLiteral(" SDR"));
    return {
        QStringLiteral("Blackmagic Output"),
        deviceName + QStringLiteral("    ") + (manager.isAutoDetect() ? QStringLiteral("auto") : QStringLiteral("manual")),
        modeText + QStringLiteral("    ") + (manager.is10BitOutput() ? QStringLiteral("10-bit v210") : QStringLiteral("8-bit UYVY")),
        colour + QStringLiteral("    ") + (manager.isSlateActive() ? QStringLiteral("Slate") : QStringLiteral("Live")) + QStringLiteral("    Audio embedded"),
        QString::number(manager.framesScheduled()) + QLatin1Char('/') + QString::number(manager.framesCompleted()) + QStringLiteral(" frames"),
    };
}

void StreamController::enrichStatsSnapshot(StatsSnapshot& snapshot)
{
    // Without a driver this returns before the manager's detections are applied too.
    if (!_driverQ)
        return;
    const QPointer<RTCVideoView> view = _driverQ->videoView();
    // Bit depth and the format-string colour fields are set only once the view knows the stream's
    // format.
    if (view && view->isVantleFormatKnown()) {
        const bool tenBit = view->isVantleFormat10Bit();
        snapshot.bitDepth = tenBit ? 10 : 8;
        if (const std::optional<QString> format = _driverQ->formatString()) {
            // The checks run in order, so a string containing both "PQ" and "HLG" is taken as PQ.
            // All three markers imply Rec.2020.
            if (format->contains(QStringLiteral("PQ"))) {
                snapshot.transferFunction = QStringLiteral("PQ");
                snapshot.colorPrimaries = QStringLiteral("Rec.2020");
            } else if (format->contains(QStringLiteral("HLG"))) {
                snapshot.transferFunction = QStringLiteral("HLG");
                snapshot.colorPrimaries = QStringLiteral("Rec.2020");
            } else if (format->contains(QStringLiteral("HDR"))) {
                snapshot.transferFunction = QStringLiteral("HDR");
                snapshot.colorPrimaries = QStringLiteral("Rec.2020");
            }
            // A 10-bit stream without any marker gets Rec.709 only if no primaries are set yet; an
            // 8-bit one keeps whatever it had.
            if (snapshot.colorPrimaries.isEmpty() && tenBit)
                snapshot.colorPrimaries = QStringLiteral("Rec.709");
        }
    }
    // The manager's detections are applied last and so win. They only upgrade: non-Rec.2020
    // primaries, an SDR transfer or an empty pixel format leave the snapshot's values alone.
    const DeckLinkOutputManager& manager = *_deckLinkManager;
    const QString pixelFormat = manager.detectedPixelFormat();
    if (!pixelFormat.isEmpty())
        snapshot.pixelFormat = pixelFormat;
    if (manager.detectedColorPrimaries() == DeckLinkColorPrimariesRec2020)
        snapshot.colorPrimaries = QStringLiteral("Rec.2020");
    if (manager.detectedTransferFunction() == DeckLinkTransferFunctionHLG)
        snapshot.transferFunction = QStringLiteral("HLG");
    else if (manager.detectedTransferFunction() == DeckLinkTransferFunctionPQ)
        snapshot.transferFunction = QStringLiteral("PQ");
}

void StreamController::updateWatermark()
{
    DeckLinkOutputManager& manager = *_deckLinkManager;
    // This points to the driver's optional response without copying it, and is null when there is
    // no driver.
    const std::optional<WebRtcDriver::ConnectResponse>* response = _driverQ ? &_driverQ->connectResponse() : nullptr;
    // The watermark is shown only when the output runs, the driver's connect response exists and
    // enables it, and the watermark view exists. Any other case clears it.
    if (manager.isRunning() && response && response->has_value() && (*response)->watermark_enabled && _watermarkView) {
        manager.setWatermark(true, _watermarkView->displayName(), _watermarkView->ipAddress(), _watermarkView->dateText(),
                             _watermarkView->timeText(), _watermarkView->roomLine());
        return;
    }
    // Clears the bridge's watermark too.
    manager.setWatermark(false, QString(), QString(), QString(), QString(), QString());
}
