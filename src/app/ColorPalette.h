#pragma once

#include <QColor>

// The application's shared colours (sRGB, opaque).
namespace Color {

inline QColor navy() { return QColor(0, 0, 106); }          // #00006A
inline QColor brightBlue() { return QColor(3, 112, 255); }  // #0370FF
inline QColor charcoal() { return QColor(31, 38, 54); }     // #1F2636
inline QColor slateLight() { return QColor(148, 163, 184); } // #94A3B8
inline QColor slateMid() { return QColor(100, 116, 139); }  // #64748B
inline QColor slateDark() { return QColor(30, 41, 59); }    // #1E293B
inline QColor nearBlack() { return QColor(3, 7, 18); }      // #030712

} // namespace Color
