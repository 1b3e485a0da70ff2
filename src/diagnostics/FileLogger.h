#pragma once

#include "diagnostics/LogLevel.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The session log: one UTF-8 file per run, UTC-stamped sanitised lines, written in submission order
// by one serial writer thread so that callers never wait for the disk.
class FileLogger {
public:
    static constexpr int64_t kSizeCapBytes = 50LL * 1024 * 1024;
    static constexpr int kKeepLogFiles = 20;

    struct Options {
        QString logsDirectory;                // empty: no file log
        int64_t sizeCapBytes = kSizeCapBytes;
        int keepLogFiles = kKeepLogFiles;
    };

    // The process-wide logger; created on first use with the user's log folder.
    static FileLogger& shared();
    // The default folder: the application data folder + "/Logs" (empty when there is none).
    static QString defaultLogsDirectory();

    explicit FileLogger(Options options);
    ~FileLogger(); // writes what is still queued, then closes the file
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Sanitises, stamps and queues one line; callable from any thread.
    void log(const QString& message, LogLevel level);
    // Two info lines naming the version and the operating system.
    void logSessionInfo();
    // Blocks until every line queued before the call is written and synced to disk.
    void flushToDisk();

    QString logFilePath() const { return logFilePath_; }
    QString logFileName() const { return logFileName_; }
    QString logsDirectoryPath() const { return logsDirectory_; }
    bool hasFile() const { return fd_ >= 0; }

    // Lines go to the log store only while debug mode feeds it. The sink runs on the main thread
    // and is set there; the flag is read by every caller of log().
    static void setStoreFeedEnabled(bool enabled);
    static bool isStoreFeedEnabled();
    static void setStoreSink(std::function<void(const QString& line, LogLevel level)> sink);

    // "[yyyy-MM-dd HH:mm:ss.SSS]"-style UTC stamp of now; thread-safe.
    static QString utcStampNow();

private:
    friend void logUserAction(const QString&);
    friend void logError(const QString&);
    friend void logWarning(const QString&);
    friend void logNavigation(const QString&);
    friend void logInfo(const QString&);
    friend void logSuccess(const QString&);
    // Stamps and queues text that has been sanitised already.
    void logSanitized(const QString& clean, LogLevel level);

    void openSessionFile();
    void removeOldLogs();
    void writeHeader();
    void writerLoop();
    void writeBatch(std::vector<std::string>& batch);
    void enqueue(std::string data);

    const Options options_;
    QString logsDirectory_;
    QString logFileName_;
    QString logFilePath_;
    int fd_ = -1;

    // Guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::vector<std::string> pending_;
    uint64_t submittedCount_ = 0;
    uint64_t writtenCount_ = 0;
    bool stopping_ = false;

    // Touched only by the writer thread.
    int64_t fileOffset_ = 0;
    bool fileSizeLimitReached_ = false;

    std::thread writer_;
};

// Console echo of a message, sanitised like the file line.
void consoleLog(const QString& message);
// Sends every Qt message (Qt's own and the platform layers') to stderr sanitised like the file line.
void installSanitizingMessageHandler();

// Log helpers: echo to the console, then write to the session log.
void logUserAction(const QString& text);
void logError(const QString& text);
void logWarning(const QString& text);
void logNavigation(const QString& text);
// Info and success lines with their console echo.
void logInfo(const QString& text);
void logSuccess(const QString& text);
