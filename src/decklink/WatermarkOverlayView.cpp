/*
 * Overlay widget that caches the watermark drawing in an image and paints only its text boxes.
 * Setters mark the texts changed and schedule a paint, and a resize marks the size changed.
 * paintEvent then remakes the image if the size or pixel ratio changed, lets WatermarkSurface
 * redraw the texts, and copies the image into each text box the paint region touches.
 */
#include "decklink/WatermarkOverlayView.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>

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
    // An unchanged text neither marks the image stale nor schedules a paint.
    if (field == text)
        return;
    field = text;
    textsChanged_ = true;
    update();
}

void WatermarkOverlayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    sizeChanged_ = true;
}

void WatermarkOverlayView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (!painter.isActive())
        return;
    // The device painted on: the window's, or an image when the view is rendered into one.
    const qreal ratio = painter.paintEngine()->paintDevice()->devicePixelRatio();
    // A new image is needed after a resize, at the first paint, or when the ratio changes. For
    // example, a 200 by 100 view at ratio 1.5 gets a 300 by 150 image.
    const bool fresh = sizeChanged_ || drawing_.isNull() || drawing_.devicePixelRatio() != ratio;
    if (fresh) {
        drawing_ = QImage(qCeil(width() * ratio), qCeil(height() * ratio), QImage::Format_ARGB32_Premultiplied);
        drawing_.setDevicePixelRatio(ratio);
        drawing_.fill(Qt::transparent);
        sizeChanged_ = false;
    }
    if ((fresh || textsChanged_) && !drawing_.isNull()) {
        surface_.update(drawing_, {displayName_, ipAddress_, dateText_, timeText_, roomLine_}, width(), height(), fresh);
        textsChanged_ = false;
        ++drawCount_;
    }
    // Only the text boxes: the rest of the view is transparent.
    for (const QRect& box : surface_.boxes()) {
        // Boxes outside the region being repainted are skipped, so a partial update copies only
        // what it needs.
        if (box.isEmpty() || !event->region().intersects(box))
            continue;
        painter.setClipRect(box);
        painter.drawImage(QPoint(0, 0), drawing_);
    }
}
