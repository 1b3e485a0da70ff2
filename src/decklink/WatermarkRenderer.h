#pragma once

#include <QString>

class QPainter;

// The viewer watermark: display name and IP address at the top left, date and UTC time at the top
// right, the room line at the bottom centre, in half-transparent white with a dark outline. One
// drawing for the on-screen view and for the output. Stateless.
class WatermarkRenderer {
public:
    // Sizes derived from the drawing size; s = min(width, height) / 430.
    struct Metrics {
        double scale = 0;
        double nameFontSize = 0;   // 32 s
        double otherFontSize = 0;  // 30 s
        double strokeWidth = 0;    // percent of the font size, at least 1
        double margin = 0;         // at least 16
        double gap = 0;            // at least 8
    };
    static Metrics metrics(double width, double height);

    // Draws into painter's device, whose top left is the origin; nothing when width or height is
    // not above 0.
    static void render(QPainter& painter, double width, double height, const QString& displayName,
                       const QString& ipAddress, const QString& dateText, const QString& timeText,
                       const QString& roomLine);
};
