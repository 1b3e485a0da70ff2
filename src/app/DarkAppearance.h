#pragma once

#include <QPalette>

class QApplication;

// The application's dark colour scheme: the Fusion style with a dark palette.
namespace DarkAppearance {

QPalette palette();
void apply(QApplication& app);

} // namespace DarkAppearance
