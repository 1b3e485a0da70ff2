/*
 * Builds, shows and tears down the floating debug log panel, and ties its life to debug mode.
 * show() either raises the existing panel or switches debug mode on, builds a dark tool window
 * around a DebugLogPanelView, places it at the saved or default frame and watches it with an event
 * filter. The view's close button reaches hide() through closeRequested, and the title-bar close
 * reaches eventFilter. Both paths store the frame as text, drop the panel through dropPanel and
 * switch debug mode off. panel_ and view_ are guarded pointers, so a panel deleted elsewhere reads
 * as no panel.
 */
#include "diagnostics/DebugLogPanelController.h"

#include "diagnostics/DebugLogPanelView.h"
#include "diagnostics/DebugModeManager.h"
#include "diagnostics/FrameText.h"
#include "diagnostics/FileRevealer.h"
#include "diagnostics/LogStore.h"
#include "diagnostics/UserDefaults.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

DebugLogPanelController& DebugLogPanelController::shared()
{
    // Created once on first call and parented to the application object, so Qt deletes it with the
    // application rather than at static destruction.
    static DebugLogPanelController* controller =
        new DebugLogPanelController(DebugModeManager::shared(), LogStore::shared(), QCoreApplication::instance());
    return *controller;
}

DebugLogPanelController::DebugLogPanelController(DebugModeManager& debugMode, LogStore& store, QObject* parent)
    : QObject(parent)
    , debugMode_(debugMode)
    , store_(store)
    , revealer_(std::make_shared<FreedesktopFileRevealer>())
{
}

DebugLogPanelController::~DebugLogPanelController()
{
    // panel_ reads null once the panel has been dropped or destroyed, and deleting a null pointer
    // does nothing.
    delete panel_.data();
}

void DebugLogPanelController::setMainWindow(QWidget* window)
{
    mainWindow_ = window;
}

void DebugLogPanelController::setFileRevealer(std::shared_ptr<FileRevealer> revealer)
{
    revealer_ = std::move(revealer);
}

bool DebugLogPanelController::isPanelVisible() const
{
    return panel_ && panel_->isVisible();
}

void DebugLogPanelController::show()
{
    // An existing panel is only brought forward; debug mode is left as it is.
    if (panel_) {
        panel_->show();
        panel_->raise();
        panel_->activateWindow();
        return;
    }
    if (!debugMode_.isEnabled())
        debugMode_.setEnabled(true);

    // Parented to the main window so that it floats over it and goes with it.
    auto* panel = new QWidget(mainWindow_, Qt::Tool);
    panel->setWindowTitle(QStringLiteral("Debug Log"));
    panel->setMinimumSize(kMinimumWidth, kMinimumHeight);
    QPalette dark = panel->palette();
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, Qt::black);
    dark.setColor(QPalette::Text, Qt::white);
    panel->setPalette(dark);
    panel->setAutoFillBackground(true);

    auto* view = new DebugLogPanelView(store_, revealer_, panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    connect(view, &DebugLogPanelView::closeRequested, this, &DebugLogPanelController::hide);

    // initialFrame gives the stored frame when it is large enough and on a screen, otherwise the
    // default one.
    panel->setGeometry(initialFrame());
    // The filter catches the title-bar close, which does not pass through closeRequested.
    panel->installEventFilter(this);
    panel_ = panel;
    view_ = view;
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void DebugLogPanelController::hide()
{
    if (panel_) {
        // The frame is read before hiding and before dropPanel clears panel_.
        UserDefaults::setValue(kFrameKey, frameText(panel_->geometry()));
        panel_->hide();
        dropPanel();
    }
    // This runs even when there is no panel, so hide() on its own also switches debug mode off.
    if (debugMode_.isEnabled())
        debugMode_.setEnabled(false);
}

bool DebugLogPanelController::eventFilter(QObject* watched, QEvent* event)
{
    // The title-bar close button.
    if (watched == panel_ && event->type() == QEvent::Close) {
        UserDefaults::setValue(kFrameKey, frameText(panel_->geometry()));
        dropPanel();
        if (debugMode_.isEnabled())
            debugMode_.setEnabled(false);
    }
    return QObject::eventFilter(watched, event);
}

void DebugLogPanelController::dropPanel()
{
    // The guarded pointers are cleared first, so show() and isPanelVisible see no panel at once.
    // deleteLater defers deletion to the event loop, because this can run inside the panel's own
    // close event.
    QWidget* panel = panel_;
    panel_ = nullptr;
    view_ = nullptr;
    if (panel) {
        panel->removeEventFilter(this);
        panel->deleteLater();
    }
}

QRect DebugLogPanelController::initialFrame() const
{
    const QRect stored = frameFromText(UserDefaults::value(kFrameKey).toString());
    // Text that does not parse gives an empty QRect of width 0, which fails this check and falls
    // back to the default frame.
    if (stored.width() < kMinimumWidth || stored.height() < kMinimumHeight)
        return defaultFrame();
    // A frame left on a screen that is gone would put the panel out of sight.
    for (const QScreen* screen : QGuiApplication::screens()) {
        // Any overlap with one screen's available area is enough to keep the stored frame.
        if (screen->availableGeometry().intersects(stored))
            return stored;
    }
    return defaultFrame();
}

QRect DebugLogPanelController::defaultFrame(std::optional<QRect> visibleArea)
{
    // Example: the fallback area 0,0,1440,900 gives right 1440 and middle 450, so the frame is
    // QRect(1000, 200, 420, 500), since 1440-420-20 = 1000 and 450-250 = 200.
    const QRect area = visibleArea.value_or(QRect(0, 0, 1440, 900));
    const int right = area.x() + area.width();
    const int middle = area.y() + area.height() / 2;
    return QRect(right - kDefaultWidth - kRightMargin, middle - kDefaultHeight / 2, kDefaultWidth, kDefaultHeight);
}

QRect DebugLogPanelController::defaultFrame()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return defaultFrame(screen->availableGeometry());
    return defaultFrame(std::nullopt);
}

QString DebugLogPanelController::frameText(const QRect& frame)
{
    return FrameText::format(frame);
}

QRect DebugLogPanelController::frameFromText(const QString& text)
{
    const std::optional<QRectF> frame = FrameText::parse(text);
    // QRectF::toRect rounds each value to the nearest integer.
    return frame ? frame->toRect() : QRect();
}
