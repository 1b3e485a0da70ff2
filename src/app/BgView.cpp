#include "app/BgView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

BgView::BgView(BgViewDelegate* delegate, QWidget* parent)
    : BoxView(parent)
    , _delegate(delegate)
{
    // Hover moves reach this view also while the mouse is over one of its children.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
}

BgViewDelegate* BgView::delegate() const
{
    BgViewDelegate* d = _delegate.get();
    Q_ASSERT(d);
    return d;
}

void BgView::mousePressEvent(QMouseEvent* event)
{
    if (BgViewDelegate* d = delegate())
        d->bgViewMouseDown(event);
    if (event->button() == Qt::LeftButton && window()->windowHandle())
        window()->windowHandle()->startSystemMove();
    BoxView::mousePressEvent(event);
}

bool BgView::event(QEvent* event)
{
    if (event->type() == QEvent::HoverMove) {
        // Reported as a mouse movement in this view's coordinates.
        auto* hover = static_cast<QHoverEvent*>(event);
        QMouseEvent move(QEvent::MouseMove, hover->position(), mapToGlobal(hover->position()), Qt::NoButton, Qt::NoButton, hover->modifiers());
        if (BgViewDelegate* d = delegate())
            d->bgViewMouseMoved(&move);
    }
    // Escape belongs to this view even when a shortcut elsewhere would take it.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return BoxView::event(event);
}

void BgView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (BgViewDelegate* d = delegate())
            d->bgViewEscapePressed();
        event->accept();
        return;
    }
    BoxView::keyPressEvent(event);
}
