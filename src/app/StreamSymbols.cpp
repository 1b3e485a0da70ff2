/*
 * Draws the stream window's symbols in code and returns them as pixmaps. pixmap turns a name into
 * a size in points and a drawing kind, then fills a transparent pixmap three times that size. It
 * scales the painter by the same factor, so each drawing function works in point units, and sets
 * the device pixel ratio so the pixmap lays out at its point size. The speaker variants share one
 * speaker body and differ only in their number of waves and in an optional slash.
 */
#include "app/StreamSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QSizeF>

#include <cmath>

namespace StreamSymbols {

namespace {

constexpr qreal kScale = 3;

struct SymbolShape {
    QSizeF size;
    // This is the number of concentric arcs to the right of the speaker; 0 draws none.
    int waves = 0;      // sound waves beside the speaker
    bool slash = false; // crossed out
};

// The speaker: a box and a cone, 16 points high.
void drawSpeaker(QPainter& p, const QColor& color)
{
    QPainterPath speaker;
    speaker.addRoundedRect(QRectF(0, 5, 4, 6), 0.8, 0.8);
    speaker.moveTo(3.2, 5);
    speaker.lineTo(8.6, 1.2);
    speaker.quadTo(10, 0.6, 10, 2);
    speaker.lineTo(10, 14);
    speaker.quadTo(10, 15.4, 8.6, 14.8);
    speaker.lineTo(3.2, 11);
    speaker.closeSubpath();
    speaker.setFillRule(Qt::WindingFill);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(speaker);
}

// Each arc is centred at (10, 8), the cone's right edge at mid-height, with radius 3.6 times its
// index. Qt angles are in sixteenths of a degree, so each arc runs from -50° to +50° and faces
// right. With three waves the radii are 3.6, 7.2 and 10.8, and the outermost arc reaches x = 20.8,
// inside a 22-point width.
void drawWaves(QPainter& p, const QColor& color, int waves)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    for (int i = 1; i <= waves; ++i) {
        const qreal r = 3.6 * i;
        const QRectF box(10 - r, 8 - r, 2 * r, 2 * r);
        p.drawArc(box, -50 * 16, 100 * 16);
    }
}

void drawSlash(QPainter& p, const QColor& color, const QSizeF& size)
{
    const QPointF from(1.5, 0.8);
    const QPointF to(size.width() - 1.5, size.height() - 0.8);
    // The thick line drawn in Clear mode cuts a transparent gap through the speaker and the waves.
    // The thin coloured line drawn over it then leaves a clear margin on each side of the slash.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::black, 4.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    // The composition mode is reset so the coloured stroke blends normally instead of erasing too.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
}

void drawBackChevron(QPainter& p, const QColor& color)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(6.5, 1.5), QPointF(1.5, 7), QPointF(6.5, 12.5)}));
}

void drawDesktopComputer(QPainter& p, const QColor& color)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawRoundedRect(QRectF(0.9, 1.2, 12.2, 8.6), 1.3, 1.3);
    p.drawLine(QPointF(7, 9.8), QPointF(7, 12.4));
    p.drawLine(QPointF(4.2, 12.8), QPointF(9.8, 12.8));
}

} // namespace

// Names are matched exactly, and an unknown name returns a null pixmap. Back and Computer set only
// a size, so their waves and slash stay at 0 and false.
QPixmap pixmap(const QString& name, const QColor& color)
{
    SymbolShape shape;
    enum class Kind { Back, Speaker, Computer } kind = Kind::Speaker;
    if (name == QLatin1String("BackButton")) {
        kind = Kind::Back;
        shape.size = QSizeF(8, 14);
    } else if (name == QLatin1String("desktopcomputer")) {
        kind = Kind::Computer;
        shape.size = QSizeF(14, 14);
    } else if (name == QLatin1String("speaker.slash.fill")) {
        shape = {QSizeF(19, 16), 0, true};
    } else if (name == QLatin1String("speaker.fill")) {
        shape = {QSizeF(11, 16), 0, false};
    } else if (name == QLatin1String("speaker.wave.1.fill")) {
        shape = {QSizeF(15, 16), 1, false};
    } else if (name == QLatin1String("speaker.wave.2.fill")) {
        shape = {QSizeF(19, 16), 2, false};
    } else if (name == QLatin1String("speaker.wave.3.fill")) {
        shape = {QSizeF(22, 16), 3, false};
    } else {
        return {};
    }

    // Every size here is a whole number of points, so rounding is exact. For example, 19x16
    // becomes 57x48 pixels.
    QPixmap pixmap(std::lround(shape.size.width() * kScale), std::lround(shape.size.height() * kScale));
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(kScale, kScale);
        switch (kind) {
        case Kind::Back:
            drawBackChevron(painter, color);
            break;
        case Kind::Computer:
            drawDesktopComputer(painter, color);
            break;
        case Kind::Speaker:
            drawSpeaker(painter, color);
            drawWaves(painter, color, shape.waves);
            if (shape.slash)
                drawSlash(painter, color, shape.size);
            break;
        }
    }
    pixmap.setDevicePixelRatio(kScale);
    return pixmap;
}

} // namespace StreamSymbols
