#pragma once

#include <QColor>
#include <QIcon>

// The small symbols of the debug log window, drawn here so that they look the same everywhere.
namespace DebugLogIcons {

enum class Symbol { Ladybug, Filter, FilterFilled, Trash, XMark, MagnifyingGlass, XMarkCircleFilled, ArrowDown };

// The symbol at the given size in points, in one colour.
QIcon icon(Symbol symbol, int pointSize, const QColor& color);

} // namespace DebugLogIcons
