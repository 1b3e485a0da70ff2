#include "app/MainWindow.h"

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Vantle Tavrix"));
    setAutoFillBackground(true);
    setContentView(new QWidget);
}

void MainWindow::setContentView(QWidget* content)
{
    setCentralWidget(content);
}
