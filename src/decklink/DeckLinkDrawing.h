#pragma once

#include <QFont>
#include <QImage>

class QPaintDevice;

// Drawing helpers shared by the watermark, the statistics panel and the slate. Sizes are given in
// points that equal one unit of the device's coordinates: one pixel on an output drawing surface,
// one logical pixel on a widget.

// A zero-filled premultiplied 32-bit surface (bytes B, G, R, A in memory) at 72 dots per inch, so
// that a point is a pixel; null when it cannot be allocated.
QImage createDrawingSurface(int width, int height);

enum class DrawingFontKind { System, Monospaced };

// The system (or monospaced system) font at a point size and weight for drawing on device.
QFont drawingFont(DrawingFontKind kind, double points, QFont::Weight weight, const QPaintDevice* device);
