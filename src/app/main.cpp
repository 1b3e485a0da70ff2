#include "app/MainWindow.h"
#include "diagnostics/FileLogger.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication::setOrganizationName(QStringLiteral("Vantle"));
    QApplication::setApplicationName(QStringLiteral("Tavrix"));
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Vantle Tavrix"));

    FileLogger& logger = FileLogger::shared();

    MainWindow window;
    window.show();
    const int status = app.exec();

    logger.flushToDisk();
    return status;
}
