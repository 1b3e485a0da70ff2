/*
 * Tests DebugLogPanelView on its own, with a FileLogger writing into a temporary directory, a
 * LogStore fed from it and a revealer that only records its calls. The view is shown at 420x500,
 * so visibility and geometry checks hold. Lines appended to the store reach the text view and the
 * match count once pending events run. Covered are the match label and its wording, a filter that
 * stays in force while its bar is hidden, the clear button, the reveal button's paths, the
 * jump-to-latest button's place and visibility, and the close button's signal and tooltips.
 */
#include "diagnostics/DebugLogPanelView.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/FileRevealer.h"
#include "diagnostics/LogStore.h"
#include "diagnostics/LogTextView.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Keeps each (file, folder) pair it is given, so a test can check what reveal was asked to show.
class RecordingRevealer : public FileRevealer {
public:
    void reveal(const QString& filePath, const QString& folderPath) override { calls.emplace_back(filePath, folderPath); }
    std::vector<std::pair<QString, QString>> calls;
};

// Unlike the controller test's helper, this one runs no deferred deletes, since the view lives for
// the whole test.
void drainEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

class DebugLogPanelViewTest : public ::testing::Test {
protected:
    DebugLogPanelViewTest()
        : logger(FileLogger::Options{dir.path()})
        , store(logger)
        , revealer(std::make_shared<RecordingRevealer>())
        , view(store, revealer)
    {
        view.resize(420, 500);
        view.show();
    }

    // Members are built in this order, which the constructor's list depends on. The temporary
    // directory exists before the logger takes its path, and the logger exists before the store
    // built on it.
    QTemporaryDir dir;
    FileLogger logger;
    LogStore store;
    std::shared_ptr<RecordingRevealer> revealer;
    DebugLogPanelView view;
};

TEST_F(DebugLogPanelViewTest, MatchTextCountsLinesContainingTheFilter)
{
    // A count of one is singular; every other count, zero included, is plural.
    const std::pair<qsizetype, const char*> texts[] = {{0, "0 matches"}, {1, "1 match"}, {2, "2 matches"}, {12, "12 matches"}};
    for (const auto& [count, text] : texts)
        EXPECT_EQ(DebugLogPanelView::matchText(count), QString::fromLatin1(text));

    store.append(QStringLiteral("[t] [INFO] Stream up"), LogLevel::Info);
    store.append(QStringLiteral("[t] [ERROR] stream lost"), LogLevel::Error);
    store.append(QStringLiteral("[t] [INFO] other"), LogLevel::Info);
    drainEvents();
    EXPECT_FALSE(view.matchLabel()->isVisible()) << "hidden while the filter is empty";

    view.toggleFilter();
    struct Case {
        const char* filter;
        const char* text;
    };
    // Matching ignores case: "ERROR" finds the one error line, and "STREAM" finds "Stream up" and
    // "stream lost".
    const Case cases[] = {{"nothing like it", "0 matches"}, {"ERROR", "1 match"}, {"STREAM", "2 matches"}};
    for (const Case& c : cases) {
        QTest::keyClicks(view.filterField(), QString::fromLatin1(c.filter));
        EXPECT_TRUE(view.matchLabel()->isVisible()) << c.filter;
        EXPECT_EQ(view.matchLabel()->text(), QString::fromLatin1(c.text)) << c.filter;
        view.filterField()->clear();
    }
    EXPECT_FALSE(view.matchLabel()->isVisible());
    // An empty filter counts no matches, not every line.
    EXPECT_EQ(DebugLogPanelView::matchCount(store, QString()), 0);

    // New lines update the count.
    view.filterField()->setText(QStringLiteral("stream"));
    store.append(QStringLiteral("[t] [INFO] stream back"), LogLevel::Info);
    drainEvents();
    // "stream back" adds a third match to the two earlier lines while the filter stays "stream".
    EXPECT_EQ(view.matchLabel()->text(), QStringLiteral("3 matches"));
}

TEST_F(DebugLogPanelViewTest, HidingTheFilterBarKeepsTheFilter)
{
    store.append(QStringLiteral("keep me"), LogLevel::Info);
    store.append(QStringLiteral("drop me"), LogLevel::Info);
    view.toggleFilter();
    EXPECT_TRUE(view.isFilterVisible());
    view.filterField()->setText(QStringLiteral("keep"));
    view.toggleFilter();
    EXPECT_FALSE(view.isFilterVisible());
    drainEvents();
    // Only "keep me" remains after the bar is hidden, so the filter text still applies.
    EXPECT_EQ(view.textView()->toPlainText(), QStringLiteral("keep me"));

    // The filter shortcut toggles the bar too.
    view.activateWindow();
    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(view.isFilterVisible());
}

TEST_F(DebugLogPanelViewTest, ClearEmptiesTheTextAndLaterLinesAppear)
{
    store.append(QStringLiteral("before"), LogLevel::Info);
    drainEvents();
    EXPECT_EQ(view.textView()->toPlainText(), QStringLiteral("before"));
    view.clearButton()->click();
    drainEvents();
    // Clear empties the store itself, not just the text view.
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(view.textView()->toPlainText(), QString());
    store.append(QStringLiteral("after"), LogLevel::Info);
    drainEvents();
    EXPECT_EQ(view.textView()->toPlainText(), QStringLiteral("after"));
}

TEST_F(DebugLogPanelViewTest, RevealLogsHandsTheSessionFileToTheRevealer)
{
    view.revealButton()->click();
    ASSERT_EQ(revealer->calls.size(), 1u);
    EXPECT_EQ(revealer->calls[0].first, logger.logFilePath());
    EXPECT_EQ(revealer->calls[0].second, logger.logsDirectoryPath());
    // Both paths come from the logger, with the file lying under the temporary directory.
    EXPECT_TRUE(revealer->calls[0].first.startsWith(dir.path()));
}

TEST_F(DebugLogPanelViewTest, JumpToLatestShowsOnlyWhenScrolledUp)
{
    for (int i = 0; i < 300; ++i)
        store.append(QStringLiteral("line %1").arg(i), LogLevel::Info);
    drainEvents();
    // At the bottom after 300 lines the jump button stays hidden; scrolling to the top shows it.
    EXPECT_FALSE(view.jumpButton()->isVisible());

    QScrollBar* bar = view.textView()->verticalScrollBar();
    bar->setValue(0);
    drainEvents();
    ASSERT_TRUE(view.jumpButton()->isVisible());
    const QRect button = view.jumpButton()->geometry();
    const QWidget* area = view.jumpButton()->parentWidget();
    // The button's bottom edge is 8 pixels above the area's bottom, and its centre lies within 1
    // pixel of the area's centre.
    EXPECT_EQ(button.bottom() + 1, area->height() - 8) << "8 above the bottom edge";
    EXPECT_LE(std::abs(button.center().x() - area->width() / 2), 1) << "centred";

    view.jumpButton()->click();
    drainEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(view.jumpButton()->isVisible());
}

TEST_F(DebugLogPanelViewTest, CloseButtonAsksToHide)
{
    QSignalSpy close(&view, &DebugLogPanelView::closeRequested);
    view.closeButton()->click();
    EXPECT_EQ(close.size(), 1);
    // The close tooltip starts with "Hide debug window (", and the clear button's tooltip reads
    // "Clear log".
    EXPECT_TRUE(view.closeButton()->toolTip().startsWith(QStringLiteral("Hide debug window (")));
    EXPECT_EQ(view.clearButton()->toolTip(), QStringLiteral("Clear log"));
}

} // namespace
