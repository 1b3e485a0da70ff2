#include "diagnostics/FileLogger.h"
#include "diagnostics/LogStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class LogStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logger = std::make_unique<FileLogger>(FileLogger::Options{dir.path(), FileLogger::kSizeCapBytes, 20});
        store = std::make_unique<LogStore>(*logger);
    }

    // Raw text added to the session file behind the logger's back.
    void appendRaw(const QByteArray& text)
    {
        logger->flushToDisk();
        QFile file(logger->logFilePath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(text);
    }

    QTemporaryDir dir;
    std::unique_ptr<FileLogger> logger;
    std::unique_ptr<LogStore> store;
};

TEST_F(LogStoreTest, AppendKeepsTheNewest5000InOrder)
{
    int changes = 0;
    QObject::connect(store.get(), &LogStore::entriesChanged, [&] { ++changes; });
    for (int i = 0; i < 5001; ++i)
        store->append(QStringLiteral("line %1").arg(i), i % 2 ? LogLevel::Warning : LogLevel::Info);
    ASSERT_EQ(store->size(), LogStore::kMaxEntries);
    EXPECT_EQ(store->entries().front().line, QStringLiteral("line 1"));
    EXPECT_EQ(store->entries().front().level, LogLevel::Warning);
    EXPECT_EQ(store->entries().back().line, QStringLiteral("line 5000"));
    EXPECT_EQ(changes, 5001);
    for (size_t i = 1; i < store->size(); ++i)
        ASSERT_GT(store->entries()[i].id, store->entries()[i - 1].id);
}

TEST_F(LogStoreTest, ReadBackTakesLogLinesWithTheirLevels)
{
    logger->log(QStringLiteral("first\ncontinued"), LogLevel::Info);
    logger->log(QStringLiteral("done"), LogLevel::Success);
    appendRaw("[2024-01-01 00:00:00.000] [WARN] Log file size limit reached (50 MB). Further entries will appear "
              "in the next session log.\n"
              "[t] [ERROR] failed\n"
              "[t] [ACTION] pressed\n"
              "[t] [SEP] ━━━\n"
              "[t] [INFO] plain\n"
              "[t] [DEBUG] unknown label\n"
              "[t] [warn] lower case\n"
              "[no second label\n"
              "   [t] [WARN] padded   \r\n"
              "\n"
              "not a log line\n");
    store->append(QStringLiteral("kept before"), LogLevel::Action);
    store->loadFromLogFile();

    struct Expected {
        QString lineEnd;
        LogLevel level;
    };
    const Expected expected[] = {
        {QStringLiteral("kept before"), LogLevel::Action},
        {QStringLiteral("] [INFO] first"), LogLevel::Info},
        {QStringLiteral("] [OK] done"), LogLevel::Success},
        {QStringLiteral("Further entries will appear in the next session log."), LogLevel::Warning},
        {QStringLiteral("[t] [ERROR] failed"), LogLevel::Error},
        {QStringLiteral("[t] [ACTION] pressed"), LogLevel::Action},
        {QStringLiteral("[t] [SEP] ━━━"), LogLevel::Separator},
        {QStringLiteral("[t] [INFO] plain"), LogLevel::Info},
        {QStringLiteral("[t] [DEBUG] unknown label"), LogLevel::Info},
        {QStringLiteral("[t] [warn] lower case"), LogLevel::Info},
        {QStringLiteral("[no second label"), LogLevel::Info},
        {QStringLiteral("[t] [WARN] padded"), LogLevel::Warning},
    };
    ASSERT_EQ(store->size(), std::size(expected)) << "header and continuation lines are skipped";
    for (size_t i = 0; i < std::size(expected); ++i) {
        const LogStore::Entry& entry = store->entries()[i];
        EXPECT_TRUE(entry.line.endsWith(expected[i].lineEnd)) << entry.line.toStdString();
        EXPECT_EQ(entry.level, expected[i].level) << entry.line.toStdString();
    }
    EXPECT_EQ(store->entries().back().line, QStringLiteral("[t] [WARN] padded")) << "trimmed";
}

TEST_F(LogStoreTest, ReadBackOfALongFileKeepsTheLast5000)
{
    store->append(QStringLiteral("older"), LogLevel::Info);
    for (int i = 0; i < 6000; ++i)
        logger->log(QStringLiteral("line %1").arg(i), LogLevel::Info);
    store->loadFromLogFile();
    ASSERT_EQ(store->size(), LogStore::kMaxEntries);
    EXPECT_TRUE(store->entries().front().line.endsWith(QStringLiteral("] [INFO] line 1000")));
    EXPECT_TRUE(store->entries().back().line.endsWith(QStringLiteral("] [INFO] line 5999")));
    // The file is longer than one read; no line is cut where the reads meet.
    for (size_t i = 0; i < store->size(); ++i) {
        ASSERT_TRUE(store->entries()[i].line.endsWith(QStringLiteral("] [INFO] line %1").arg(1000 + i)))
            << store->entries()[i].line.toStdString();
    }
}

TEST_F(LogStoreTest, ReadBackKeepsLinesLongerThanOneRead)
{
    const QString longText(700 * 1024, QLatin1Char('x'));
    logger->log(QStringLiteral("short before"), LogLevel::Info);
    logger->log(longText, LogLevel::Error);
    logger->log(QStringLiteral("short after"), LogLevel::Info);
    store->loadFromLogFile();
    ASSERT_EQ(store->size(), 3u);
    EXPECT_TRUE(store->entries()[0].line.endsWith(QStringLiteral("short before")));
    EXPECT_TRUE(store->entries()[1].line.endsWith(QStringLiteral("] [ERROR] ") + longText));
    EXPECT_EQ(store->entries()[1].level, LogLevel::Error);
    EXPECT_TRUE(store->entries()[2].line.endsWith(QStringLiteral("short after")));
}

TEST_F(LogStoreTest, ReadBackWithoutAFileAddsNothing)
{
    FileLogger noFile(FileLogger::Options{QString()});
    LogStore empty(noFile);
    empty.loadFromLogFile();
    EXPECT_EQ(empty.size(), 0u);

    QFile::remove(logger->logFilePath());
    store->loadFromLogFile();
    EXPECT_EQ(store->size(), 0u);
}

TEST_F(LogStoreTest, ClearEmptiesAndNewIdsKeepIncreasing)
{
    store->append(QStringLiteral("a"), LogLevel::Info);
    const uint64_t before = store->entries().back().id;
    store->clear();
    EXPECT_EQ(store->size(), 0u);
    store->append(QStringLiteral("b"), LogLevel::Info);
    EXPECT_GT(store->entries().back().id, before);
}

} // namespace
