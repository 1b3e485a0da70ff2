#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class DebugLogPanelController;
class DebugModeManager;
class FileLogger;
class FileRevealer;
class QAction;
class QMenu;
class QMenuBar;
class TrackEvents;

// The menu bar: File (no new-window item), Tools (the debug window and the log files) and Help (about
// and the update check). Main thread.
class AppMenus : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> showAbout;
        std::function<void()> checkForUpdates; // the updater's check, after the user-action lines
        std::function<void()> closeWindow;
        std::function<void()> quit;
        std::function<void(const TrackEvents&)> track; // default: MixPanelTrack::track
    };

    AppMenus(QMenuBar& menuBar, DebugModeManager& debugMode, DebugLogPanelController& debugPanel,
             std::shared_ptr<FileRevealer> revealer, Actions actions, QObject* parent = nullptr);

    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* toolsMenu() const { return toolsMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }
    QAction* debugWindowAction() const { return debugWindow_; }
    QAction* revealLogsAction() const { return revealLogs_; }
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* aboutAction() const { return about_; }

    // "Show Debug Window" or "Hide Debug Window" for the debug-mode flag.
    static QString debugWindowTitle(bool debugModeEnabled);

    void toggleDebugWindow();
    void revealLogFiles();
    void checkForUpdates();

private:
    DebugModeManager& debugMode_;
    DebugLogPanelController& debugPanel_;
    std::shared_ptr<FileRevealer> revealer_;
    Actions actions_;
    QMenu* fileMenu_;
    QMenu* toolsMenu_;
    QMenu* helpMenu_;
    QAction* debugWindow_;
    QAction* revealLogs_;
    QAction* checkForUpdates_;
    QAction* about_;
};
