/*
 * Keeps a mutex-guarded list of at most kMaxLines lines; both reset and append mark the log as
 * existing.
 */
#include "decklink/DeckLinkDiagnosticLog.h"

void DeckLinkDiagnosticLog::reset()
{
    std::lock_guard lock(mutex_);
    exists_ = true;
    lines_.clear();
}

void DeckLinkDiagnosticLog::append(const QString& line)
{
    std::lock_guard lock(mutex_);
    exists_ = true;
    lines_.append(line);
    // Each append adds one line, so one removal keeps the cap.
    if (lines_.size() > kMaxLines)
        lines_.removeFirst();
}

std::optional<QString> DeckLinkDiagnosticLog::text() const
{
    std::lock_guard lock(mutex_);
    if (!exists_)
        return std::nullopt;
    QString text;
    for (const QString& line : lines_)
        text += line + QLatin1Char('\n');
    return text;
}
