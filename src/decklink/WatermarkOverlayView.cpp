#include "decklink/WatermarkOverlayView.h"

#include "decklink/WatermarkRenderer.h"

#include <QPainter>

WatermarkOverlayView::WatermarkOverlayView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WatermarkOverlayView::setDisplayName(const QString& text)
{
    setText(displayName_, text);
}

void WatermarkOverlayView::setIpAddress(const QString& text)
{
    setText(ipAddress_, text);
}

void WatermarkOverlayView::setDateText(const QString& text)
{
    setText(dateText_, text);
}

void WatermarkOverlayView::setTimeText(const QString& text)
{
    setText(timeText_, text);
}

void WatermarkOverlayView::setRoomLine(const QString& text)
{
    setText(roomLine_, text);
}

void WatermarkOverlayView::setText(QString& field, const QString& text)
{
    field = text;
    update();
}

void WatermarkOverlayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!painter.isActive())
        return;
    WatermarkRenderer::render(painter, width(), height(), displayName_, ipAddress_, dateText_, timeText_, roomLine_);
}
