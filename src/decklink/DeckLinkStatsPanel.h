#pragma once

#include <QRectF>
#include <QString>

#include <vector>

class QPainter;
class QPaintDevice;

// The statistics panel burnt into the output: the lines of a text in a rounded dark box at the
// bottom right. A line is a title when it is the first or follows an empty line. Sizes follow a
// 1080-line frame and grow with taller frames, never shrink.
class DeckLinkStatsPanel {
public:
    struct Line {
        QString text;
        bool title = false;
        QRectF box; // the line's text box, top-left origin
    };
    struct Layout {
        double scale = 1;
        QRectF panel;             // top-left origin
        std::vector<Line> lines;  // the non-empty lines in order
    };

    static Layout layout(const QString& text, int width, int height, const QPaintDevice* device);
    // Draws the panel; returns the area drawn on.
    static QRect draw(QPainter& painter, const QString& text, int width, int height);
};
