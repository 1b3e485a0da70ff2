/*
 * Paints a single fill colour, with square or rounded corners, and tells Qt when that fill covers
 * the whole widget.
 */
#include "app/BoxView.h"

#include <QPainter>

#include <cmath>

BoxView::BoxView(QWidget* parent)
    : QWidget(parent)
{
}

void BoxView::setBgColor(std::optional<QColor> color)
{
    _bgColorQ = color;
    // WA_OpaquePaintEvent is recomputed on every change, so Qt skips painting what lies beneath
    // only while the fill is fully opaque and square.
    setAttribute(Qt::WA_OpaquePaintEvent, isOpaque());
    update();
}

void BoxView::setCornerRadius(qreal radius)
{
    _cornerRadius = radius;
    setAttribute(Qt::WA_OpaquePaintEvent, isOpaque());
    update();
}

bool BoxView::isOpaque() const
{
    return _bgColorQ && std::abs(_bgColorQ->alphaF() - 1.0) <= 0.001 && _cornerRadius <= 0;
}

void BoxView::paintEvent(QPaintEvent*)
{
    // No colour, or a fully transparent one, paints nothing and leaves what is beneath visible.
    if (!_bgColorQ || _bgColorQ->alpha() == 0)
        return;
    QPainter painter(this);
    if (_cornerRadius > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(*_bgColorQ);
        painter.drawRoundedRect(QRectF(rect()), _cornerRadius, _cornerRadius);
    } else {
        painter.fillRect(rect(), *_bgColorQ);
    }
}
