#pragma once

#include <QWidget>

// Lies over the picture: pressing on it moves the window, a double click zooms it.
class WindowDragView : public QWidget {
    Q_OBJECT
public:
    explicit WindowDragView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
