/*
 * Writes sanitised, UTC-stamped log lines to one file per session. While the store feed is on, it
 * also hands each line to a sink on the main thread. The constructor creates a uniquely named
 * session file, prunes older .log files, writes a header and starts one writer thread. Callers on
 * any thread format a line in logSanitized and push it onto pending_ under mutex_. The writer
 * swaps out the whole queue, writes it outside the lock and counts it as written. flushToDisk
 * waits on those counts before fsync, and the destructor sets stopping_ so the writer drains the
 * queue before it is joined.
 */
#include "diagnostics/FileLogger.h"

#include "diagnostics/AppInfo.h"
#include "diagnostics/LogSanitizer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written by setStoreFeedEnabled from any thread and read by every log call.
std::atomic<bool> gStoreFeedEnabled{false};
// Read and written on the main thread only.
std::function<void(const QString&, LogLevel)>& storeSink()
{
    static std::function<void(const QString&, LogLevel)> sink;
    return sink;
}

void formatUtcStamp(std::chrono::system_clock::time_point now, char (&out)[48])
{
    const auto sinceEpoch = now.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    // Example: 1234.567 s since the epoch gives seconds 1234 and millis 567.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm tm{};
    // gmtime_r is the reentrant form, needed because log calls come from many threads.
    gmtime_r(&t, &tm);
    // The result has the form yyyy-mm-dd hh:mm:ss.mmm, 23 characters, which fits the 48-byte
    // buffer.
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
}

QString localFileStamp()
{
    // File names use local time, while line stamps use UTC.
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d_%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return QString::fromLatin1(out);
}

bool writeAll(int fd, const char* data, size_t size)
{
    // write may take only part of the data, so the loop advances past what was written. EINTR
    // retries; any other error returns false with part of the data written.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

FileLogger& FileLogger::shared()
{
    // Built on first call and destroyed at exit, where the destructor drains the queue and joins
    // the writer.
    static FileLogger logger(Options{defaultLogsDirectory()});
    return logger;
}

QString FileLogger::defaultLogsDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The result is empty when Qt finds no writable location; openSessionFile then creates no
    // file.
    return base.isEmpty() ? QString() : base + QStringLiteral("/Logs");
}

FileLogger::FileLogger(Options options)
    : options_(std::move(options))
    , logsDirectory_(options_.logsDirectory)
{
    // The file is opened first so removeOldLogs can leave it out and count it among those kept.
    // The header is written only when a file exists.
    openSessionFile();
    // Also without a new file: a full disk is when old logs must go.
    removeOldLogs();
    if (fd_ >= 0)
        writeHeader();
    // The thread starts last, after writeHeader has set fileOffset_, which the writer reads.
    writer_ = std::thread([this] { writerLoop(); });
}

FileLogger::~FileLogger()
{
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under the mutex so the writer's wait predicate cannot miss it.
        stopping_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable())
        writer_.join();
    // The file is closed only after the join, when no write can still be running.
    if (fd_ >= 0)
        ::close(fd_);
}

void FileLogger::openSessionFile()
{
    // logFileName_ is set even when there is no folder, so the name is always known.
    const QString base = QStringLiteral("vantle-tavrix_") + localFileStamp();
    logFileName_ = base + QStringLiteral(".log");
    if (logsDirectory_.isEmpty()) {
        std::fprintf(stderr, "FileLogger: no application data folder; this session has no log file\n");
        return;
    }
    logFilePath_ = logsDirectory_ + QLatin1Char('/') + logFileName_;
    if (!QDir().mkpath(logsDirectory_)) {
        std::fprintf(stderr, "FileLogger: cannot create the log folder %s; this session has no log file\n",
                     qPrintable(logsDirectory_));
        return;
    }
    ::chmod(QFile::encodeName(logsDirectory_).constData(), 0700);

    // Two runs started in the same second get "-1", "-2", ... instead of sharing one file.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString name = attempt == 0 ? logFileName_ : base + QStringLiteral("-%1.log").arg(attempt);
        const QString path = logsDirectory_ + QLatin1Char('/') + name;
        // O_EXCL makes open fail with EEXIST when the name is taken, instead of reusing the file.
        // The file is created owner-only and opened in append mode.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_APPEND, 0600);
        if (fd >= 0) {
            fd_ = fd;
            logFileName_ = name;
            logFilePath_ = path;
            return;
        }
        // Any error other than a taken name ends the search; e.g. EEXIST on attempt 0 moves on to
        // the "-1" name.
        if (errno != EEXIST)
            break;
    }
    std::fprintf(stderr, "FileLogger: cannot create the log file in %s (%s); this session has no log file\n",
                 qPrintable(logsDirectory_), std::strerror(errno));
}

void FileLogger::removeOldLogs()
{
    if (logsDirectory_.isEmpty())
        return; // QDir would take the working directory
    QDir dir(logsDirectory_);
    if (!dir.exists())
        return;
    // Hidden files are left out by the filter; only files whose extension is exactly "log" count.
    QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    // The current session's file is never sorted or removed.
    const QString current = QFileInfo(logFilePath_).fileName();
    QFileInfoList logs;
    for (const QFileInfo& info : entries) {
        if (info.suffix() == QLatin1String("log") && info.fileName() != current)
            logs.push_back(info);
    }
    // Newest first by creation time; where the file system gives none, by modification time.
    // Some file systems report no birth time, or the epoch itself.
    auto createdAt = [](const QFileInfo& info) {
        const QDateTime birth = info.birthTime();
        // A birth time at or before the epoch is treated as missing.
        return birth.isValid() && birth.toMSecsSinceEpoch() > 0 ? birth : info.lastModified();
    };
    std::stable_sort(logs.begin(), logs.end(), [&](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ca = createdAt(a);
        const QDateTime cb = createdAt(b);
        // Equal creation times fall back to modification time, newest first.
        return ca != cb ? ca > cb : a.lastModified() > b.lastModified();
    });
    // When there is a new file, it is one of those kept.
    const qsizetype keepOthers = std::max(0, options_.keepLogFiles - (fd_ >= 0 ? 1 : 0));
    for (qsizetype i = keepOthers; i < logs.size(); ++i)
        QFile::remove(logs[i].absoluteFilePath());
}

void FileLogger::writeHeader()
{
    const QString stamp = utcStampNow();
    QString header;
    header += QStringLiteral("========== SESSION START ") + stamp + QStringLiteral(" ==========\n");
    header += QStringLiteral("App: Vantle Tavrix v") + appVersion() + QStringLiteral(" (") + appBuild() + QStringLiteral(")\n");
    header += QStringLiteral("OS: ") + operatingSystemDescription() + QLatin1Char('\n');
    header += QStringLiteral("All timestamps are UTC.\n");
    header += QStringLiteral("NOTE: This log is sanitized for safe sharing.\n");
    header += QStringLiteral("  - Tavrix codes are obfuscated (prefixed OBF:). The Vantle team can decode them.\n");
    header += QStringLiteral("  - IP addresses are partially redacted.\n");
    header += QStringLiteral("  - Credentials and tokens are redacted.\n");
    header += QString(72, QLatin1Char('=')) + QLatin1Char('\n');
    header += QLatin1Char('\n');
    const QByteArray bytes = header.toUtf8();
    // fileOffset_ includes the header bytes, so they count toward the size cap. On a failed write
    // it is left unchanged.
    if (writeAll(fd_, bytes.constData(), static_cast<size_t>(bytes.size())))
        fileOffset_ = bytes.size();
}

QString FileLogger::utcStampNow()
{
    char stamp[48];
    formatUtcStamp(std::chrono::system_clock::now(), stamp);
    return QString::fromLatin1(stamp);
}

void FileLogger::log(const QString& message, LogLevel level)
{
    logSanitized(sanitize(message), level);
}

void FileLogger::logSanitized(const QString& clean, LogLevel level)
{
    char stamp[48];
    formatUtcStamp(std::chrono::system_clock::now(), stamp);
    const std::string_view label = logLevelLabel(level);

    std::string data;
    const QByteArray text = clean.toUtf8();
    // The extra 40 bytes cover the bracketed stamp and level label.
    data.reserve(static_cast<size_t>(text.size()) + 40);
    data += '[';
    data += stamp;
    data += "] [";
    data += label;
    data += "] ";
    data.append(text.constData(), static_cast<size_t>(text.size()));

    // The feed is checked when the line is logged. The line is posted to the application object so
    // the sink runs on the main thread; without an application object the line goes to the file
    // only.
    if (gStoreFeedEnabled.load(std::memory_order_acquire)) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QString line = QString::fromUtf8(data.data(), static_cast<qsizetype>(data.size()));
            // The sink is looked up when the queued call runs, so changing it affects calls
            // already posted.
            QMetaObject::invokeMethod(app, [line = std::move(line), level] {
                if (auto& sink = storeSink())
                    sink(line, level);
            }, Qt::QueuedConnection);
        }
    }
    // Only the file copy gets the newline; the line sent to the store has none.
    data += '\n';
    enqueue(std::move(data));
}

void FileLogger::enqueue(std::string data)
{
    bool wasEmpty = false;
    {
        std::lock_guard lock(mutex_);
        wasEmpty = pending_.empty();
        pending_.push_back(std::move(data));
        ++submittedCount_;
    }
    // The writer sleeps only on an empty queue, so only the first line of a burst needs to wake it.
    if (wasEmpty)
        wake_.notify_one();
}

void FileLogger::logSessionInfo()
{
    log(QStringLiteral("Session started — Vantle Tavrix v") + appVersion() + QStringLiteral(" (") + appBuild()
            + QStringLiteral("), ") + operatingSystemDescription(),
        LogLevel::Info);
    log(QStringLiteral("All timestamps are UTC"), LogLevel::Info);
}

void FileLogger::flushToDisk()
{
    std::unique_lock lock(mutex_);
    // Only lines submitted before this call are waited for; lines added later do not prolong the
    // wait.
    const uint64_t target = submittedCount_;
    written_.wait(lock, [&] { return writtenCount_ >= target; });
    lock.unlock();
    // fsync runs after the lock is released, so logging from other threads is not blocked
    // meanwhile.
    if (fd_ >= 0)
        ::fsync(fd_);
}

void FileLogger::writerLoop()
{
    std::vector<std::string> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (pending_.empty() && stopping_)
                return;
            // The swap hands the whole queue to the writer and leaves pending_ with the cleared
            // batch vector, so its capacity is reused.
            batch.swap(pending_);
        }
        writeBatch(batch);
        {
            std::lock_guard lock(mutex_);
            // Lines are counted even when writeBatch drops them (no file, or cap reached), so
            // flushToDisk still returns.
            writtenCount_ += batch.size();
        }
        written_.notify_all();
        batch.clear();
    }
}

void FileLogger::writeBatch(std::vector<std::string>& batch)
{
    if (fd_ < 0 || fileSizeLimitReached_)
        return;
    std::string out;
    for (std::string& line : batch) {
        // The offset before each line decides: the last line below the cap may end above it.
        if (fileOffset_ < options_.sizeCapBytes) {
            out += line;
            fileOffset_ += static_cast<int64_t>(line.size());
            continue;
        }
        fileSizeLimitReached_ = true;
        // Integer division: a cap under 1 MB is reported as 0 MB.
        const long long megabytes = options_.sizeCapBytes / (1024 * 1024);
        out += "[" + utcStampNow().toStdString() + "] [WARN] Log file size limit reached (" + std::to_string(megabytes)
            + " MB). Further entries will appear in the next session log.\n";
        // From here fileSizeLimitReached_ makes every later batch return at once.
        break;
    }
    if (!out.empty())
        writeAll(fd_, out.data(), out.size());
}

void FileLogger::setStoreFeedEnabled(bool enabled)
{
    // The release store pairs with the acquire loads in logSanitized and isStoreFeedEnabled.
    gStoreFeedEnabled.store(enabled, std::memory_order_release);
}

bool FileLogger::isStoreFeedEnabled()
{
    return gStoreFeedEnabled.load(std::memory_order_acquire);
}

void FileLogger::setStoreSink(std::function<void(const QString&, LogLevel)> sink)
{
    storeSink() = std::move(sink);
}

namespace {

void echo(const QString& clean)
{
    const QByteArray text = clean.toUtf8();
    // Console lines carry no timestamp or level label.
    std::fprintf(stderr, "%s\n", text.constData());
}

} // namespace

void consoleLog(const QString& message)
{
    echo(sanitize(message));
}

void installSanitizingMessageHandler()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        // Qt messages are formatted by qFormatLogMessage and then sanitised. They reach stderr
        // only, not the session file.
        echo(sanitize(qFormatLogMessage(type, context, message)));
    });
}

// Each helper sanitises once: the console echo and the file line carry the same clean text.
void logUserAction(const QString& text)
{
    const QString clean = sanitize(text);
    echo(clean);
    // Forty U+2501 heavy horizontal box-drawing characters. The text is fixed, so it goes straight
    // to logSanitized.
    static const QString separator(40, QChar(0x2501));
    FileLogger& logger = FileLogger::shared();
    // The three lines are enqueued separately, so lines from other threads can fall between them.
    logger.logSanitized(separator, LogLevel::Separator);
    logger.logSanitized(QStringLiteral("[USER ACTION] ▶ ") + clean, LogLevel::Action);
    logger.logSanitized(separator, LogLevel::Separator);
}

void logError(const QString& text)
{
    const QString clean = sanitize(text);
    echo(QStringLiteral("error: ") + clean);
    FileLogger::shared().logSanitized(QStringLiteral("ERROR: ") + clean, LogLevel::Error);
}

void logWarning(const QString& text)
{
    const QString clean = sanitize(text);
    echo(QStringLiteral("warning: ") + clean);
    FileLogger::shared().logSanitized(QStringLiteral("WARNING: ") + clean, LogLevel::Warning);
}

void logNavigation(const QString& text)
{
    const QString clean = sanitize(text);
    echo(clean);
    // Navigation shares the Action level with user actions and is marked only by its prefix.
    FileLogger::shared().logSanitized(QStringLiteral("🧭 ") + clean, LogLevel::Action);
}

void logInfo(const QString& text)
{
    const QString clean = sanitize(text);
    echo(clean);
    // logInfo and logSuccess differ only in the level they pass.
    FileLogger::shared().logSanitized(clean, LogLevel::Info);
}

void logSuccess(const QString& text)
{
    const QString clean = sanitize(text);
    echo(clean);
    FileLogger::shared().logSanitized(clean, LogLevel::Success);
}
