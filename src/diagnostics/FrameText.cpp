/*
 * Converts window frames between QRectF and "{{x, y}, {w, h}}" text.
 */
#include "diagnostics/FrameText.h"

#include <QRegularExpression>

#include <cmath>

namespace FrameText {

std::optional<QRectF> parse(const QString& text)
{
    // Example: "{{10.6, -3}, {200, 100}}" matches; a minus sign on width or height does not.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*\{\s*\{\s*(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*\}\s*,\s*\{\s*(\d+(?:\.\d+)?)\s*,)"
                       R"(\s*(\d+(?:\.\d+)?)\s*\}\s*\}\s*$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    double numbers[4];
    for (int i = 0; i < 4; ++i) {
        numbers[i] = match.captured(i + 1).toDouble();
        // The negated test also refuses an infinite value from a very long digit run.
        if (!(std::fabs(numbers[i]) <= kMaximumValue))
            return std::nullopt;
        numbers[i] = std::round(numbers[i]);
    }
    return QRectF(numbers[0], numbers[1], numbers[2], numbers[3]);
}

QString format(const QRectF& frame)
{
    // Twelve significant digits print whole values up to kMaximumValue without an exponent.
    const auto number = [](double value) { return QString::number(value, 'g', 12); };
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(frame.x()), number(frame.y()), number(frame.width()), number(frame.height()));
}

} // namespace FrameText
