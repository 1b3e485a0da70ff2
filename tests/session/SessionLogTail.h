/*
 * Reads the shared FileLogger's log file from the byte offset it had when this object was made, so
 * a test sees only lines logged since then. Both the offset and each read flush the logger first,
 * so buffered lines are counted and then seen.
 */
#pragma once

#include "diagnostics/FileLogger.h"

#include <QFile>
#include <QString>
#include <QStringList>

// The lines the session log received since this object was made.
class SessionLogTail {
public:
    SessionLogTail() { offset_ = size(); }

    QStringList lines() const
    {
        FileLogger::shared().flushToDisk();
        QFile file(FileLogger::shared().logFilePath());
        // A log that cannot be opened or sought gives an empty list; empty lines are dropped from
        // the rest.
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset_))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QStringList linesContaining(const QString& text) const { return lines().filter(text); }
    QString text() const { return lines().join(QLatin1Char('\n')); }

private:
    static qint64 size()
    {
        FileLogger::shared().flushToDisk();
        return QFile(FileLogger::shared().logFilePath()).size();
    }

    qint64 offset_ = 0;
};
