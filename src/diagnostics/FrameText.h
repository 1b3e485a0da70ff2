#pragma once

#include <QRectF>
#include <QString>

#include <optional>

// A window frame kept in the user defaults as "{{x, y}, {w, h}}".
namespace FrameText {

// Stored numbers beyond this are refused before any conversion.
constexpr double kMaximumValue = 100000;

// Plain decimal numbers (width and height unsigned), each within ±kMaximumValue, rounded to whole points.
std::optional<QRectF> parse(const QString& text);

QString format(const QRectF& frame);

} // namespace FrameText
