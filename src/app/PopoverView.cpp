/*
 * Draws a bubble with an upward arrow below an anchor widget and holds the content in a scroll
 * area, which gains a vertical scroll bar when the parent is too short. showRelativeTo() stores
 * the anchor in a guarded pointer and calls reposition(), which the owner calls again after each
 * relayout. reposition() shrinks the height to the room below the anchor, clamps x inside the
 * parent and keeps the arrow over the anchor's centre. close() hides the bubble and emits closed()
 * once per showing.
 */
#include "app/PopoverView.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

PopoverView::PopoverView(QWidget* content, QSize contentSize, QWidget* parent)
    : QWidget(parent)
    , _content(content)
    , _contentSize(contentSize)
{
    // The content scrolls when the window is too short for all of it.
    _scroll = new QScrollArea(this);
    // The scroll area and its viewport are transparent, so the painted bubble shows through behind
    // the content.
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _content->setFixedSize(contentSize);
    _scroll->setWidget(_content);
    // Starts at the full content height; reposition() shrinks it later if needed.
    setHeight(contentSize.height());
    hide();
}

void PopoverView::showRelativeTo(QWidget* anchor)
{
    _anchor = anchor;
    reposition();
    show();
    raise();
}

void PopoverView::reposition()
{
    // Does nothing before an anchor is set, after the anchor has been destroyed, or without a
    // parent.
    if (!_anchor || !parentWidget())
        return;
    const QRect anchorRect(_anchor->mapTo(parentWidget(), QPoint(0, 0)), _anchor->size());
    const int anchorCentre = anchorRect.center().x();
    const int top = anchorRect.bottom() + 2;
    // The visible content height is capped by the room below the anchor, less the arrow and a
    // 4-point margin. Example: parent height 600 and top 500 give max(0, 600 − 500 − 8 − 4) = 88.
    setHeight(std::min(_contentSize.height(), std::max(0, parentWidget()->height() - top - kArrowHeight - 4)));
    // Keeps 4 points from each side. When the bubble is wider than the parent, the upper bound
    // falls back to 4, so the clamp's bounds stay ordered.
    const int x = std::clamp(anchorCentre - width() / 2, 4, std::max(4, parentWidget()->width() - width() - 4));
    move(x, top);
    // Keeps the arrow off the rounded corners, between 19 points and width − 19 from the left
    // edge.
    _arrowX = std::clamp(anchorCentre - x, kCornerRadius + kArrowHalfWidth, width() - kCornerRadius - kArrowHalfWidth);
    update();
}

void PopoverView::setHeight(int contentHeight)
{
    // A height below the content's means scrolling, and the bubble widens by the scroll bar's
    // width so the content keeps its own width.
    const bool scrolls = contentHeight < _contentSize.height();
    const int width = _contentSize.width() + (scrolls ? _scroll->verticalScrollBar()->sizeHint().width() : 0);
    resize(width, contentHeight + kArrowHeight);
    _scroll->setGeometry(0, kArrowHeight, width, contentHeight);
}

void PopoverView::close()
{
    // A second close() does nothing, so closed() fires once.
    if (isHidden())
        return;
    // Hiding would pass the focus on to whatever widget follows in the chain.
    if (parentWidget() && isAncestorOf(window()->focusWidget()))
        parentWidget()->setFocus();
    hide();
    emit closed();
}

void PopoverView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Escape is accepted even when it does not close the bubble, so it never propagates further.
    event->accept();
    if (_closesOnEscape)
        close();
}

void PopoverView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bubble;
    // The half-point inset puts the 1-pixel outline on pixel centres.
    bubble.addRoundedRect(QRectF(0.5, kArrowHeight + 0.5, width() - 1, height() - kArrowHeight - 1), kCornerRadius, kCornerRadius);
    QPainterPath arrow;
    arrow.moveTo(_arrowX - kArrowHalfWidth, kArrowHeight + 1);
    arrow.lineTo(_arrowX, 0.5);
    arrow.lineTo(_arrowX + kArrowHalfWidth, kArrowHeight + 1);
    arrow.closeSubpath();
    // The arrow's base overlaps the bubble's top edge, so the union is drawn as one outline with
    // no line across the arrow's base.
    const QPainterPath shape = bubble.united(arrow);
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.setBrush(QColor(44, 44, 46, 245));
    painter.drawPath(shape);
}
