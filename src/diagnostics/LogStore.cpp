/*
 * Keeps the newest session-log lines in memory, at most kMaxEntries of them, each with an id that
 * only grows and a level. Lines come in one by one through the logger's sink, or in bulk from the
 * session file, which is read backwards. Each addition ends in trim() and entriesChanged, so views
 * get the capped list and use the ids to tell new lines from dropped ones.
 */
#include "diagnostics/LogStore.h"

#include "diagnostics/FileLogger.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

LogStore& LogStore::shared()
{
    static LogStore* store = [] {
        auto* created = new LogStore(FileLogger::shared(), QCoreApplication::instance());
        created->installAsLoggerSink();
        return created;
    }();
    return *store;
}

LogStore::LogStore(FileLogger& logger, QObject* parent)
    : QObject(parent)
    , logger_(logger)
{
}

void LogStore::installAsLoggerSink()
{
    // Lines still on their way when debug mode goes off are not kept.
    FileLogger::setStoreSink([this](const QString& line, LogLevel level) {
        if (FileLogger::isStoreFeedEnabled())
            append(line, level);
    });
}

void LogStore::append(const QString& line, LogLevel level)
{
    entries_.push_back(Entry{nextId_++, line, level});
    trim();
    emit entriesChanged();
}

void LogStore::clear()
{
    if (entries_.empty())
        return;
    entries_.clear();
    emit entriesChanged();
}

LogLevel LogStore::levelOfLine(const QString& line)
{
    // The lazy .+? ends the stamp at its first closing bracket, so "[10:02] [WARN] disk full"
    // gives WARN and so Warning; an unknown label, or a line of another shape, gives Info.
    static const QRegularExpression pattern(QStringLiteral(R"(^\[.+?\] \[(\w+)\] )"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return LogLevel::Info;
    const QStringView label = match.capturedView(1);
    if (label == u"OK")
        return LogLevel::Success;
    if (label == u"WARN")
        return LogLevel::Warning;
    if (label == u"ERROR")
        return LogLevel::Error;
    if (label == u"ACTION")
        return LogLevel::Action;
    if (label == u"SEP")
        return LogLevel::Separator;
    return LogLevel::Info;
}

void LogStore::loadFromLogFile()
{
    logger_.flushToDisk();
    if (!logger_.hasFile())
        return;
    QFile file(logger_.logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return;

    // Only the newest kMaxEntries lines can remain, so the file is read backwards in chunks until
    // that many log lines are found: the cost does not grow with the size of the file.
    constexpr qint64 kChunkBytes = 256 * 1024;
    std::vector<QString> kept; // newest first
    QByteArray carry;          // the end part of a line that begins in an earlier chunk
    qint64 position = file.size();
    while (position > 0 && kept.size() < kMaxEntries) {
        const qint64 chunk = std::min(kChunkBytes, position);
        position -= chunk;
        if (!file.seek(position))
            break;
        QByteArray data = file.read(chunk);
        if (data.size() != chunk)
            break;
        // The carried tail belongs after this chunk, so a line split across two reads is rejoined
        // whole before it is decoded.
        data += carry;
        carry.clear();
        qsizetype end = data.size();
        while (kept.size() < kMaxEntries) {
            const qsizetype newline = end > 0 ? data.lastIndexOf('\n', end - 1) : -1;
            // With no newline left and more file before this chunk, the text is the end of a line
            // that starts earlier, so it waits for the next chunk; at offset 0 it is the file's
            // first line instead.
            if (newline < 0 && position > 0) {
                carry = data.left(end);
                break;
            }
            const qsizetype start = newline + 1;
            // Trimming leaves the piece after a final newline empty and strips a trailing \r; only
            // lines starting with '[' use up the quota.
            const QString piece = QString::fromUtf8(data.constData() + start, end - start).trimmed();
            if (!piece.isEmpty() && piece.startsWith(QLatin1Char('[')))
                kept.push_back(piece);
            if (newline < 0)
                break;
            end = newline;
        }
    }
    if (kept.empty())
        return;
    // kept is newest first, so walking it in reverse appends the lines oldest first, after any
    // entries already held.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        entries_.push_back(Entry{nextId_++, *it, levelOfLine(*it)});
    trim();
    emit entriesChanged();
}

void LogStore::trim()
{
    while (entries_.size() > kMaxEntries)
        entries_.pop_front();
}
