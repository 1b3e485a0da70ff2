#pragma once

#include <QColor>

// The semantic colours of the dark appearance, the same on every screen.
namespace SystemColors {

inline QColor label() { return QColor(255, 255, 255, 217); }
inline QColor secondaryLabel() { return QColor(235, 235, 245, 153); }
inline QColor blue() { return QColor(10, 132, 255); }
inline QColor green() { return QColor(48, 209, 88); }
inline QColor yellow() { return QColor(255, 214, 10); }
inline QColor orange() { return QColor(255, 159, 10); }

} // namespace SystemColors
