#pragma once

#include "diagnostics/FileLogger.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

// The lines the shared session log receives after construction, each as "[LEVEL] message"
// (time stamp cut off).
class SessionLogCapture {
public:
    SessionLogCapture() { start_ = allLines().size(); }

    QStringList lines() const
    {
        static const QRegularExpression stamp(QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )"));
        QStringList result;
        const QStringList all = allLines();
        for (qsizetype i = start_; i < all.size(); ++i)
            result << QString(all[i]).remove(stamp);
        return result;
    }

    // Lines from here on only.
    void reset() { start_ = allLines().size(); }

private:
    static QStringList allLines()
    {
        FileLogger& logger = FileLogger::shared();
        logger.flushToDisk();
        QFile file(logger.logFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    qsizetype start_ = 0;
};
