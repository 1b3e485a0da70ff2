#include "decklink/WatermarkOverlayView.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QtMath>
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
    if (field == text)
        return;
    field = text;
    drawingStale_ = true;
    update();
}

void WatermarkOverlayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    drawingStale_ = true;
}

void WatermarkOverlayView::draw(qreal devicePixelRatio)
{
    const QSize pixels(qCeil(width() * devicePixelRatio), qCeil(height() * devicePixelRatio));
    if (drawing_.size() != pixels)
        drawing_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    drawing_.setDevicePixelRatio(devicePixelRatio);
    drawing_.fill(Qt::transparent);
    boxes_ = {};
    if (!drawing_.isNull()) {
        QPainter painter(&drawing_);
        boxes_ = WatermarkRenderer::renderTexts(painter, width(), height(), {displayName_, ipAddress_, dateText_, timeText_, roomLine_});
    }
    drawingStale_ = false;
    ++drawCount_;
}

void WatermarkOverlayView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (!painter.isActive())
        return;
    // The device painted on: the window's, or an image when the view is rendered into one.
    const qreal ratio = painter.paintEngine()->paintDevice()->devicePixelRatio();
    if (drawingStale_ || drawing_.devicePixelRatio() != ratio)
        draw(ratio);
    // Only the text boxes: the rest of the view is transparent.
    for (const QRect& box : boxes_) {
        if (box.isEmpty() || !event->region().intersects(box))
            continue;
        painter.setClipRect(box);
        painter.drawImage(QPoint(0, 0), drawing_);
    }
}
