/*
 * Builds the File, Tools and Help menus on the given menu bar and wires each item either to a
 * callback from Actions or to a method here. The debug-window item's title follows debug mode
 * through enabledChanged, while triggering it shows or hides the debug panel. Empty callbacks are
 * skipped through run, except track, which the constructor fills with a default.
 */
#include "app/AppMenus.h"

#include "diagnostics/DebugLogPanelController.h"
#include "diagnostics/DebugLogPanelView.h"
#include "diagnostics/DebugModeManager.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/FileRevealer.h"
#include "diagnostics/MixPanelTrack.h"
#include "diagnostics/TrackEvents.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace {

// Lets any callback in Actions be left empty; an empty one makes its menu item do nothing.
void run(const std::function<void()>& action)
{
    if (action)
        action();
}

} // namespace

QString AppMenus::debugWindowTitle(bool debugModeEnabled)
{
    return debugModeEnabled ? QStringLiteral("Hide Debug Window") : QStringLiteral("Show Debug Window");
}

AppMenus::AppMenus(QMenuBar& menuBar, DebugModeManager& debugMode, DebugLogPanelController& debugPanel,
                   std::shared_ptr<FileRevealer> revealer, Actions actions, QObject* parent)
    : QObject(parent)
    , debugMode_(debugMode)
    , debugPanel_(debugPanel)
    , revealer_(std::move(revealer))
    , actions_(std::move(actions))
{
    // track is later called without a check, so an empty one is replaced with the default tracker
    // here.
    if (!actions_.track)
        actions_.track = [](const TrackEvents& event) { MixPanelTrack::track(event); };

    // No item opens a second main window.
    fileMenu_ = menuBar.addMenu(QStringLiteral("&File"));
    QAction* close = fileMenu_->addAction(QStringLiteral("Close Window"));
    close->setShortcut(QKeySequence::Close);
    connect(close, &QAction::triggered, this, [this] { run(actions_.closeWindow); });
    fileMenu_->addSeparator();
    QAction* quit = fileMenu_->addAction(QStringLiteral("Quit Vantle Tavrix"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // QuitRole lets the platform move this item into its application menu where it has one.
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [this] { run(actions_.quit); });

    // The debug window's keys work from the debug window too.
    toolsMenu_ = menuBar.addMenu(QStringLiteral("&Tools"));
    debugWindow_ = toolsMenu_->addAction(debugWindowTitle(debugMode_.isEnabled()));
    debugWindow_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    // ApplicationShortcut makes Ctrl+D work while any window of the application is active, not
    // only the one holding the menu bar.
    debugWindow_->setShortcutContext(Qt::ApplicationShortcut);
    connect(debugWindow_, &QAction::triggered, this, &AppMenus::toggleDebugWindow);
    // With debugWindow_ as the context object, the connection ends when the action is destroyed.
    connect(&debugMode_, &DebugModeManager::enabledChanged, debugWindow_,
            [this](bool enabled) { debugWindow_->setText(debugWindowTitle(enabled)); });
    toolsMenu_->addSeparator();
    revealLogs_ = toolsMenu_->addAction(QStringLiteral("Reveal Log Files"));
    revealLogs_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    revealLogs_->setShortcutContext(Qt::ApplicationShortcut);
    connect(revealLogs_, &QAction::triggered, this, &AppMenus::revealLogFiles);

    helpMenu_ = menuBar.addMenu(QStringLiteral("&Help"));
    about_ = helpMenu_->addAction(QStringLiteral("About Vantle Tavrix"));
    about_->setMenuRole(QAction::AboutRole);
    connect(about_, &QAction::triggered, this, [this] { run(actions_.showAbout); });
    checkForUpdates_ = helpMenu_->addAction(QStringLiteral("Check for Updates\u2026"));
    checkForUpdates_->setMenuRole(QAction::ApplicationSpecificRole);
    connect(checkForUpdates_, &QAction::triggered, this, &AppMenus::checkForUpdates);
}

void AppMenus::toggleDebugWindow()
{
    // The action follows the window; the title follows debug mode, which show() and hide() switch.
    if (debugPanel_.panel() && debugPanel_.isPanelVisible()) {
        debugPanel_.hide();
        actions_.track(TrackEvents::debugWindowToggled(false));
    } else {
        debugPanel_.show();
        actions_.track(TrackEvents::debugWindowToggled(true));
    }
}

void AppMenus::revealLogFiles()
{
    const FileLogger& logger = FileLogger::shared();
    // With no revealer nothing is opened, yet the event is still tracked.
    if (revealer_)
        revealer_->reveal(logger.logFilePath(), logger.logsDirectoryPath());
    actions_.track(TrackEvents::logsRevealedInFinder());
}

void AppMenus::checkForUpdates()
{
    // The user action is logged before the updater's callback runs.
    logUserAction(QStringLiteral("Check for Updates"));
    run(actions_.checkForUpdates);
}
