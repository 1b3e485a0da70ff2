#pragma once

#include <QRect>
#include <QRegion>
#include <QString>

#include <array>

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
    // not above 0. Returns the area drawn on (glyph outlines with their stroke and antialiasing).
    static QRegion render(QPainter& painter, double width, double height, const QString& displayName,
                          const QString& ipAddress, const QString& dateText, const QString& timeText,
                          const QString& roomLine);

    // The five texts in drawing order.
    enum Text { DisplayName, IpAddress, DateText, TimeText, RoomLine, TextCount };
    using Texts = std::array<QString, TextCount>;
    using TextBoxes = std::array<QRect, TextCount>;
    static constexpr unsigned kAllTexts = (1u << TextCount) - 1;

    // Draws the texts whose bit (1 << Text) is set in which, each where render() puts it, and
    // returns the box each drawn text covers (empty for the others). Lets a redraw touch only the
    // texts that changed.
    static TextBoxes renderTexts(QPainter& painter, double width, double height, const Texts& texts,
                                 unsigned which = kAllTexts);
};
