// The stream window's overlay chrome, waiting state, volume and feature tip.
#include "app/AnimatedRadialGradientLayer.h"
#include "app/FeatureTipViewController.h"
#include "app/PopoverView.h"
#include "app/StreamChromeLayout.h"
#include "app/StreamController.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/MainThread.h"
#include "diagnostics/UserDefaults.h"

#include <QCursor>
#include <QEvent>
#include <QWindowStateChangeEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Used for the nav bar and volume fades.
constexpr int kOverlayFadeMs = 250;
// Used for the status label and waiting background fades.
constexpr int kWaitingFadeMs = 500;

// No start value is given, so the animation begins at the effect's current opacity. A fade
// interrupted halfway continues from there without a jump.
QPropertyAnimation* opacityAnimation(QGraphicsOpacityEffect* effect, qreal to, int durationMs)
{
    auto* animation = new QPropertyAnimation(effect, "opacity");
    animation->setDuration(durationMs);
    animation->setEndValue(to);
    return animation;
}

// Truncates: 0.555 gives 55.
int volumePercent(double volume)
{
    return static_cast<int>(volume * 100);
}

} // namespace

void StreamController::setUpUi()
{
    // A second call does nothing until tearDownUi clears the flag.
    if (_uiSetUp)
        return;
    _uiSetUp = true;
    addWaitingBackgroundLayer();
    _navBarView->setTitle(QString());
    _volumeView->updateIcon();
    _volumeView->updateSlider();
    _labelOpacity->setOpacity(0.0);
    _labelView->show();
    runAfter(_options.uiFadeDelay, this, [this] { fadeLabelTo(1.0, kWaitingFadeMs); });
    _lastLayoutSizeQ.reset();
    // The filter goes on the top-level window only when that window is a different widget, since
    // its state changes carry the full-screen switch.
    if (QWidget* top = window(); top && top != this) {
        _observedWindow = top;
        top->installEventFilter(this);
    }
    // The overlay is hidden now, then shown, hidden and shown again across three posted turns of
    // the event loop. The last step leaves it visible and not held, which arms the hide timer
    // unless a popover is open.
    setOverlayUiTransientVisible(false, false, false);
    postToMain(this, [this] {
        setOverlayUiTransientVisible(true, false, false);
        postToMain(this, [this] {
            setOverlayUiTransientVisible(false, false, false);
            postToMain(this, [this] { setOverlayUiTransientVisible(true, false, false); });
        });
    });
    setNeedsLayout();
}

void StreamController::tearDownUi()
{
    // Removes the filter and drops a pending hide. Running fades and the delayed label fade are
    // not stopped here.
    if (!_uiSetUp)
        return;
    _uiSetUp = false;
    if (_observedWindow)
        _observedWindow->removeEventFilter(this);
    _observedWindow.clear();
    if (_hideOverlayUiTimerQ) {
        _hideOverlayUiTimerQ->stop();
        _hideOverlayUiTimerQ->deleteLater();
        _hideOverlayUiTimerQ = nullptr;
    }
}

bool StreamController::eventFilter(QObject* watched, QEvent* event)
{
    // Acts only when the full-screen bit really changed, comparing the window's current state with
    // the event's old state. The event is always passed on.
    if (watched == _observedWindow && event->type() == QEvent::WindowStateChange) {
        const bool fullScreen = _observedWindow->isFullScreen();
        const bool wasFullScreen = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowFullScreen;
        if (fullScreen != wasFullScreen)
            handleFullScreenChange(fullScreen);
    }
    return QWidget::eventFilter(watched, event);
}

void StreamController::handleFullScreenChange(bool fullScreen)
{
    // Hides the overlay at once, without a fade, on every switch. In full screen the pointer is
    // also blanked.
    setOverlayUiTransientVisible(false, false, false);
    if (fullScreen)
        _rootView->setCursor(Qt::BlankCursor);
    else
        _rootView->unsetCursor();
    _navBarView->layout();
}

qreal StreamController::overlayOpacity() const
{
    return _navBarOpacity->opacity();
}

QAbstractAnimation* StreamController::overlayFade() const
{
    return _overlayAnimation && _overlayAnimation->state() == QAbstractAnimation::Running ? _overlayAnimation.data() : nullptr;
}

qreal StreamController::labelOpacity() const
{
    return _labelOpacity->opacity();
}

bool StreamController::isHideOverlayTimerArmed() const
{
    return _hideOverlayUiTimerQ && _hideOverlayUiTimerQ->isActive();
}

void StreamController::setOverlayUiVisible(bool visible, bool animated)
{
    // A difference under 0.001 counts as already there, so the opacity snaps instead of starting a
    // fade that would do nothing.
    const qreal target = visible ? 1.0 : 0.0;
    // A fade still running would undo what is set now.
    if (_overlayAnimation)
        _overlayAnimation->stop();
    if (animated && std::abs(_navBarOpacity->opacity() - target) >= 0.001) {
        auto* group = new QParallelAnimationGroup(this);
        group->addAnimation(opacityAnimation(_navBarOpacity, target, kOverlayFadeMs));
        group->addAnimation(opacityAnimation(_volumeOpacity, target, kOverlayFadeMs));
        _overlayAnimation = group;
        group->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        _navBarOpacity->setOpacity(target);
        _volumeOpacity->setOpacity(target);
    }
}

bool StreamController::popoverIsOpen() const
{
    // Either the feature tip or the DeckLink output control's popover counts as open.
    return (_featureTipPopover && _featureTipPopover->isShown()) || (_outputControl && _outputControl->isPopoverShown());
}

void StreamController::setOverlayUiTransientVisible(bool visible, bool dueToHovering, bool animated)
{
    // For example, a move outside the chrome gives visible and not held, so a timer is armed and
    // the overlay fades after the hide delay. A move over the nav bar gives held, so no timer is
    // armed. Any earlier timer is discarded in every case.
    const bool popover = popoverIsOpen();
    _overlayUi_TransientVisible = visible || popover;
    _overlayUi_TransientVisibleDueToOverlayUiHovering = dueToHovering || popover;
    if (window())
        setOverlayUiVisible(_overlayUi_TransientVisible, animated);
    if (_hideOverlayUiTimerQ) {
        _hideOverlayUiTimerQ->stop();
        _hideOverlayUiTimerQ->deleteLater();
        _hideOverlayUiTimerQ = nullptr;
    }
    if (!popover && _overlayUi_TransientVisible && !_overlayUi_TransientVisibleDueToOverlayUiHovering)
        armHideOverlayTimer();
}

void StreamController::armHideOverlayTimer()
{
    // Replaces any pending timer, so the delay always counts from the latest call.
    if (_hideOverlayUiTimerQ) {
        _hideOverlayUiTimerQ->stop();
        _hideOverlayUiTimerQ->deleteLater();
    }
    _hideOverlayUiTimerQ = new QTimer(this);
    _hideOverlayUiTimerQ->setSingleShot(true);
    connect(_hideOverlayUiTimerQ, &QTimer::timeout, this, &StreamController::hideOverlayTimerFired);
    _hideOverlayUiTimerQ->start(static_cast<int>(std::lround(_options.overlayHideDelay * 1000)));
}

bool StreamController::isOverMouseOverlay(const QPoint& p) const
{
    // The point is in root-view coordinates. It counts when it lies in the top strip of nav-bar
    // height or inside the volume view.
    return _rootView->rect().contains(p) && (p.y() < StreamChromeLayout::kNavBarHeight || _volumeView->geometry().contains(p));
}

void StreamController::hideOverlayTimerFired()
{
    // Does nothing while the window is hidden, and keeps the timer pointer, which a later call
    // replaces.
    if (!window() || !isVisible())
        return;
    if (_hideOverlayUiTimerQ) {
        _hideOverlayUiTimerQ->deleteLater();
        _hideOverlayUiTimerQ = nullptr;
    }
    // With a popover open, the overlay stays as it is.
    if (popoverIsOpen())
        return;
    const QPoint cursor = _options.cursorPosition ? _options.cursorPosition() : QCursor::pos();
    const bool over = isOverMouseOverlay(_rootView->mapFromGlobal(cursor));
    // The pointer decides the outcome. Over the chrome, the overlay stays and is held, and no new
    // timer is armed. Elsewhere, it fades out.
    _overlayUi_TransientVisible = over;
    _overlayUi_TransientVisibleDueToOverlayUiHovering = over;
    setOverlayUiVisible(over, true);
    // Blanks the pointer again in full screen, since each mouse move restores it.
    if (window()->isFullScreen())
        _rootView->setCursor(Qt::BlankCursor);
}

void StreamController::handleMouseMoved(const QPoint& rootPosition)
{
    // Every move shows the overlay with a fade and restores the pointer.
    setOverlayUiTransientVisible(true, isOverMouseOverlay(rootPosition), true);
    _rootView->unsetCursor();
}

// Waiting state.

void StreamController::addWaitingBackgroundLayer()
{
    // Replaces an earlier background; it lies above the picture and below the chrome.
    AnimatedRadialGradientLayer* layer
        = makeAnimatedRadialGradientLayer(_rootView, {QColor(0, 0, 50), QColor(Qt::black)}, _rootView->rect(), 6.0);
    // Lets clicks and moves pass through to the root view beneath, which handles them.
    layer->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* opacity = new QGraphicsOpacityEffect(layer);
    opacity->setOpacity(1.0);
    layer->setGraphicsEffect(opacity);
    // Placed directly under the status label, so the label stays readable above it.
    layer->stackUnder(_labelView);
    _waitingBackground = layer;
}

void StreamController::fadeLabelTo(qreal opacity, int durationMs)
{
    auto* animation = opacityAnimation(_labelOpacity, opacity, durationMs);
    // Parented to the window so that a fade still running is deleted along with the window.
    animation->setParent(this);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void StreamController::showWaitingUi(bool animated)
{
    // Animated, the label and a fresh background both start at 0 and fade to 1 together. Otherwise
    // both appear at full opacity at once.
    if (animated) {
        _labelOpacity->setOpacity(0.0);
        addWaitingBackgroundLayer();
        auto* backgroundOpacity = static_cast<QGraphicsOpacityEffect*>(_waitingBackground->graphicsEffect());
        backgroundOpacity->setOpacity(0.0);
        auto* group = new QParallelAnimationGroup(this);
        group->addAnimation(opacityAnimation(_labelOpacity, 1.0, kWaitingFadeMs));
        group->addAnimation(opacityAnimation(backgroundOpacity, 1.0, kWaitingFadeMs));
        group->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        _labelOpacity->setOpacity(1.0);
        addWaitingBackgroundLayer();
    }
    _labelView->show();
}

void StreamController::hideWaitingUi(bool animated)
{
    // Animated, the background is only hidden after the fade and is not deleted. A weak pointer
    // skips the hide if the background is gone by then. Without animation, the background is
    // deleted and the pointer cleared.
    if (animated) {
        auto* group = new QParallelAnimationGroup(this);
        group->addAnimation(opacityAnimation(_labelOpacity, 0.0, kWaitingFadeMs));
        if (_waitingBackground)
            group->addAnimation(opacityAnimation(static_cast<QGraphicsOpacityEffect*>(_waitingBackground->graphicsEffect()), 0.0, kWaitingFadeMs));
        QPointer<QWidget> background = _waitingBackground;
        connect(group, &QAbstractAnimation::finished, this, [this, background] {
            _labelView->hide();
            // Transparent now; hidden so that it costs nothing to draw.
            if (background)
                background->hide();
        });
        group->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        _labelOpacity->setOpacity(0.0);
        if (_waitingBackground) {
            _waitingBackground->hide();
            _waitingBackground->deleteLater();
            _waitingBackground = nullptr;
        }
        _labelView->hide();
    }
}

// Volume.

void StreamController::loadVolume()
{
    // Missing keys keep these defaults. A stored 1.5 is clamped to 1.0.
    _volume = 1.0;
    _muted = false;
    const QVariant storedVolume = UserDefaults::value(kVolumeKey);
    if (storedVolume.isValid())
        _volume = std::clamp(storedVolume.toDouble(), 0.0, 1.0);
    const QVariant storedMuted = UserDefaults::value(kMutedKey);
    if (storedMuted.isValid())
        _muted = storedMuted.toBool();
    logInfo(QStringLiteral("Volume loaded: ") + QString::number(volumePercent(_volume)) + QStringLiteral("%")
            + (_muted ? QStringLiteral(" (muted)") : QString()));
}

void StreamController::setVolume(double volume)
{
    // Not clamped here; the value is stored and sent to the driver as given.
    _volume = volume;
    UserDefaults::setValue(kVolumeKey, _volume);
    UserDefaults::setValue(kMutedKey, _muted);
    // Sent only to a running driver; a stopped or missing driver receives nothing.
    if (_driverQ && _driverQ->running())
        _driverQ->setVolume(_muted, _volume);
    if (_volumeLogTimer) {
        _volumeLogTimer->stop();
        _volumeLogTimer->deleteLater();
    }
    _volumeLogTimer = new QTimer(this);
    _volumeLogTimer->setSingleShot(true);
    // Reads the volume when the timer fires, so the log shows the latest value.
    connect(_volumeLogTimer, &QTimer::timeout, this, [this] {
        logUserAction(QStringLiteral("Volume set to ") + QString::number(volumePercent(_volume)) + QStringLiteral("%"));
    });
    _volumeLogTimer->start(static_cast<int>(std::lround(_options.volumeLogDelay * 1000)));
}

void StreamController::setMuted(bool muted)
{
    _muted = muted;
    UserDefaults::setValue(kVolumeKey, _volume);
    UserDefaults::setValue(kMutedKey, _muted);
    if (_driverQ && _driverQ->running())
        _driverQ->setVolume(_muted, _volume);
    // Unlike volume changes, mute changes are logged at once.
    logUserAction(muted ? QStringLiteral("Volume muted")
                        : QStringLiteral("Volume unmuted (") + QString::number(volumePercent(_volume)) + QStringLiteral("%)"));
}

// Feature tip.

void StreamController::showFeatureTipIfNeeded()
{
    if (UserDefaults::value(kFeatureTipShownKey).toBool())
        return;
    runAfter(_options.featureTipDelay, this, [this] {
        // Checked again after the delay, because the window may have closed or been torn down in
        // the meantime.
        if (window() && isVisible() && !_tornDown)
            showFeatureTip();
    });
}

void StreamController::showFeatureTip()
{
    auto* content = new FeatureTipViewController();
    QPointer<StreamController> self(this);
    // Weak pointer: a dismissal after the window is destroyed does nothing.
    content->onDismiss = [self] {
        if (self)
            self->dismissFeatureTip();
    };
    _featureTipPopover = new PopoverView(content, QSize(FeatureTipViewController::kWidth, FeatureTipViewController::kHeight), _rootView);
    _featureTipPopover->showRelativeTo(_navBarView->deckLinkButton());
    // The open popover holds the overlay visible, so it cannot fade while the tip is shown.
    setOverlayUiTransientVisible(true, true, true);
    UserDefaults::setValue(kFeatureTipShownKey, true);
}

void StreamController::dismissFeatureTip()
{
    if (_featureTipPopover) {
        _featureTipPopover->close();
        _featureTipPopover->deleteLater();
        _featureTipPopover = nullptr;
    }
    // With the popover gone, the overlay is visible but not held, so the hide timer is armed.
    setOverlayUiTransientVisible(true, false, true);
}
