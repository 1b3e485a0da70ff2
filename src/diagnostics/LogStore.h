#pragma once

#include "diagnostics/LogLevel.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>

class FileLogger;

// The newest lines of the session log, kept in memory for the debug log window while debug mode is on.
// Main thread only.
class LogStore : public QObject {
    Q_OBJECT
public:
    static constexpr size_t kMaxEntries = 5000;

    struct Entry {
        uint64_t id = 0; // increases with every entry ever added, so views can tell new from dropped
        QString line;    // the whole line as written to the file, without the line end
        LogLevel level = LogLevel::Info;
    };

    // The process-wide store; receives the session log's lines while debug mode feeds it.
    static LogStore& shared();

    explicit LogStore(FileLogger& logger, QObject* parent = nullptr);

    // Makes this store the one the session log feeds (the shared store does this when created).
    void installAsLoggerSink();

    void append(const QString& line, LogLevel level);
    // Appends the lines already written to the session file (after flushing it); header and
    // continuation lines are skipped.
    void loadFromLogFile();
    void clear();

    FileLogger& logger() const { return logger_; }
    const std::deque<Entry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }

    // The level named by a line's second bracket ("[stamp] [WARN] ..."); info when there is none.
    static LogLevel levelOfLine(const QString& line);

signals:
    void entriesChanged();

private:
    void trim();

    FileLogger& logger_;
    std::deque<Entry> entries_;
    uint64_t nextId_ = 1;
};
