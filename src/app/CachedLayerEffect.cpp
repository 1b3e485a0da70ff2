/*
 * Implements the cached opacity effect: draw reuses the last source pixmap while it is still
 * current, and otherwise takes a new one or falls back to the base effect's drawing.
 */
#include "app/CachedLayerEffect.h"

#include <QBackingStore>
#include <QPainter>
#include <QWidget>

CachedLayerEffect::CachedLayerEffect(QWidget* view)
    : QGraphicsOpacityEffect(view)
    , view_(view)
{
    setOpacity(1.0);
}

void CachedLayerEffect::draw(QPainter* painter)
{
    const qreal opacity = this->opacity();
    // An opacity near zero draws nothing and takes no picture.
    if (qFuzzyIsNull(opacity))
        return;
    // Shared with the source until the view is marked for repainting.
    const bool fresh = !picture_.isNull() && !picture_.isDetached() && picture_.devicePixelRatio() == painter->device()->devicePixelRatio();
    if (!fresh) {
        QBackingStore* store = view_ ? view_->backingStore() : nullptr;
        // Painting that does not go into the window's backing store draws the ordinary way and
        // leaves the cached picture as it was.
        if (!store || painter->device() != store->paintDevice()) {
            QGraphicsOpacityEffect::draw(painter);
            return;
        }
        picture_ = sourcePixmap(Qt::LogicalCoordinates, &offset_, QGraphicsEffect::NoPad);
        ++renderCount_;
    }
    const qreal previous = painter->opacity();
    // Multiplied into the painter's current opacity and then restored, so an opacity already set
    // on the painter still applies.
    painter->setOpacity(previous * opacity);
    painter->drawPixmap(offset_, picture_);
    painter->setOpacity(previous);
}
