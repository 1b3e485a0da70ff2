#pragma once

#include <QMainWindow>

// The application's one main window: the menu bar over the content (the home screen's page stack).
// Its frame, 16:9 shape, full-screen key and quit rule are the application delegate's.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // The page shown under the menu bar; the window takes ownership. Replaces the previous one.
    void setContentView(QWidget* content);
    QWidget* contentView() const { return centralWidget(); }
};
