/*
 * Checks one driver invariant; on failure it logs the message, flushes the file log and stops the
 * program.
 */
#include "session/WebRtcDriverInvariant.h"

#include "diagnostics/FileLogger.h"

#include <QString>
#include <QtGlobal>

void WebRtcDriverInvariant::require(bool condition, const char* what)
{
    if (condition)
        return;
    logError(QStringLiteral("WebRtcDriver: Programming error: ") + QString::fromLatin1(what));
    // Flushed before qFatal ends the process, so the logged error is not lost.
    FileLogger::shared().flushToDisk();
    qFatal("WebRtcDriver: %s", what);
}
