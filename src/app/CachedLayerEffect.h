#pragma once

#include <QGraphicsOpacityEffect>
#include <QPixmap>
#include <QPoint>

// An opacity effect that draws its view, children included, from a picture of it taken when the
// view or one of its children last asked to be repainted, or when the device's pixel ratio
// changed. A view above the live picture is composed again with every frame of it; with this
// effect that is one copy instead of painting every label and button anew.
//
// The picture is the one the effect's source renders and keeps in the pixmap cache: the source
// drops it from there as soon as the view or a child is marked for repainting, which is how a
// stale picture is told (the cache dropping it for room costs one render more). The opacity mask
// is not drawn.
class CachedLayerEffect : public QGraphicsOpacityEffect {
    Q_OBJECT
public:
    // Fully opaque at first.
    explicit CachedLayerEffect(QObject* parent = nullptr);

    // How many times the view was rendered into the picture.
    int renderCount() const { return renderCount_; }

protected:
    void draw(QPainter* painter) override;

private:
    QPixmap picture_;
    QPoint offset_;
    int renderCount_ = 0;
};
