#pragma once

#include <QMainWindow>

// The application's main window: dark, 16:9, at least 640 by 360.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};
