/*
 * Checks FileLogger against a temporary folder. Each logger writes a ten-line header and then one
 * stamped line per message in UTC; tests call flushToDisk before reading, because lines are
 * written later by a writer thread. The tests cover the file and folder permissions, the size cap
 * and the single warning it writes, and keeping only the newest twenty session files. They also
 * cover name collisions within one second, folders that cannot be created, ordering across
 * threads, lines still queued at exit, the feed to a store sink, and the logging helpers and Qt
 * message handler on the shared instance.
 */
#include "diagnostics/FileLogger.h"
#include "diagnostics/LogSanitizer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

namespace {

// Group 1 is the millisecond stamp, group 2 the level label, and group 3 the message text.
const QRegularExpression kLinePattern(
    QStringLiteral(R"(^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\] \[(INFO|OK|WARN|ERROR|ACTION|SEP)\] (.*)$)"));
// The header is the start banner, app, OS and UTC lines, four notice lines, a rule of 72 '=' and a
// blank line, checked one by one in WritesHeaderAndStampedLinesInUtc.
constexpr int kHeaderLines = 10;

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    QStringList lines = text.split(QLatin1Char('\n'));
    // A file ending in a newline splits into one extra empty piece: "a\nb\n" gives three parts,
    // and dropping the last leaves two lines. An unreadable file gives an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList bodyLines(const QString& path)
{
    return readLines(path).mid(kHeaderLines);
}

class FileLoggerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString logsDir() const { return dir.path() + QStringLiteral("/Vantle/Tavrix/Logs"); }
    // Each logger gets its own folder under the temporary directory, the default retention count
    // and, unless given, the default size cap.
    std::unique_ptr<FileLogger> makeLogger(int64_t cap = FileLogger::kSizeCapBytes)
    {
        return std::make_unique<FileLogger>(FileLogger::Options{logsDir(), cap, FileLogger::kKeepLogFiles});
    }

    // 25 earlier session files in `folder`, oldest first, so creation and modification times
    // agree; and three files retention must never touch.
    static void makeEarlierSessions(const QString& folder)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        // All times lie well in the past, so the new session file is always the newest. File i is
        // i seconds newer than base, so file 24 is the newest of the earlier ones.
        const std::time_t base = std::time(nullptr) - 100000;
        auto touch = [&](const QString& name, int age) {
            const QString path = folder + QLatin1Char('/') + name;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.size();
            file.close();
            // Sets both access and modification times to the same value.
            utimbuf times{base + age, base + age};
            ::utime(QFile::encodeName(path).constData(), &times);
        };
        for (int i = 0; i < 25; ++i)
            touch(earlierSession(i), i);
        // The non-session files get age 0, the oldest of all, so they would be the first to go if
        // retention counted them.
        for (const QString& other : otherFiles())
            touch(other, 0);
    }
    // Pads i to two digits, so 3 gives "old-03" and the names sort in age order.
    static QString earlierSession(int i) { return QStringLiteral("vantle-tavrix_old-%1.log").arg(i, 2, 10, QLatin1Char('0')); }
    // A non-log file, an upper-case extension and a hidden file; none of them matches the session
    // file pattern, and retention must leave all three alone.
    static QStringList otherFiles() { return {"notes.txt", "upper.LOG", ".hidden.log"}; }

    // Which earlier sessions are left, and that the other files all are.
    static void expectKept(const QString& folder, int oldestKept)
    {
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(QFileInfo::exists(folder + QLatin1Char('/') + earlierSession(i)), i >= oldestKept) << "file " << i;
        for (const QString& other : otherFiles())
            EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + other)) << other.toStdString();
    }
};

TEST_F(FileLoggerTest, WritesHeaderAndStampedLinesInUtc)
{
    const QByteArray oldTz = qgetenv("TZ");
    // A zone away from UTC makes local stamps differ from the expected ones; tzset makes the C
    // library pick up the change.
    qputenv("TZ", "Asia/Karachi");
    tzset();
    auto logger = makeLogger();
    // The window is widened by a second on each side, because the stamps carry milliseconds that
    // the bounds would otherwise cut off.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const std::pair<LogLevel, const char*> levels[] = {
        {LogLevel::Info, "INFO"}, {LogLevel::Success, "OK"}, {LogLevel::Warning, "WARN"},
        {LogLevel::Error, "ERROR"}, {LogLevel::Action, "ACTION"}, {LogLevel::Separator, "SEP"}};
    for (const auto& [level, label] : levels)
        logger->log(QStringLiteral("message %1").arg(QLatin1String(label)), level);
    logger->flushToDisk();
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    // TZ is restored before any assertion, so a failing ASSERT that returns early cannot leave the
    // zone changed for later tests.
    qputenv("TZ", oldTz);
    tzset();

    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^vantle-tavrix_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log$)"))
                    .match(logger->logFileName()).hasMatch());
    const QStringList lines = readLines(logger->logFilePath());
    ASSERT_EQ(lines.size(), kHeaderLines + 6);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^========== SESSION START \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ==========$)"))
                    .match(lines[0]).hasMatch());
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("App: Vantle Tavrix v")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("OS: ")));
    EXPECT_EQ(lines[3], QStringLiteral("All timestamps are UTC."));
    EXPECT_EQ(lines[4], QStringLiteral("NOTE: This log is sanitized for safe sharing."));
    EXPECT_EQ(lines[5], QStringLiteral("  - Tavrix codes are obfuscated (prefixed OBF:). The Vantle team can decode them."));
    EXPECT_EQ(lines[6], QStringLiteral("  - IP addresses are partially redacted."));
    EXPECT_EQ(lines[7], QStringLiteral("  - Credentials and tokens are redacted."));
    EXPECT_EQ(lines[8], QString(72, QLatin1Char('=')));
    EXPECT_EQ(lines[9], QString());

    for (int i = 0; i < 6; ++i) {
        const auto match = kLinePattern.match(lines[kHeaderLines + i]);
        ASSERT_TRUE(match.hasMatch()) << lines[kHeaderLines + i].toStdString();
        EXPECT_EQ(match.captured(2).toStdString(), levels[i].second);
        const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        // The stamp is parsed as local time and then relabelled as UTC without shifting it, so it
        // is compared at the wall-clock value it states.
        QDateTime utc = stamp;
        utc.setTimeZone(QTimeZone::utc());
        EXPECT_GE(utc, before);
        EXPECT_LE(utc, after);
    }
}

TEST_F(FileLoggerTest, WritesMessagesSanitisedAndAsTheyAre)
{
    auto logger = makeLogger();
    // An empty message still writes a stamped line ending in "[INFO] " with its trailing space.
    logger->log(QString(), LogLevel::Info);
    logger->log(QStringLiteral("first\nsecond"), LogLevel::Info);
    logger->log(QStringLiteral("GET /api/deviceTavrix/123456/valid"), LogLevel::Info);
    logger->flushToDisk();
    const QStringList lines = bodyLines(logger->logFilePath());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] [INFO] ")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] [INFO] first")));
    // A newline inside a message starts a second physical line with no stamp or level.
    EXPECT_EQ(lines[2], QStringLiteral("second"));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("/api/deviceTavrix/") + obfuscateCode(QStringLiteral("123456")) + QStringLiteral("/valid")));
}

TEST_F(FileLoggerTest, FolderAndFileAreReadableByTheUserOnly)
{
    auto logger = makeLogger();
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(logsDir()).constData(), &info), 0);
    // Only the permission bits are compared: the owner may read, write and enter the folder, and
    // no one else may do anything.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(logger->logFilePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileLoggerTest, SizeCapWritesOneWarningThenDropsEverything)
{
    // The header alone decides the offset of the first line; measure it with an uncapped logger.
    int64_t headerBytes = 0;
    int64_t lineBytes = 0;
    {
        auto probe = makeLogger();
        headerBytes = QFileInfo(probe->logFilePath()).size();
        probe->log(QStringLiteral("line 1"), LogLevel::Info);
        probe->flushToDisk();
        lineBytes = QFileInfo(probe->logFilePath()).size() - headerBytes;
    }
    struct Case { int64_t cap; int writtenLines; };
    // At cap - 1 the next line is still written; at the cap the warning replaces it.
    for (const Case c : {Case{headerBytes + lineBytes + 1, 2}, Case{headerBytes + lineBytes, 1}, Case{headerBytes, 0}}) {
        QTemporaryDir other;
        FileLogger logger(FileLogger::Options{other.path(), c.cap, 20});
        for (int i = 1; i <= 4; ++i)
            logger.log(QStringLiteral("line %1").arg(i), LogLevel::Info);
        logger.flushToDisk();
        const QStringList lines = bodyLines(logger.logFilePath());
        ASSERT_EQ(lines.size(), c.writtenLines + 1) << "cap " << c.cap;
        for (int i = 0; i < c.writtenLines; ++i)
            EXPECT_TRUE(lines[i].endsWith(QStringLiteral("line %1").arg(i + 1)));
        EXPECT_TRUE(QRegularExpression(QStringLiteral(
            R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[WARN\] Log file size limit reached \(0 MB\)\. Further entries will appear in the next session log\.$)"))
                        .match(lines.last()).hasMatch()) << lines.last().toStdString();
    }
}

TEST_F(FileLoggerTest, RetentionKeepsTheNewestTwentySessionFiles)
{
    ASSERT_NO_FATAL_FAILURE(makeEarlierSessions(logsDir()));
    auto logger = makeLogger();
    ASSERT_TRUE(logger->hasFile());
    // 25 earlier files plus the new one make 26; keeping 20 removes files 0 to 5, so file 6 is the
    // oldest left.
    expectKept(logsDir(), 6); // the new file is one of the twenty
    EXPECT_TRUE(QFileInfo::exists(logger->logFilePath()));
}

// A folder whose path leaves no room for the session file's name: the short names of the earlier
// files still fit, the new one cannot be created. Old logs go all the same.
TEST_F(FileLoggerTest, RetentionRunsWhenTheSessionFileCannotBeCreated)
{
    constexpr qsizetype kFolderLength = 4070; // + "/vantle-tavrix_<stamp>.log" is past PATH_MAX
    QString folder = dir.path();
    // Each added part is 200 characters, under the usual limit of 255 for one name, and parts are
    // added while more than 250 characters remain to fill.
    while (kFolderLength - folder.size() > 250)
        folder += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    // The last part fills the path to exactly kFolderLength. The short earlier names still fit
    // under the length limit, but the longer stamped session name does not.
    folder += QLatin1Char('/') + QString(kFolderLength - folder.size() - 1, QLatin1Char('e'));
    ASSERT_NO_FATAL_FAILURE(makeEarlierSessions(folder));

    testing::internal::CaptureStderr();
    FileLogger logger(FileLogger::Options{folder, FileLogger::kSizeCapBytes, FileLogger::kKeepLogFiles});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(logger.hasFile());
    EXPECT_NE(err.find("FileLogger: cannot create the log file"), std::string::npos) << err;
    // With no new file, the 20 newest of the 25 earlier ones stay, so files 0 to 4 are removed.
    expectKept(folder, 5);
}

TEST_F(FileLoggerTest, SameSecondStartGetsItsOwnFile)
{
    QDir().mkpath(logsDir());
    // Occupy this second's and the next second's names so the new logger must pick a suffix.
    QStringList taken;
    // Both this second's and the next second's names are taken in local time, so the logger still
    // collides if the clock ticks during setup and must add "-1".
    for (int offset = 0; offset < 2; ++offset) {
        const QString name = QStringLiteral("vantle-tavrix_")
            + QDateTime::currentDateTime().addSecs(offset).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QStringLiteral(".log");
        QFile file(logsDir() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier session\n");
        taken << file.fileName();
    }
    auto logger = makeLogger();
    EXPECT_TRUE(logger->logFileName().endsWith(QStringLiteral("-1.log"))) << logger->logFileName().toStdString();
    // The files that were there before must keep their contents unchanged.
    for (const QString& path : taken) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("earlier session\n"));
    }
    // A second logger started in the same moment must also pick a path of its own.
    auto second = makeLogger();
    EXPECT_NE(second->logFilePath(), logger->logFilePath());
}

TEST_F(FileLoggerTest, UnwritableFolderWarnsOnceAndGoesOn)
{
    testing::internal::CaptureStderr();
    // A folder under /proc cannot be created. Logging must still work without a file, and the
    // warning is written to stderr once.
    FileLogger logger(FileLogger::Options{QStringLiteral("/proc/tavrix-no-such/Logs"), FileLogger::kSizeCapBytes, 20});
    logger.log(QStringLiteral("still fine"), LogLevel::Info);
    logger.flushToDisk();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(logger.hasFile());
    EXPECT_NE(err.find("FileLogger: cannot create the log folder"), std::string::npos) << err;
}

TEST_F(FileLoggerTest, EightThreadsLoseNothingAndKeepTheirOrder)
{
    auto logger = makeLogger();
    constexpr int kThreads = 8;
    constexpr int kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                logger->log(QStringLiteral("thread %1 line %2").arg(t).arg(i), LogLevel::Info);
        });
    for (auto& thread : threads)
        thread.join();
    logger->flushToDisk();

    std::vector<int> next(kThreads, 0);
    // A single digit is enough for the thread number, since there are eight threads numbered 0 to
    // 7.
    const QRegularExpression body(QStringLiteral(R"(\] \[INFO\] thread (\d) line (\d+)$)"));
    for (const QString& line : bodyLines(logger->logFilePath())) {
        const auto match = body.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const int t = match.captured(1).toInt();
        // Each thread's lines must appear in the order it logged them, wherever they fall among
        // other threads' lines.
        EXPECT_EQ(match.captured(2).toInt(), next[t]);
        next[t] = match.captured(2).toInt() + 1;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLines);
}

TEST_F(FileLoggerTest, LinesQueuedAtQuitAreAllWritten)
{
    // The application quits by flushing the log and ending the process, or by the logger's own
    // destruction at exit; the process then ends at once, taking the writer thread with it.
    constexpr int kThreads = 4;
    constexpr int kLines = 5000;
    const struct {
        const char* name;
        bool flushOnly;
    } quits[] = {{"flush, then end", true}, {"destroyed at exit", false}};
    for (const auto& quit : quits) {
        // The folder is emptied on each pass, so exactly one .log file is left to read afterwards.
        QDir(logsDir()).removeRecursively();
        const auto logThenQuit = [&] {
            auto logger = makeLogger();
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    for (int i = 0; i < kLines; ++i)
                        logger->log(QStringLiteral("thread %1 line %2").arg(t).arg(i), LogLevel::Info);
                });
            for (auto& thread : threads)
                thread.join();
            if (quit.flushOnly)
                logger->flushToDisk();
            else
                logger.reset();
            // EXPECT_EXIT runs the lambda in a child process. _Exit ends it without running atexit
            // handlers, so every line must already be in the file when the flush or the reset
            // returns.
            std::_Exit(0);
        };
        EXPECT_EXIT(logThenQuit(), testing::ExitedWithCode(0), "") << quit.name;
        const QStringList files = QDir(logsDir()).entryList({QStringLiteral("*.log")}, QDir::Files);
        ASSERT_EQ(files.size(), 1) << quit.name;
        const QStringList lines = bodyLines(logsDir() + QLatin1Char('/') + files.first());
        // 4 threads times 5000 gives 20000 body lines.
        EXPECT_EQ(lines.size(), kThreads * kLines) << quit.name;
        // Each thread keeps its order, so the file ends with the final line of whichever thread
        // wrote last, numbered kLines - 1.
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral(" line %1").arg(kLines - 1))) << quit.name;
    }
}

TEST_F(FileLoggerTest, StoreReceivesLinesOnlyWhileFedInOrderOnTheMainThread)
{
    auto logger = makeLogger();
    std::vector<std::pair<QString, LogLevel>> received;
    bool offMainThread = false;
    FileLogger::setStoreSink([&](const QString& line, LogLevel level) {
        // Records whether the sink was ever called on a thread other than the application's.
        offMainThread |= QThread::currentThread() != qApp->thread();
        received.emplace_back(line, level);
    });
    // "before" and "after" are logged while the feed is off; the exact count of 50 below shows
    // that neither was delivered.
    logger->log(QStringLiteral("before"), LogLevel::Info);
    FileLogger::setStoreFeedEnabled(true);
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            logger->log(QStringLiteral("worker %1").arg(i), LogLevel::Warning);
    });
    worker.join();
    FileLogger::setStoreFeedEnabled(false);
    logger->log(QStringLiteral("after"), LogLevel::Info);
    // The worker's lines are handed to the sink only here, on the main thread. They still arrive
    // even though the feed is already off, because the feed was on when they were logged.
    QCoreApplication::processEvents();
    // The sink is cleared, so no later logging calls into the lambda after its captured locals go
    // out of scope.
    FileLogger::setStoreSink({});

    EXPECT_FALSE(offMainThread);
    ASSERT_EQ(received.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(received[i].first.endsWith(QStringLiteral("[WARN] worker %1").arg(i)));
        EXPECT_FALSE(received[i].first.endsWith(QLatin1Char('\n')));
        EXPECT_EQ(received[i].second, LogLevel::Warning);
    }
}

TEST(FileLoggerHelpersTest, HelpersWriteTheirLinesAndEchoTheCleanText)
{
    FileLogger& logger = FileLogger::shared();
    logger.flushToDisk();
    // The shared logger already holds lines from earlier use, so only the lines past this count
    // are compared.
    const int before = readLines(logger.logFilePath()).size();
    testing::internal::CaptureStderr();
    // logUserAction writes a separator, the action and a second separator. logError and logWarning
    // add their prefixes, and logNavigation writes an action line.
    logUserAction(QStringLiteral("Play"));
    logError(QStringLiteral("failed for deviceTavrix/123456"));
    logWarning(QStringLiteral("slow"));
    logNavigation(QStringLiteral("Home"));
    const std::string echoed = testing::internal::GetCapturedStderr();
    logger.flushToDisk();

    const QString separator(40, QChar(0x2501));
    const QStringList expected = {
        QStringLiteral("[SEP] ") + separator,
        QStringLiteral("[ACTION] [USER ACTION] ▶ Play"),
        QStringLiteral("[SEP] ") + separator,
        QStringLiteral("[ERROR] ERROR: failed for deviceTavrix/") + obfuscateCode(QStringLiteral("123456")),
        QStringLiteral("[WARN] WARNING: slow"),
        QStringLiteral("[ACTION] 🧭 Home"),
    };
    const QStringList lines = readLines(logger.logFilePath()).mid(before);
    ASSERT_EQ(lines.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral("] ") + expected[i])) << lines[i].toStdString();
    // The stderr echo of the error never carries the raw code, only the replaced form with a
    // lower-case "error:" prefix.
    EXPECT_EQ(echoed.find("123456"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("error: failed for deviceTavrix/OBF:"), std::string::npos) << echoed;
    // The shared logger writes under XDG_DATA_HOME, which the test environment must set.
    EXPECT_TRUE(logger.logFilePath().startsWith(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Vantle/Tavrix/Logs/")));
}

TEST(FileLoggerHelpersTest, QtMessagesReachStderrCleanedLikeTheLog)
{
    // The handler passes every Qt message through sanitize before writing it to stderr. Messages
    // from a named category are first prefixed with the category name.
    installSanitizingMessageHandler();
    const QLoggingCategory category("tavrix.test");
    const QString frame = QStringLiteral(R"(SocketIO: dropped a bad packet: 42["join","https://h.example/api/deviceTavrix/123456/details"])");
    const QString gstreamer = QStringLiteral("RTC: src: could not read wss://192.168.17.4/rtc/deviceTavrix/654321");
    testing::internal::CaptureStderr();
    qWarning().noquote() << gstreamer;
    qCWarning(category).noquote() << frame;
    const std::string echoed = testing::internal::GetCapturedStderr();
    // Putting back Qt's default handler keeps later tests from writing through this one.
    qInstallMessageHandler(nullptr);

    EXPECT_EQ(QString::fromStdString(echoed),
              sanitize(gstreamer) + QLatin1Char('\n') + sanitize(QStringLiteral("tavrix.test: ") + frame) + QLatin1Char('\n'));
    for (const char* secret : {"123456", "654321", "192.168.17.4"})
        EXPECT_EQ(echoed.find(secret), std::string::npos) << echoed;
}

} // namespace
