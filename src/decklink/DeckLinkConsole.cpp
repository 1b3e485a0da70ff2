/*
 * Formats printf-style arguments into a QString and passes it to consoleLog, trying a 512-byte
 * stack buffer first and falling back to a heap buffer sized from the first pass.
 */
#include "decklink/DeckLinkConsole.h"

#include "diagnostics/FileLogger.h"

#include <cstdio>
#include <vector>

QString formatDeckLinkLine(const char* format, va_list arguments)
{
    char small[512];
    va_list copy;
    // vsnprintf consumes a va_list, so the first pass uses a copy and the original stays usable
    // for the second pass.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0)
        return QString();
    if (size_t(length) < sizeof small)
        return QString::fromUtf8(small, length);
    std::vector<char> large(size_t(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, arguments);
    return QString::fromUtf8(large.data(), length);
}

void deckLinkConsole(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const QString line = formatDeckLinkLine(format, arguments);
    va_end(arguments);
    consoleLog(line);
}
