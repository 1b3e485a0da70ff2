/*
 * Converts the time to UTC first, then formats it with the system locale.
 */
#include "diagnostics/UtcDate.h"

#include <QLocale>
#include <QTimeZone>

QString utcString(const QDateTime& time, const QString& format)
{
    return QLocale::system().toString(time.toTimeZone(QTimeZone::utc()), format);
}
