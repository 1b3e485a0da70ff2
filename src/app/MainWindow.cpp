#include "app/MainWindow.h"

#include "app/HomeNavigation.h"

#include <QGuiApplication>
#include <QScreen>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Vantle Tavrix"));
    setMinimumSize(640, 360);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(0x10, 0x12, 0x18));
    setPalette(dark);
    setAutoFillBackground(true);

    int width = 1280;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect visible = screen->availableGeometry();
        width = static_cast<int>(std::min(visible.width() * 0.85, visible.height() * 0.85 * 16.0 / 9.0));
        width = std::max(width, 640);
    }
    resize(width, width * 9 / 16);
    setCentralWidget(new HomeNavigation(this));
}
