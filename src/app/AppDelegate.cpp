/*
 * Sets up the main windows and handles them through a single application-wide event filter. The
 * filter places each window from its saved frame, keeps the picture's aspect ratio on resize,
 * turns maximise into a zoom toggle, drags the window on a background press and switches full
 * screen on Ctrl+F. It also quits once no visible window or dialog is left, and the frame is saved
 * when the application is about to quit. The visible area and the quit action are options with
 * defaults; windows_ holds guarded pointers, and adjusting_ stops the delegate's own resizes from
 * being handled again.
 */
#include "app/AppDelegate.h"

#include "app/MainWindowFrame.h"
#include "diagnostics/DebugLogPanelController.h"
#include "diagnostics/DebugLogPanelView.h"
#include "diagnostics/DebugModeManager.h"
#include "diagnostics/UserDefaults.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace {

QRect toWindowRect(const QRectF& frame)
{
    // Each value is rounded to the nearest integer on its own; an x of 10.5 becomes 11.
    return QRect(qRound(frame.x()), qRound(frame.y()), qRound(frame.width()), qRound(frame.height()));
}

} // namespace

std::optional<QRect> AppDelegate::primaryVisibleArea()
{
    // The available geometry leaves out areas the system reserves; with no screen the result is
    // empty and windows keep their geometry.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return std::nullopt;
}

void AppDelegate::exitEventLoop()
{
    QCoreApplication::exit(0);
}

AppDelegate::AppDelegate(DebugModeManager& debugMode, DebugLogPanelController& debugPanel, Options options,
                         QObject* parent)
    : QObject(parent)
    , debugMode_(debugMode)
    , debugPanel_(debugPanel)
    , options_(std::move(options))
{
    // Missing options get defaults here, so later code calls them without checking.
    if (!options_.visibleArea)
        options_.visibleArea = &AppDelegate::primaryVisibleArea;
    if (!options_.quit)
        options_.quit = &AppDelegate::exitEventLoop;
}

AppDelegate::~AppDelegate()
{
    // The filter is removed only if it was installed and the application still exists.
    if (filterInstalled_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void AppDelegate::applicationDidFinishLaunching(const QList<QWidget*>& windows)
{
    setUpMainWindow(windows);
    // UniqueConnection keeps repeated launch calls from saving the frame more than once.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate, Qt::UniqueConnection);
    if (debugMode_.isEnabled()) {
        QPointer<AppDelegate> self(this);
        // Shown on the next turn of the event loop; the guard skips it if the delegate was
        // destroyed first.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->debugPanel_.show();
        });
    }
}

double AppDelegate::chromeHeight(const QWidget* window) const
{
    const auto* main = qobject_cast<const QMainWindow*>(window);
    // Zero unless the window is a QMainWindow with a visible menu widget; otherwise the menu's
    // hinted height is added to the picture height.
    if (!main || !main->menuWidget() || main->menuWidget()->isHidden())
        return 0;
    return main->menuWidget()->sizeHint().height();
}

void AppDelegate::setUpMainWindow(const QList<QWidget*>& windows)
{
    // One filter for the whole application: the quit rule when windows close, and, with a screen,
    // the key monitor and the size, zoom and drag handling of the windows set up here.
    if (!filterInstalled_) {
        QCoreApplication::instance()->installEventFilter(this);
        filterInstalled_ = true;
    }
    // Without a visible area no window is registered, so only the quit rule on close applies.
    const std::optional<QRect> visible = options_.visibleArea();
    if (!visible)
        return;
    for (QWidget* window : windows) {
        if (!window)
            continue;
        const double chrome = chromeHeight(window);
        const QRectF frame = MainWindowFrame::initialFrame(UserDefaults::string(MainWindowFrame::kSettingKey),
                                                           QRectF(*visible), chrome);
        // The minimum height includes the menu, so the picture itself never falls below the
        // frame's minimum.
        window->setMinimumSize(int(MainWindowFrame::kMinimumWidth), int(MainWindowFrame::kMinimumHeight + chrome));
        window->setGeometry(toWindowRect(frame));
        windows_.append(window);
        window->update();
    }
    keyMonitorInstalled_ = true;
}

bool AppDelegate::isFullScreenKey(const QKeyEvent& event)
{
    // Ctrl+F alone: Shift, Alt or Meta make it another key.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    return event.key() == Qt::Key_F && modifiers == Qt::ControlModifier;
}

bool AppDelegate::fullScreenKeyMonitor(QWidget* window, const QKeyEvent& event)
{
    if (event.type() != QEvent::KeyPress || !window || !isFullScreenKey(event))
        return false;
    // XOR switches full screen only and keeps the other state bits, such as maximised.
    window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
    window->show();
    return true;
}

QWidget* AppDelegate::managedWindowOf(QObject* object) const
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    // Events from any child are matched through the child's top-level window.
    QWidget* window = widget->window();
    for (const QPointer<QWidget>& managed : windows_) {
        if (managed == window)
            return window;
    }
    return nullptr;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Claimed before any shortcut of the window sees it, then handled as the key press below.
        if (managedWindowOf(watched) && isFullScreenKey(*static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        break;
    case QEvent::KeyPress:
        if (QWidget* window = managedWindowOf(watched))
            return fullScreenKeyMonitor(window, *static_cast<QKeyEvent*>(event));
        break;
    case QEvent::Resize:
        // Only registered windows keep their aspect ratio.
        if (auto* window = qobject_cast<QWidget*>(watched); window && windows_.contains(window))
            keepAspect(window, static_cast<QResizeEvent*>(event)->oldSize());
        break;
    case QEvent::WindowStateChange:
        // A maximise becomes a zoom on the next turn, after the state change has finished; the
        // guard skips windows deleted in the meantime.
        if (auto* window = qobject_cast<QWidget*>(watched); window && windows_.contains(window)
            && (window->windowState() & Qt::WindowMaximized) && !(window->windowState() & Qt::WindowFullScreen)) {
            QPointer<QWidget> guard(window);
            QTimer::singleShot(0, this, [this, guard] {
                if (guard)
                    zoom(guard);
            });
        }
        break;
    case QEvent::MouseButtonPress:
        // A press on the window's own background (no child took it) drags the window.
        if (auto* window = qobject_cast<QWidget*>(watched); window && windows_.contains(window)
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && window->windowHandle()
            && !window->isFullScreen()) {
            // If the system move does not start, false lets the press continue as normal.
            return window->windowHandle()->startSystemMove();
        }
        break;
    case QEvent::Close:
        // Any window: a dialog left over after the main window closed ends the application too.
        if (auto* window = qobject_cast<QWidget*>(watched); window && window->isWindow())
            QTimer::singleShot(0, this, &AppDelegate::onWindowClosed);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::keepAspect(QWidget* window, const QSize& oldSize)
{
    // adjusting_ stops the resize below from being handled again; full-screen and maximised
    // windows are left alone.
    if (adjusting_ || !window->isVisible() || (window->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized)))
        return;
    const double chrome = chromeHeight(window);
    const QSize size = window->size();
    const double picture = size.height() - chrome;
    // The edge the user dragged further leads; the other follows.
    const int dw = std::abs(size.width() - oldSize.width());
    const int dh = std::abs(size.height() - oldSize.height());
    QSize wanted = size;
    // Compares the two changes scaled by the aspect ratio: if the height moved more in proportion,
    // the width follows the picture height; otherwise the height follows the width.
    if (oldSize.isValid() && dh * MainWindowFrame::kAspectWidth > dw * MainWindowFrame::kAspectHeight)
        wanted.setWidth(int(std::lround(picture * MainWindowFrame::kAspectWidth / MainWindowFrame::kAspectHeight)));
    else
        wanted.setHeight(int(MainWindowFrame::heightForWidth(size.width(), chrome)));
    // After growing to the minimum size, the height is raised to at least what the width needs, so
    // the picture never becomes too short.
    wanted = wanted.expandedTo(window->minimumSize());
    if (wanted.height() < MainWindowFrame::heightForWidth(wanted.width(), chrome))
        wanted.setHeight(int(MainWindowFrame::heightForWidth(wanted.width(), chrome)));
    // An unchanged size ends here, so the window is not resized again.
    if (wanted == size)
        return;
    adjusting_ = true;
    window->resize(wanted);
    adjusting_ = false;
}

void AppDelegate::zoom(QWidget* window)
{
    const Qt::WindowStates state = window->windowState();
    if (!(state & Qt::WindowMaximized) || (state & Qt::WindowFullScreen))
        return;
    // Read before leaving maximised, while it still holds the frame from before the maximise.
    const QRect before = window->normalGeometry();
    window->setWindowState(state & ~Qt::WindowMaximized);
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const std::optional<QRect> visible = screen ? std::optional<QRect>(screen->availableGeometry())
                                                : options_.visibleArea();
    if (!visible)
        return;
    const QRect zoomed = toWindowRect(MainWindowFrame::zoomFrame(QRectF(*visible), chromeHeight(window)));
    // Zooming a zoomed window brings back the frame it had before.
    // Sizes only: window managers may nudge the place by the frame's width.
    const bool isZoomed = before.size() == zoomed.size();
    adjusting_ = true;
    if (isZoomed && unzoomedFrame_.isValid()) {
        window->setGeometry(unzoomedFrame_);
    } else {
        // If the normal geometry is invalid, the current geometry is kept instead.
        unzoomedFrame_ = before.isValid() ? before : window->geometry();
        window->setGeometry(zoomed);
    }
    adjusting_ = false;
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() const
{
    // A visible plain window or dialog keeps the application running; other window types do not.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible())
            continue;
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::Window || type == Qt::Dialog)
            return false;
    }
    return true;
}

void AppDelegate::onWindowClosed()
{
    // Once termination has started, later closes never call quit again.
    if (terminating_)
        return;
    if (applicationShouldTerminateAfterLastWindowClosed()) {
        terminating_ = true;
        options_.quit();
    }
}

void AppDelegate::applicationWillTerminate()
{
    QWidget* window = nullptr;
    // Only the first managed window that still exists is saved.
    for (const QPointer<QWidget>& managed : windows_) {
        if (managed) {
            window = managed;
            break;
        }
    }
    // A full-screen frame is not saved, so the last saved frame stays.
    if (!window || (window->windowState() & Qt::WindowFullScreen))
        return;
    UserDefaults::setString(MainWindowFrame::kSettingKey, MainWindowFrame::toText(QRectF(window->geometry())));
}
