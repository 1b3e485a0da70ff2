#pragma once

#include "diagnostics/FrameText.h"

#include <QRectF>
#include <QString>

#include <optional>

// Where the main window goes and how big it is. Rectangles are in Qt screen coordinates (origin at
// the top left, y growing downwards) and describe the window without its window-manager frame.
// "chrome" is the height above the picture that the window adds (its menu bar); the 16:9 rule and
// the size limits apply to the picture below it.
namespace MainWindowFrame {

constexpr double kAspectWidth = 16.0;
constexpr double kAspectHeight = 9.0;
constexpr double kMinimumWidth = 640;
constexpr double kMinimumHeight = 360;
constexpr double kDefaultSizeFactor = 0.85;
inline const QString kSettingKey = QStringLiteral("MainWindowFrame");
// A stored frame with any number beyond ±this many points is not read.
constexpr double kMaximumStoredValue = FrameText::kMaximumValue;

// ⌊width × 9/16⌋ + chrome.
double heightForWidth(double width, double chrome = 0);

// The frame at launch: the stored one when its text reads as a rectangle at least 640 by 360 with no
// number beyond kMaximumStoredValue, refitted by restoredFrame(); otherwise defaultFrame().
QRectF initialFrame(const std::optional<QString>& storedText, const QRectF& visible, double chrome = 0);

// A remembered frame refitted to 16:9, scaled down to fit the visible area, re-centred when it lies
// off that area, then moved back inside the area's right and top edges.
QRectF restoredFrame(const QRectF& stored, const QRectF& visible, double chrome = 0);

// Centred in the visible area, 16:9, 0.85 of the visible width or height, whichever is smaller.
QRectF defaultFrame(const QRectF& visible, double chrome = 0);

// The zoomed frame: the largest 16:9 frame that fits the visible area, centred.
QRectF zoomFrame(const QRectF& visible, double chrome = 0);

// "{{x, y}, {w, h}}".
QString toText(const QRectF& frame);

} // namespace MainWindowFrame
