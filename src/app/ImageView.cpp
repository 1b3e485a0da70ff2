/*
 * Paints one pixmap stretched over the whole widget at an adjustable opacity, and lets mouse
 * events pass through it. The size hint is the pixmap's size in device-independent pixels.
 */
#include "app/ImageView.h"

#include <QPainter>

ImageView::ImageView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ImageView::setPixmap(const QPixmap& pixmap)
{
    _pixmap = pixmap;
    update();
}

QSize ImageView::imageSize() const
{
    if (_pixmap.isNull())
        return {0, 0};
    // Dividing by the device pixel ratio gives points: a 200 by 200 pixmap at ratio 2 gives 100 by
    // 100.
    return (QSizeF(_pixmap.size()) / _pixmap.devicePixelRatio()).toSize();
}

void ImageView::setAlpha(qreal alpha)
{
    _alpha = alpha;
    update();
}

void ImageView::paintEvent(QPaintEvent*)
{
    if (_pixmap.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(_alpha);
    painter.drawPixmap(rect(), _pixmap);
}
