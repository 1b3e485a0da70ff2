#include "app/MainWindow.h"
#include "diagnostics/DebugLogPanelController.h"
#include "diagnostics/DebugLogPanelView.h"
#include "diagnostics/DebugModeManager.h"
#include "diagnostics/FileLogger.h"
#include "platform/analytics/AnalyticsClient.h"
#include "platform/config/DeploymentSettings.h"

#include <QApplication>

#include <chrono>

int main(int argc, char** argv)
{
    QApplication::setOrganizationName(QStringLiteral("Vantle"));
    QApplication::setApplicationName(QStringLiteral("Tavrix"));
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Vantle Tavrix"));

    FileLogger& logger = FileLogger::shared();
    // Follows the stored debug switch from launch, so the log store is fed from the first line.
    DebugModeManager& debugMode = DebugModeManager::shared();

    AnalyticsClient& analytics = AnalyticsClient::mainInstance();
    analytics.initialize(DeploymentSettings::current().analyticsToken, std::chrono::seconds(60));
    analytics.setLoggingEnabled(false);

    MainWindow window;
    window.show();
    DebugLogPanelController::shared().setMainWindow(&window);
    if (debugMode.isEnabled())
        DebugLogPanelController::shared().show();

    const int status = app.exec();

    analytics.flushAndWait(2000);
    logger.flushToDisk();
    return status;
}
