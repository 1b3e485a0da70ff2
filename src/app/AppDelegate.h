#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class DebugLogPanelController;
class DebugModeManager;
class QKeyEvent;
class QWidget;

// Gives the main window its frame at launch (remembered or computed), keeps its picture 16:9 and at
// least 640 by 360, zooms it to the largest 16:9 frame, toggles full screen with Ctrl+F, reopens the
// debug window when debug mode was left on, quits when no ordinary window is left visible and
// remembers the frame at quit. Main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The main screen's visible area (without panels and docks); nothing when there is no screen.
    using VisibleArea = std::function<std::optional<QRect>()>;

    struct Options {
        VisibleArea visibleArea;    // default: the primary screen's available geometry
        std::function<void()> quit; // default: exitEventLoop
    };

    static std::optional<QRect> primaryVisibleArea();
    // Ends the event loop without closing the windows first, so that the debug window's state (and
    // with it debug mode) is kept for the next launch.
    static void exitEventLoop();

    AppDelegate(DebugModeManager& debugMode, DebugLogPanelController& debugPanel, Options options = {},
                QObject* parent = nullptr);
    ~AppDelegate() override;

    // Sets up the windows, then, when debug mode is on, shows the debug window from the event loop.
    // Also stores the frame when the application is about to quit.
    void applicationDidFinishLaunching(const QList<QWidget*>& windows);
    // Frame, size rules and the full-screen key for each window present at launch.
    void setUpMainWindow(const QList<QWidget*>& windows);
    // True when no visible window is left other than tool windows (the debug window) and popups.
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    // Stores the main window's frame under "MainWindowFrame" unless it is in full screen.
    void applicationWillTerminate();

    // Handles a key press for the full-screen key; true when it was used (and must not go further).
    bool fullScreenKeyMonitor(QWidget* window, const QKeyEvent& event);
    bool isFullScreenKeyMonitorInstalled() const { return keyMonitorInstalled_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool isFullScreenKey(const QKeyEvent& event);
    double chromeHeight(const QWidget* window) const;
    void keepAspect(QWidget* window, const QSize& oldSize);
    void zoom(QWidget* window);
    void onWindowClosed();
    QWidget* managedWindowOf(QObject* object) const;

    DebugModeManager& debugMode_;
    DebugLogPanelController& debugPanel_;
    Options options_;
    QList<QPointer<QWidget>> windows_;
    bool filterInstalled_ = false;
    bool keyMonitorInstalled_ = false;
    bool adjusting_ = false;
    bool terminating_ = false;
    // The frame a window had before it was zoomed, to go back to on the next zoom.
    QRect unzoomedFrame_;
};
