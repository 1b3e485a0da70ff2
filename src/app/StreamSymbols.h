#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// The small symbols of the stream window, drawn in code so that they look the same everywhere.
// Names: "BackButton", "speaker.slash.fill", "speaker.fill", "speaker.wave.1.fill",
// "speaker.wave.2.fill", "speaker.wave.3.fill", "desktopcomputer".
namespace StreamSymbols {

// The symbol in one colour at its natural size in points (null for an unknown name); drawn at
// three times that size for dense screens.
QPixmap pixmap(const QString& name, const QColor& color);

} // namespace StreamSymbols
