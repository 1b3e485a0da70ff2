#include "app/CachedLayerEffect.h"

#include <QPainter>

CachedLayerEffect::CachedLayerEffect(QObject* parent)
    : QGraphicsOpacityEffect(parent)
{
    setOpacity(1.0);
}

void CachedLayerEffect::draw(QPainter* painter)
{
    const qreal opacity = this->opacity();
    if (qFuzzyIsNull(opacity))
        return;
    // Shared with the source until the view is marked for repainting.
    if (picture_.isNull() || picture_.isDetached() || picture_.devicePixelRatio() != painter->device()->devicePixelRatio()) {
        picture_ = sourcePixmap(Qt::LogicalCoordinates, &offset_, QGraphicsEffect::NoPad);
        ++renderCount_;
    }
    const qreal previous = painter->opacity();
    painter->setOpacity(previous * opacity);
    painter->drawPixmap(offset_, picture_);
    painter->setOpacity(previous);
}
