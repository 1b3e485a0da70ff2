/*
 * Starts the application. It sets the application identity and dark appearance, restricts the user
 * defaults file, and brings up logging, debug mode, analytics and the updater. It then builds the
 * main window and its menus and runs the event loop. When the loop returns, it flushes analytics
 * with a timeout and writes the log to disk before exiting with the loop's status.
 */
#include "app/AboutDialog.h"
#include "app/AppIcon.h"
#include "app/AppDelegate.h"
#include "app/AppMenus.h"
#include "app/DarkAppearance.h"
#include "app/MainWindow.h"
#include "app/UpdateDialogs.h"
#include "app/UpdaterController.h"
#include "diagnostics/AppInfo.h"
#include "diagnostics/DebugLogPanelController.h"
#include "diagnostics/DebugLogPanelView.h"
#include "diagnostics/DebugModeManager.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/FileRevealer.h"
#include "diagnostics/MixPanelTrack.h"
#include "diagnostics/TrackEvents.h"
#include "diagnostics/UserDefaults.h"
#include "platform/analytics/AnalyticsClient.h"
#include "platform/config/DeploymentSettings.h"

#include <QApplication>
#include <QPointer>

#include <chrono>
#include <memory>

int main(int argc, char** argv)
{
    installSanitizingMessageHandler();
    QApplication::setOrganizationName(QStringLiteral("Vantle"));
    QApplication::setApplicationName(QStringLiteral("Tavrix"));
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Vantle Tavrix"));
    QApplication::setApplicationVersion(appVersion());
    // Closing windows does not quit by itself: the application delegate decides.
    QApplication::setQuitOnLastWindowClosed(false);
    DarkAppearance::apply(app);
    QApplication::setWindowIcon(appIcon());

    UserDefaults::restrictFileToUser();
    FileLogger& logger = FileLogger::shared();
    // Follows the stored debug switch from launch, so the log store is fed from the first line.
    DebugModeManager& debugMode = DebugModeManager::shared();
    DebugLogPanelController& debugPanel = DebugLogPanelController::shared();

    AnalyticsClient& analytics = AnalyticsClient::mainInstance();
    analytics.initialize(DeploymentSettings::current().analyticsToken, std::chrono::seconds(60));
    analytics.setLoggingEnabled(false);
    MixPanelTrack::track(TrackEvents::appLaunch());

    // Shared with the updater; it gets its parent window only once the window exists below.
    auto updateDialogs = std::make_shared<UpdateDialogs>();
    UpdaterController updater(UpdaterController::configuredOptions(), updateDialogs);
    updater.start();

    MainWindow window;
    updateDialogs->setParentWindow(&window);
    debugPanel.setMainWindow(&window);

    AppMenus::Actions actions;
    // The About dialog is parented to the window and reused while it lives; QPointer turns null
    // once it is deleted, and the next request makes a new one.
    QPointer<AboutDialog> about;
    actions.showAbout = [&window, &about] {
        if (!about)
            about = new AboutDialog(appVersion(), appBuild(), &window);
        about->open();
        about->raise();
    };
    actions.checkForUpdates = [&updater] { updater.checkForUpdates(); };
    // Closes whichever window is active, if any, without quitting.
    actions.closeWindow = [] {
        if (QWidget* active = QApplication::activeWindow())
            active->close();
    };
    actions.quit = &AppDelegate::exitEventLoop;
    AppMenus menus(*window.menuBar(), debugMode, debugPanel, std::make_shared<FreedesktopFileRevealer>(), actions);

    // The frame is set before the window first shows; the debug window follows from the event loop.
    AppDelegate delegate(debugMode, debugPanel);
    delegate.applicationDidFinishLaunching({&window});
    window.show();

    const int status = app.exec();

    // The flush waits at most the quit timeout so events recorded up to quit can still be sent;
    // the log is written last.
    analytics.flushAndWait(AnalyticsClient::kQuitFlushTimeoutMs);
    logger.flushToDisk();
    return status;
}
