/*
 * Draws the three named line symbols with a QPainter, centred in a square inside a given area.
 * paint rejects unknown names and non-positive sizes, moves the origin to the square's top-left
 * corner and scales a 16-unit grid to the requested size. It sets a rounded outline pen with no
 * fill and calls the matching drawing function. The painter's state is saved and restored around
 * the whole drawing, so the caller's pen, brush and transform are left as they were.
 */
#include "app/SystemSymbols.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// Each drawing is made on a 16 by 16 grid with a stroke of medium weight.
constexpr qreal kGrid = 16.0;
// The stroke width is in grid units and scales with the drawing. At pointSize 32 the scale is 2,
// so the line is 3 units wide on the target.
constexpr qreal kStroke = 1.5;

void tv(QPainter& painter)
{
    // The screen is a rounded box near the top of the grid, and the stand is a short line below it
    // at y = 14.
    painter.drawRoundedRect(QRectF(1.25, 2.0, 13.5, 9.5), 1.8, 1.8);
    painter.drawLine(QPointF(5.0, 14.0), QPointF(11.0, 14.0));
}

void chartBar(QPainter& painter)
{
    // The three bars share a bottom edge at y = 14.25 and rise in height from left to right.
    painter.drawRoundedRect(QRectF(1.75, 8.5, 3.0, 5.75), 0.8, 0.8);
    painter.drawRoundedRect(QRectF(6.5, 5.0, 3.0, 9.25), 0.8, 0.8);
    painter.drawRoundedRect(QRectF(11.25, 1.75, 3.0, 12.5), 0.8, 0.8);
}

void ladybug(QPainter& painter)
{
    // Head, body, the split between the wings, spots and legs.
    painter.drawArc(QRectF(5.25, 1.25, 5.5, 4.5), 0, 180 * 16);
    painter.drawEllipse(QRectF(3.0, 3.75, 10.0, 11.0));
    painter.drawLine(QPointF(8.0, 3.75), QPointF(8.0, 14.75));
    painter.drawLine(QPointF(3.4, 7.0), QPointF(1.0, 5.75));
    painter.drawLine(QPointF(12.6, 7.0), QPointF(15.0, 5.75));
    painter.drawLine(QPointF(3.0, 10.0), QPointF(0.75, 10.0));
    painter.drawLine(QPointF(13.0, 10.0), QPointF(15.25, 10.0));
    painter.drawLine(QPointF(3.6, 12.8), QPointF(1.5, 14.5));
    painter.drawLine(QPointF(12.4, 12.8), QPointF(14.5, 14.5));
    // Save and restore around the spots keep the outline pen and empty brush from paint in force
    // for any drawing that follows.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(painter.pen().color());
    for (const QPointF& spot : {QPointF(5.75, 8.0), QPointF(10.25, 8.0), QPointF(5.9, 11.6), QPointF(10.1, 11.6)})
        painter.drawEllipse(spot, 1.0, 1.0);
    painter.restore();
}

} // namespace

namespace SystemSymbols {

bool isKnown(const QString& name)
{
    return name == QLatin1String("tv") || name == QLatin1String("chart.bar") || name == QLatin1String("ladybug");
}

void paint(QPainter& painter, const QString& name, const QRectF& area, qreal pointSize, const QColor& color)
{
    // A size of 0 or less would make the scale zero or negative, so it draws nothing.
    if (!isKnown(name) || pointSize <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // For example, an area centred at (50, 50) with pointSize 20 moves the origin to (40, 40), and
    // the scale of 1.25 maps the 16-unit grid onto 20 units.
    painter.translate(area.center() - QPointF(pointSize / 2, pointSize / 2));
    painter.scale(pointSize / kGrid, pointSize / kGrid);
    QPen pen(color, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Anything that is neither "tv" nor "chart.bar" reaches the ladybug, which relies on the
    // isKnown check above.
    if (name == QLatin1String("tv"))
        tv(painter);
    else if (name == QLatin1String("chart.bar"))
        chartBar(painter);
    else
        ladybug(painter);
    painter.restore();
}

} // namespace SystemSymbols
