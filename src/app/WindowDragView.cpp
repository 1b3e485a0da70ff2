/*
 * Makes the widget act as a window handle: a left press starts a system move of its top-level
 * window, a left double click switches that window between maximized and normal, and other input
 * goes to QWidget.
 */
#include "app/WindowDragView.h"

#include <QMouseEvent>
#include <QWindow>

WindowDragView::WindowDragView(QWidget* parent)
    : QWidget(parent)
{
}

void WindowDragView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && window()->windowHandle()) {
        window()->windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WindowDragView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    QWidget* w = window();
    if (w->isMaximized())
        w->showNormal();
    else
        w->showMaximized();
    event->accept();
}
