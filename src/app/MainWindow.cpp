/*
 * Sets the window title and fills the window with a newly created home navigation view as its
 * central widget.
 */
#include "app/MainWindow.h"

#include "app/HomeNavigation.h"

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Vantle Tavrix"));
    setAutoFillBackground(true);
    setContentView(new HomeNavigation);
}

void MainWindow::setContentView(QWidget* content)
{
    setCentralWidget(content);
}
