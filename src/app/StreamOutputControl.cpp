/*
 * Connects the stream window to the DeckLink output manager: it starts and stops the output on the
 * preferences popover's requests, and restores an output the manager marked for restore. A start,
 * manual or restored, runs the manager's start, then attachRendererToStream, then
 * finishRunningOutput, which installs the restore and device-lost handlers, tells the host, pushes
 * the watermark and picks a slate. refreshPreferences comes last. stopDeckLinkOutput undoes all of
 * this and also clears the persisted state. The popover is made anew at each opening around one
 * kept preferences view, and an application-wide event filter closes it on outside clicks. Every
 * callback handed to the manager holds a QPointer, so a call that arrives after this control is
 * destroyed does nothing.
 */
#include "app/StreamOutputControl.h"

#include "app/PopoverView.h"
#include "decklink/DeckLinkOutputManager.h"
#include "decklink/DeckLinkRenderer.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/MixPanelTrack.h"
#include "diagnostics/TrackEvents.h"

#include <QApplication>
#include <QMouseEvent>

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// A null manager falls back to DeckLinkOutputManager::shared(), so manager_ is never null in any
// method below.
StreamOutputControl::StreamOutputControl(StreamOutputHost& host, std::shared_ptr<DeckLinkOutputManager> manager,
    DeckLinkRenderer& renderer, Options options, QObject* parent)
    : QObject(parent)
    , host_(host)
    , manager_(manager ? std::move(manager) : DeckLinkOutputManager::shared())
    , renderer_(renderer)
    , options_(std::move(options))
{
}

// prefsController_ is a QPointer, so if the controller was already deleted elsewhere this deletes
// null, which does nothing.
StreamOutputControl::~StreamOutputControl()
{
    // A popover still shown goes with the window's views, the preferences view inside it too.
    delete prefsController_;
}

void StreamOutputControl::installRestoreHandler()
{
    // Without a pending restore no handler is installed. A handler is installed later only by
    // finishRunningOutput, after a successful start.
    if (manager_->shouldRestoreOutput())
        setRestoreHandler();
}

void StreamOutputControl::setRestoreHandler()
{
    // The manager is shared and can outlive this control. The weak pointer turns a late restore
    // callback into a no-op instead of a call on a freed object.
    QPointer<StreamOutputControl> weakSelf(this);
    manager_->setOnOutputRestoreNeeded(
        [weakSelf](int64_t deviceIndex, std::optional<DeckLinkDisplayModeInfo> mode, bool automatic) {
            if (weakSelf)
                weakSelf->restoreDeckLinkOutput(deviceIndex, mode, automatic);
        });
}

// --- Requests of the preferences popover ---

void StreamOutputControl::deckLinkPreferencesViewDidRequestStart(int64_t deviceIndex,
    const std::optional<DeckLinkDisplayModeInfo>& mode)
{
    startDeckLinkOutputManually(deviceIndex, mode);
}

void StreamOutputControl::deckLinkPreferencesViewDidRequestStop()
{
    stopDeckLinkOutput();
}

void StreamOutputControl::startDeckLinkOutputManually(int64_t deviceIndex,
    const std::optional<DeckLinkDisplayModeInfo>& mode)
{
    // With a mode the output starts in that fixed mode; with no mode it goes through
    // startAutomatically. Only this manual path reports a device with no display mode.
    bool started = false;
    if (mode) {
        started = manager_->startOutput(deviceIndex, *mode, false, tenBitChoice());
        // This is logged whether or not the start succeeded, so a failed start still records the
        // requested mode and the bit-depth state.
        info(QStringLiteral("DeckLink: Manual output requested — mode: ") + mode->name + QStringLiteral(", was10Bit: ")
            + boolText(manager_->detectedIs10Bit()) + QStringLiteral(", is10BitOutput: ")
            + boolText(manager_->is10BitOutput()));
        if (started)
            userAction(QStringLiteral("Blackmagic output enabled — ") + mode->name);
    } else {
        const AutoStart start = startAutomatically(deviceIndex);
        started = start.started();
        if (start.outcome == AutoStart::Outcome::Matched) {
            userAction(QStringLiteral("Blackmagic output enabled (auto)"));
        } else if (start.outcome == AutoStart::Outcome::OnDefaultMode) {
            userAction(QStringLiteral("Blackmagic output enabled — slate on ") + start.defaultModeName
                + QStringLiteral(" (will auto-switch when stream arrives)"));
        } else if (start.outcome == AutoStart::Outcome::NoDefaultMode) {
            // The delegate may be gone, in which case the missing mode goes unreported.
            if (const std::shared_ptr<DeckLinkOutputManagerDelegate> delegate = manager_->delegate())
                delegate->deckLinkManagerError(QStringLiteral("No display mode available on device %1").arg(deviceIndex));
        }
    }
    // The renderer is attached even when the start failed. finishRunningOutput, with its handlers
    // and slate, runs only on success.
    attachRendererToStream();
    if (started)
        finishRunningOutput();
    refreshPreferences();
}

void StreamOutputControl::stopDeckLinkOutput()
{
    // The renderer is detached first, so no frames go to an output being stopped. Clearing the
    // restore flag, both callbacks and the persisted state means a later installRestoreHandler
    // finds nothing pending.
    renderer_.detach();
    manager_->stopOutput();
    manager_->setShouldRestoreOutput(false);
    manager_->setOnOutputRestoreNeeded({});
    manager_->setOnOutputDeviceLost({});
    manager_->clearPersistedOutputState();
    host_.setDeckLinkOutputRunning(false);
    refreshPreferences();
    userAction(QStringLiteral("Blackmagic output disabled"));
}

void StreamOutputControl::restoreDeckLinkOutput(int64_t deviceIndex, const std::optional<DeckLinkDisplayModeInfo>& mode,
    bool autoDetect)
{
    info(QStringLiteral("DeckLink: Restoring output — device %1, auto: %2").arg(deviceIndex).arg(boolText(autoDetect)));
    bool started = false;
    // A fixed mode is used only when autoDetect is false and a mode is given. Any other
    // combination, including an automatic restore that carries a mode, goes automatic.
    if (!autoDetect && mode) {
        started = manager_->startOutput(deviceIndex, *mode, false, tenBitChoice());
        if (started)
            userAction(QStringLiteral("Blackmagic output restored — ") + mode->name);
    } else {
        const AutoStart start = startAutomatically(deviceIndex);
        started = start.started();
        // A device with no default mode is not reported here; the restore then just leaves the
        // output stopped.
        if (start.outcome == AutoStart::Outcome::Matched)
            userAction(QStringLiteral("Blackmagic output restored (auto)"));
        else if (start.outcome == AutoStart::Outcome::OnDefaultMode)
            userAction(QStringLiteral("Blackmagic output restored — slate on ") + start.defaultModeName);
    }
    attachRendererToStream();
    if (started)
        finishRunningOutput();
    // The popover, when it exists, shows the restored output at once.
    refreshPreferences();
}

StreamOutputControl::AutoStart StreamOutputControl::startAutomatically(int64_t deviceIndex)
{
    AutoStart result;
    // The stream's own mode is used only once the manager has detected a complete format. For
    // example, 1920x1080 at 0 fps is not complete and falls through to the default HD mode.
    if (manager_->detectedFrameRate() > 0 && manager_->detectedWidth() >= 1 && manager_->detectedHeight() >= 1) {
        // A failed automatic start returns Failed and does not try the default mode.
        if (manager_->startAutoOutput(deviceIndex))
            result.outcome = AutoStart::Outcome::Matched;
        return result;
    }
    const std::optional<DeckLinkDisplayModeInfo> defaultMode = manager_->defaultHDMode(deviceIndex);
    if (!defaultMode) {
        result.outcome = AutoStart::Outcome::NoDefaultMode;
        return result;
    }
    // The default mode starts with the third argument true and no 10-bit choice. The pending
    // device index then makes finishRunningOutput show the detecting slate and not a live picture.
    if (manager_->startOutput(deviceIndex, *defaultMode, true, std::nullopt)) {
        manager_->setPendingAutoDeviceIndex(deviceIndex);
        result.outcome = AutoStart::Outcome::OnDefaultMode;
        result.defaultModeName = defaultMode->name;
    }
    return result;
}

// A fixed mode plays in 10 bits once a 10-bit stream was seen; else the manager decides.
std::optional<bool> StreamOutputControl::tenBitChoice() const
{
    // This returns true or nullopt and never false. A stream not seen as 10-bit leaves the bit
    // depth to the manager instead of forcing 8 bits.
    return manager_->detectedIs10Bit() ? std::optional(true) : std::nullopt;
}

void StreamOutputControl::attachRendererToStream()
{
    // With no video track, nothing is attached and the renderer keeps whatever it had.
    if (const std::shared_ptr<RTCVideoTrack> track = host_.firstVideoTrack())
        renderer_.attach(track);
}

void StreamOutputControl::handleOutputDeviceLost()
{
    // The renderer stays with the stream, so that the output comes back in the stream's mode.
    host_.setDeckLinkOutputRunning(false);
    refreshPreferences();
}

void StreamOutputControl::finishRunningOutput()
{
    // An output whose device leaves is stopped and marked for restore by the manager: this window
    // shows the stop and brings the output back with the device.
    setRestoreHandler();
    QPointer<StreamOutputControl> weakSelf(this);
    manager_->setOnOutputDeviceLost([weakSelf] {
        if (weakSelf)
            weakSelf->handleOutputDeviceLost();
    });
    // The host is marked running before the watermark update, so the host's own running check sees
    // the new output.
    host_.setDeckLinkOutputRunning(true);
    host_.updateWatermark();
    const bool stream = host_.hasStream();
    // Slate choice: with an automatic start pending, "detecting" is shown if a stream exists and
    // "waiting" if not. With a fixed mode, "waiting" is shown without a stream and no slate is
    // shown with one.
    if (manager_->pendingAutoDeviceIndex())
        manager_->startSlate(stream ? kDetectingSlateText : kWaitingSlateText);
    else if (!stream)
        manager_->startSlate(kWaitingSlateText);
}

DeckLinkPreferencesViewController* StreamOutputControl::preferencesController()
{
    // The controller is made on the first call. A manager set in the options wins over this
    // control's manager, and this control becomes the view's delegate so its start and stop
    // requests come back here.
    if (!prefsController_) {
        DeckLinkPreferencesViewOptions preferences = options_.preferences;
        if (!preferences.manager)
            preferences.manager = manager_;
        prefsController_ = new DeckLinkPreferencesViewController(std::move(preferences));
        prefsController_->prefsView()->setDelegate(this);
    }
    return prefsController_;
}

// --- Popover ---

void StreamOutputControl::handleDeckLinkButton()
{
    // The button toggles the popover: a shown popover is closed and not reopened.
    if (isPopoverShown()) {
        closeDeckLinkPopover();
        return;
    }
    // The opening is tracked before the popover is built, through the injected tracker if there is
    // one.
    if (options_.track)
        options_.track(TrackEvents::blackmagicPrefsOpened());
    else
        MixPanelTrack::track(TrackEvents::blackmagicPrefsOpened());
    showDeckLinkPopover();
}

void StreamOutputControl::showDeckLinkPopover()
{
    QWidget* parent = host_.deckLinkPopoverParent();
    // Without a parent view, or with a popover already shown, nothing is built and the filter is
    // not installed twice.
    if (!parent || isPopoverShown())
        return;
    DeckLinkPreferencesViewController* controller = preferencesController();
    // A new popover for every opening; the preferences view moves into it.
    auto* popover = new PopoverView(controller->prefsView(), controller->preferredContentSize(), parent);
    popover->setClosesOnEscape(true);
    controller->prefsView()->show();
    // The closed signal is connected before showing, so any close of this popover runs
    // handleDeckLinkPopoverClosed.
    connect(popover, &PopoverView::closed, this, &StreamOutputControl::handleDeckLinkPopoverClosed);
    controller->viewWillAppear();
    popover->showRelativeTo(host_.deckLinkButton());
    popover_ = popover;
    // The filter watches the whole application, so a click in any widget can close the popover.
    // handleDeckLinkPopoverClosed removes it again.
    qApp->installEventFilter(this);
    host_.setDeckLinkPopoverActive(true);
}

void StreamOutputControl::closeDeckLinkPopover()
{
    if (popover_)
        popover_->close();
}

bool StreamOutputControl::isPopoverShown() const
{
    // popover_ becomes null once the popover is deleted, so this is false both after a close and
    // before the first opening.
    return popover_ && popover_->isShown();
}

void StreamOutputControl::handleDeckLinkPopoverClosed()
{
    // These steps mirror showDeckLinkPopover in reverse: the filter is removed, the controller is
    // told, the view is detached and the popover is deleted.
    qApp->removeEventFilter(this);
    if (prefsController_) {
        prefsController_->viewWillDisappear();
        // The view is kept for the next opening; the popover goes.
        if (DeckLinkPreferencesView* view = prefsController_->prefsView())
            view->setParent(nullptr);
    }
    if (popover_)
        popover_->deleteLater();
    popover_ = nullptr;
    host_.setDeckLinkPopoverActive(false);
}

bool StreamOutputControl::eventFilter(QObject* watched, QEvent* event)
{
    // The filter only watches mouse presses and never consumes an event; every path returns false.
    if (event->type() != QEvent::MouseButtonPress || !isPopoverShown())
        return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target)
        return false;
    // Menus of the popover's pop-ups are windows of their own whose parent chain leads back into it.
    for (QWidget* w = target; w; w = w->parentWidget()) {
        // A press on the DeckLink button does not close the popover here. handleDeckLinkButton
        // does the closing instead, which avoids a close followed by an immediate reopen.
        if (w == popover_ || w == host_.deckLinkButton())
            return false;
    }
    closeDeckLinkPopover();
    return false;
}

void StreamOutputControl::refreshPreferences()
{
    // Nothing happens until the popover's controller has been made at least once.
    if (prefsController_ && prefsController_->prefsView())
        prefsController_->prefsView()->updateStatus();
}

void StreamOutputControl::info(const QString& text) const
{
    // The injected log sink, when set, receives every line in place of the default loggers.
    if (options_.log)
        options_.log(LogLevel::Info, text);
    else
        logInfo(text);
}

void StreamOutputControl::userAction(const QString& text) const
{
    if (options_.log)
        options_.log(LogLevel::Action, text);
    else
        logUserAction(text);
}
