// The stream window's side of the DeckLink output: the watermark and statistics it pushes there
// and the status lines of the statistics panel.
#include "app/StreamController.h"
#include "decklink/DeckLinkBridge.h"
#include "decklink/DeckLinkOutputManager.h"
#include "decklink/WatermarkOverlayView.h"
#include "platform/rtc/RTCVideoView.h"

#include <QString>
#include <QStringList>

// Returns no lines while the output is stopped, and otherwise five: a heading, device, mode,
// colour and frame counts.
QStringList StreamController::deckLinkStatusLines() const
{
    const DeckLinkOutputManager& manager = *_deckLinkManager;
    if (!manager.isRunning())
        return {};
    // Kept when the selected index matches none of the bridge's listed devices.
    QString deviceName = QStringLiteral("Blackmagic");
    for (const DeckLinkDeviceInfo& device : manager.bridge()->availableOutputDevices()) {
        if (device.deviceIndex == manager.selectedDeviceIndex()) {
            deviceName = device.displayName;
            break;
        }
    }
    const std::optional<DeckLinkDisplayModeInfo> mode = manager.selectedMode();
    // With no selected mode the placeholder from StatsSnapshot::none() is shown instead.
    const QString modeText = mode ? QString::number(mode->width) + QLatin1Char('x') + QString::number(mode->height) + QStringLiteral(" @ ")
                                        + StatsSnapshot::fixed(mode->frameRate, 2) + QStringLiteral("fps")
                                  : StatsSnapshot::none();
    const DeckLinkTransferFunction transfer = manager.detectedTransferFunction();
    // Any primaries other than Rec.2020 show as Rec.709, and any transfer function other than HLG
    // or PQ shows as SDR.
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

// Fills the snapshot from two sources: first the decoded picture and its format string, then the
// DeckLink manager. The manager's values are written last, so they replace the first source's
// values where the manager has detected something. Without a driver, the method returns before
// reading either source.
void StreamController::enrichStatsSnapshot(StatsSnapshot& snapshot)
{
    if (!_driverQ)
        return;
    const QPointer<RTCVideoView> view = _driverQ->videoView();
    // Bit depth is set only once the view knows the format; otherwise the field keeps its earlier
    // value.
    if (view && view->isVantleFormatKnown()) {
        const bool tenBit = view->isVantleFormat10Bit();
        snapshot.bitDepth = tenBit ? 10 : 8;
        // Markers are tried in the order PQ, HLG, HDR, and the first match wins. A format
        // containing both HLG and HDR therefore gives HLG. Each match implies Rec.2020.
        if (const std::optional<QString> format = _driverQ->formatString()) {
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
            // Ten-bit video without an HDR marker defaults to Rec.709. Eight-bit video leaves the
            // primaries empty unless the caller set them.
            if (snapshot.colorPrimaries.isEmpty() && tenBit)
                snapshot.colorPrimaries = QStringLiteral("Rec.709");
        }
    }
    const DeckLinkOutputManager& manager = *_deckLinkManager;
    const QString pixelFormat = manager.detectedPixelFormat();
    if (!pixelFormat.isEmpty())
        snapshot.pixelFormat = pixelFormat;
    // Only Rec.2020 overrides; when the manager reports other primaries, the decoder's value
    // stands.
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
    // Null when no driver exists; the checks below then fall through to clearing the watermark.
    const std::optional<WebRtcDriver::ConnectResponse>* response = _driverQ ? &_driverQ->connectResponse() : nullptr;
    // All four must hold: output running, a connect response present, its watermark flag set, and
    // the overlay still alive.
    if (manager.isRunning() && response && response->has_value() && (*response)->watermark_enabled && _watermarkView) {
        manager.setWatermark(true, _watermarkView->displayName(), _watermarkView->ipAddress(), _watermarkView->dateText(),
                             _watermarkView->timeText(), _watermarkView->roomLine());
        return;
    }
    // Clears the bridge's watermark too.
    manager.setWatermark(false, QString(), QString(), QString(), QString(), QString());
}
