#pragma once

#include <QDateTime>
#include <QString>

// The time as text in UTC with a date-format pattern ("yyyy-MM-dd", "HH:mm:ss"), in the user's
// locale. Stateless; any thread.
QString utcString(const QDateTime& time, const QString& format);
