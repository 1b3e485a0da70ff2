#include "diagnostics/FileLogger.h"
#include "diagnostics/LogStore.h"
#include "diagnostics/LogTextView.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Range = std::pair<int, int>; // start, length

// The highlighted ranges of one block.
std::vector<Range> highlights(const QTextBlock& block)
{
    std::vector<Range> ranges;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.charFormat().background().style() != Qt::NoBrush) {
            EXPECT_EQ(fragment.charFormat().foreground().color(), LogTextView::highlightForeground());
            EXPECT_EQ(fragment.charFormat().background().color(), LogTextView::highlightBackground());
            ranges.emplace_back(fragment.position() - block.position(), fragment.length());
        }
    }
    return ranges;
}

QColor lineColor(const QTextBlock& block)
{
    return block.begin().fragment().charFormat().foreground().color();
}

QStringList shownLines(const LogTextView& view)
{
    QStringList lines;
    if (view.document()->isEmpty())
        return lines;
    for (QTextBlock block = view.document()->firstBlock(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

void drainEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

class LogTextViewTest : public ::testing::Test {
protected:
    LogTextViewTest()
        : logger(FileLogger::Options{dir.path()})
        , store(logger)
        , view(store)
    {
        view.resize(400, 200);
        view.show();
    }

    void add(const QString& line, LogLevel level = LogLevel::Info) { store.append(line, level); }

    QTemporaryDir dir;
    FileLogger logger;
    LogStore store;
    LogTextView view;
};

TEST_F(LogTextViewTest, NewEntriesAreAppendedAsColouredLinesInOneEdit)
{
    add(QStringLiteral("first"));
    view.refresh();
    QSignalSpy edits(view.document(), &QTextDocument::contentsChange);
    const int endBefore = view.document()->characterCount() - 1;

    const std::pair<LogLevel, QColor> levels[] = {
        {LogLevel::Info, QColor::fromRgbF(1, 1, 1, 0.85f)},
        {LogLevel::Success, QColor(48, 209, 88, qRound(0.9 * 255))},
        {LogLevel::Warning, QColor(255, 214, 10, qRound(0.9 * 255))},
        {LogLevel::Error, QColor(255, 69, 58, qRound(0.9 * 255))},
        {LogLevel::Action, QColor(100, 210, 255)},
        {LogLevel::Separator, QColor(100, 210, 255, qRound(0.4 * 255))},
    };
    for (int i = 0; i < 10; ++i)
        add(QStringLiteral("line %1").arg(i), levels[i % 6].first);
    view.refresh();

    ASSERT_EQ(edits.size(), 1) << "one append, no rebuild";
    EXPECT_EQ(edits.first().at(0).toInt(), endBefore);
    EXPECT_EQ(edits.first().at(1).toInt(), 0) << "nothing removed";
    ASSERT_EQ(view.document()->blockCount(), 11);
    QTextBlock block = view.document()->firstBlock().next();
    for (int i = 0; i < 10; ++i, block = block.next()) {
        EXPECT_EQ(block.text(), QStringLiteral("line %1").arg(i));
        const QColor expected = levels[i % 6].second;
        EXPECT_EQ(lineColor(block).rgba(), expected.rgba()) << i;
        EXPECT_TRUE(highlights(block).empty());
    }
    EXPECT_EQ(LogTextView::colorFor(LogLevel::Action).alpha(), 255);
}

TEST_F(LogTextViewTest, FilterRebuildsWithEveryOccurrenceHighlighted)
{
    struct Case {
        QString line;
        bool shown;
        std::vector<Range> ranges;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Stream started"), true, {{0, 6}}},
        {QStringLiteral("stream STREAM sTrEaM"), true, {{0, 6}, {7, 6}, {14, 6}}},
        {QStringLiteral("unrelated line"), false, {}},
        {QStringLiteral("İİ then stream"), true, {{8, 6}}}, // lower-casing changes the length before the match
        {QStringLiteral("streamstream"), true, {{0, 12}}}, // adjacent occurrences form one run
    };
    for (const Case& c : cases)
        add(c.line, LogLevel::Warning);
    view.refresh();

    view.setFilterText(QStringLiteral("STREAM"));
    QStringList expectedLines;
    for (const Case& c : cases) {
        if (c.shown)
            expectedLines << c.line;
    }
    ASSERT_EQ(shownLines(view), expectedLines);
    QTextBlock block = view.document()->firstBlock();
    for (const Case& c : cases) {
        if (!c.shown)
            continue;
        EXPECT_EQ(highlights(block), c.ranges) << c.line.toStdString();
        block = block.next();
    }

    // Matching lines that arrive later are highlighted too; others stay out.
    add(QStringLiteral("new stream"), LogLevel::Error);
    add(QStringLiteral("new other"), LogLevel::Error);
    view.refresh();
    EXPECT_EQ(shownLines(view).last(), QStringLiteral("new stream"));
    EXPECT_EQ(highlights(view.document()->lastBlock()), (std::vector<Range>{{4, 6}}));

    view.setFilterText(QString());
    EXPECT_EQ(shownLines(view).size(), 7);
    for (QTextBlock b = view.document()->firstBlock(); b.isValid(); b = b.next())
        EXPECT_TRUE(highlights(b).empty());
}

TEST_F(LogTextViewTest, FollowsTheStoreAtItsCapAndAfterClearing)
{
    for (size_t i = 0; i < LogStore::kMaxEntries; ++i)
        add(QStringLiteral("line %1").arg(i));
    view.refresh();
    ASSERT_EQ(view.document()->blockCount(), 5000);

    add(QStringLiteral("newest a"));
    add(QStringLiteral("newest b"));
    view.refresh();
    QStringList lines = shownLines(view);
    EXPECT_EQ(lines.size(), 5000);
    EXPECT_EQ(lines.first(), QStringLiteral("line 2"));
    EXPECT_EQ(lines.last(), QStringLiteral("newest b"));

    // With a filter, lines that left the store leave the text too.
    view.setFilterText(QStringLiteral("line 2"));
    const int filtered = view.document()->blockCount();
    EXPECT_EQ(shownLines(view).first(), QStringLiteral("line 2"));
    add(QStringLiteral("line 2 again"));
    view.refresh();
    lines = shownLines(view);
    EXPECT_EQ(lines.first(), QStringLiteral("line 20")) << "line 2 itself has left the store";
    EXPECT_EQ(lines.last(), QStringLiteral("line 2 again"));
    EXPECT_EQ(lines.size(), filtered);

    view.setFilterText(QString());
    store.clear();
    view.refresh();
    EXPECT_TRUE(shownLines(view).isEmpty());
    add(QStringLiteral("after clearing"), LogLevel::Success);
    view.refresh();
    EXPECT_EQ(shownLines(view), QStringList{QStringLiteral("after clearing")});
}

TEST_F(LogTextViewTest, LinesWithBreaksStayOneLine)
{
    add(QStringLiteral("first\nsecond"));
    add(QStringLiteral("third"));
    view.refresh();
    EXPECT_EQ(view.document()->blockCount(), 2);
    store.clear();
    add(QStringLiteral("fourth"));
    view.refresh();
    EXPECT_EQ(shownLines(view), QStringList{QStringLiteral("fourth")});
}

// Every character at which the text would start a new block stays inside its entry's line, so
// dropping the oldest entries at the cap removes exactly their lines.
TEST_F(LogTextViewTest, EntriesWithAnyLineBreakStayOneLinePastTheCap)
{
    const QChar lineSeparator(QChar::LineSeparator);
    const QChar replacement(QChar::ReplacementCharacter);
    struct Kind {
        QString text;
        QString shown;
    };
    const std::vector<Kind> kinds = {
        {QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"), QStringLiteral("HTTP/1.1 200 OK") + lineSeparator + QStringLiteral("Content-Length: 0") + lineSeparator},
        {QStringLiteral("carriage\rreturn\r\r"), QStringLiteral("carriage") + lineSeparator + QStringLiteral("return") + lineSeparator + lineSeparator},
        {QStringLiteral("line\nfeed"), QStringLiteral("line") + lineSeparator + QStringLiteral("feed")},
        {QStringLiteral("paragraph") + QChar(QChar::ParagraphSeparator) + QStringLiteral("separator"), QStringLiteral("paragraph") + lineSeparator + QStringLiteral("separator")},
        {QChar(0xfdd0) + QStringLiteral("frame") + QChar(0xfdd1), replacement + QStringLiteral("frame") + replacement},
        {QStringLiteral("plain"), QStringLiteral("plain")},
    };
    int next = 0;
    auto addBatch = [&](int count) {
        for (int i = 0; i < count; ++i, ++next)
            add(QString::number(next) + QLatin1Char(' ') + kinds[static_cast<size_t>(next) % kinds.size()].text);
        view.refresh();
    };
    auto expectNewestEntries = [&] {
        QStringList expected;
        for (const LogStore::Entry& entry : store.entries()) {
            const int number = entry.line.section(QLatin1Char(' '), 0, 0).toInt();
            expected << QString::number(number) + QLatin1Char(' ') + kinds[static_cast<size_t>(number) % kinds.size()].shown;
        }
        ASSERT_EQ(view.document()->blockCount(), static_cast<int>(store.size()));
        EXPECT_EQ(shownLines(view), expected);
    };

    addBatch(static_cast<int>(LogStore::kMaxEntries) - 3);
    expectNewestEntries();
    for (int batch : {1, 5, 700, 1}) {
        addBatch(batch);
        expectNewestEntries();
    }
    EXPECT_TRUE(shownLines(view).first().startsWith(QStringLiteral("704 "))) << shownLines(view).first().toStdString();
}

TEST_F(LogTextViewTest, FollowsTheEndUntilScrolledUpAndJumpsBack)
{
    QSignalSpy bottom(&view, &LogTextView::atBottomChanged);
    QScrollBar* bar = view.verticalScrollBar();
    for (int i = 0; i < 200; ++i)
        add(QStringLiteral("line %1").arg(i));
    view.refresh();
    drainEvents();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(view.isAtBottom());
    EXPECT_TRUE(bottom.isEmpty()) << "still at the bottom: nothing to tell";

    bar->setValue(bar->maximum() - 1); // one line up is more than the tolerance
    drainEvents();
    EXPECT_FALSE(view.isAtBottom());
    EXPECT_FALSE(view.isFollowing());
    ASSERT_EQ(bottom.size(), 1);
    EXPECT_FALSE(bottom.last().first().toBool());

    bar->setValue(10);
    drainEvents();
    add(QStringLiteral("arrives while scrolled up"));
    view.refresh();
    drainEvents();
    EXPECT_EQ(bar->value(), 10) << "the position stays";
    EXPECT_FALSE(view.isAtBottom());

    view.jumpToBottom();
    drainEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(view.isAtBottom());
    EXPECT_TRUE(view.isFollowing());
    EXPECT_TRUE(bottom.last().first().toBool());

    add(QStringLiteral("followed again"));
    view.refresh();
    drainEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

} // namespace
