#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

// Line drawings standing in for the platform's named symbols ("tv", "chart.bar", "ladybug").
namespace SystemSymbols {

bool isKnown(const QString& name);
// Draws the symbol to fit the square of side pointSize centred in area; unknown names draw nothing.
void paint(QPainter& painter, const QString& name, const QRectF& area, qreal pointSize, const QColor& color);

} // namespace SystemSymbols
