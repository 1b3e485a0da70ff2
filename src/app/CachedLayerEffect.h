#pragma once

#include <QGraphicsOpacityEffect>
#include <QPixmap>
#include <QPoint>
#include <QPointer>

class QWidget;

// An opacity effect that draws its view, children included, from a picture of it taken when the
// view or one of its children last asked to be repainted, or when the window's pixel ratio
// changed. A view above the live picture is composed again with every frame of it; with this
// effect that is one copy instead of painting every label and button anew.
//
// The picture is the one the effect's source renders and keeps in the pixmap cache: the source
// drops it from there as soon as the view or a child is marked for repainting, which is how a
// stale picture is told (the cache dropping it for room costs one render more). Pictures are
// taken only while the window is painted; a picture of the window made elsewhere (a grab) uses
// a fresh one or draws the view as Qt's opacity effect does. The opacity mask is not drawn.
class CachedLayerEffect : public QGraphicsOpacityEffect {
    Q_OBJECT
public:
    // The effect for view, fully opaque at first; set it on view.
    explicit CachedLayerEffect(QWidget* view);

    // How many times the view was rendered into the picture.
    int renderCount() const { return renderCount_; }

protected:
    void draw(QPainter* painter) override;

private:
    QPointer<QWidget> view_;
    QPixmap picture_;
    QPoint offset_;
    int renderCount_ = 0;
};
