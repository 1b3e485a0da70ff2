/*
 * Draws the debug log's small vector icons for QIcon. icon makes a transparent square pixmap at
 * three times the point size, and scales a painter so the 16 by 16 symbol box fills it. draw then
 * strokes or fills the chosen symbol in the given colour, and the pixmap's ratio of 3 makes it
 * show at the point size.
 */
#include "diagnostics/DebugLogIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace DebugLogIcons {

namespace {

constexpr qreal kScale = 3; // drawn at three times the size so it stays sharp on dense screens

// Cuts through what is drawn already (the holes in the filled symbols).
void startCutting(QPainter& p)
{
    // In Clear mode, whatever is drawn next empties its pixels regardless of colour, so the black
    // pens and brushes that follow only set the holes' shapes.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
}

// Every symbol is drawn into a 16 by 16 box.
void draw(QPainter& p, Symbol symbol, const QColor& color)
{
    // This is the default stroke for outlined symbols; cases needing a thicker line or none
    // replace it.
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (symbol) {
    // The wing line and spots are cut out of the filled head and shell, then normal drawing
    // resumes for the legs.
    case Symbol::Ladybug: {
        p.setBrush(color);
        p.drawEllipse(QRectF(5.5, 1.5, 5, 4));                 // head
        p.drawEllipse(QRectF(3, 4.5, 10, 10.5));                // shell
        startCutting(p);
        p.setPen(QPen(Qt::black, 1.2));
        p.drawLine(QPointF(8, 5), QPointF(8, 15));              // wing split
        p.setBrush(Qt::black);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(5.8, 8.5), 1.1, 1.1);
        p.drawEllipse(QPointF(10.2, 8.5), 1.1, 1.1);
        p.drawEllipse(QPointF(6, 12), 1, 1);
        p.drawEllipse(QPointF(10, 12), 1, 1);
        // Without going back to normal drawing here, the legs would erase pixels instead of
        // drawing them.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setBrush(Qt::NoBrush);
        p.setPen(pen);
        p.drawLine(QPointF(3, 7), QPointF(0.8, 6));
        p.drawLine(QPointF(13, 7), QPointF(15.2, 6));
        p.drawLine(QPointF(3, 11), QPointF(0.8, 12));
        p.drawLine(QPointF(13, 11), QPointF(15.2, 12));
        break;
    }
    case Symbol::Filter:
    case Symbol::FilterFilled: {
        const QRectF circle(1, 1, 14, 14);
        // The filled variant cuts its three bars out of a solid disc, while the outlined one
        // strokes them inside a ring.
        if (symbol == Symbol::FilterFilled) {
            p.setBrush(color);
            p.drawEllipse(circle);
            startCutting(p);
            p.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap));
        } else {
            p.drawEllipse(circle);
        }
        p.drawLine(QPointF(4.5, 5.8), QPointF(11.5, 5.8));
        p.drawLine(QPointF(5.8, 8.2), QPointF(10.2, 8.2));
        p.drawLine(QPointF(7.2, 10.6), QPointF(8.8, 10.6));
        break;
    }
    case Symbol::Trash: {
        p.drawLine(QPointF(2, 4), QPointF(14, 4));
        p.drawLine(QPointF(6, 4), QPointF(6.5, 2));
        p.drawLine(QPointF(6.5, 2), QPointF(9.5, 2));
        p.drawLine(QPointF(9.5, 2), QPointF(10, 4));
        // The can is an open path drawn without a brush, so only its two sides and bottom are
        // stroked.
        QPainterPath can;
        can.moveTo(3.5, 4);
        can.lineTo(4.5, 14.5);
        can.lineTo(11.5, 14.5);
        can.lineTo(12.5, 4);
        p.drawPath(can);
        p.drawLine(QPointF(6.5, 6.5), QPointF(6.8, 12));
        p.drawLine(QPointF(9.5, 6.5), QPointF(9.2, 12));
        break;
    }
    case Symbol::XMark:
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3, 3), QPointF(13, 13));
        p.drawLine(QPointF(13, 3), QPointF(3, 13));
        break;
    case Symbol::MagnifyingGlass:
        p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9.5, 9.5), QPointF(14.5, 14.5));
        break;
    case Symbol::XMarkCircleFilled:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        startCutting(p);
        p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
        p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
        break;
    case Symbol::ArrowDown:
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(8, 2), QPointF(8, 14));
        p.drawLine(QPointF(3, 9), QPointF(8, 14));
        p.drawLine(QPointF(13, 9), QPointF(8, 14));
        break;
    }
}

} // namespace

QIcon icon(Symbol symbol, int pointSize, const QColor& color)
{
    // For example, a 16 point icon gets a 48 pixel side, and the painter's scale of 3 maps the 16
    // unit box onto it.
    const int side = qRound(pointSize * kScale);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(side / 16.0, side / 16.0);
        draw(painter, symbol, color);
    }
    pixmap.setDevicePixelRatio(kScale);
    return QIcon(pixmap);
}

} // namespace DebugLogIcons
