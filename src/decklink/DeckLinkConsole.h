#pragma once

// printf-style lines for the system console (the bridge writes nothing to the session log).

#include <QString>

#include <cstdarg>

QString formatDeckLinkLine(const char* format, va_list arguments);
void deckLinkConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
