/*
 * Drives AppMenus on a shown MainWindow with key presses and action triggers. It checks the menu
 * layout, the Ctrl+D debug-window toggle and its title, and Ctrl+L revealing the session log
 * through a RecordingRevealer. It also checks what the update check writes to the log file before
 * its callback runs. Tracked events and update checks are captured through the Actions callbacks.
 * A last test saves grabs of the window and each menu as PNG files in the working directory.
 */
#include "app/AppMenus.h"

#include "AppTestSupport.h"
#include "app/DarkAppearance.h"
#include "app/MainWindow.h"
#include "diagnostics/TrackEvents.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace {

struct Tracked {
    TrackEvents::Kind kind;
    QVariantMap properties;
};

// Flushes the shared logger first so that buffered lines are on disk, then returns the non-empty
// lines from fromLine onward; an unreadable file gives an empty list.
QStringList logTail(qsizetype fromLine)
{
    FileLogger::shared().flushToDisk();
    QFile file(FileLogger::shared().logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.mid(fromLine);
}

qsizetype logLineCount() { return logTail(0).size(); }

// Separators appear as "---" so that a whole menu can be compared with one string list.
QStringList itemTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts;
}

class AppMenusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        revealer = std::make_shared<RecordingRevealer>();
        AppMenus::Actions actions;
        actions.track = [this](const TrackEvents& event) { tracked.push_back({event.kind(), event.properties()}); };
        // Reading the log tail inside the callback shows what had been written before the update
        // check itself ran; linesBefore must be set before triggering.
        actions.checkForUpdates = [this] {
            ++updateChecks;
            linesAtUpdateCheck = logTail(linesBefore);
        };
        debug.panel->setMainWindow(&window);
        // The menus are built on the window's own menu bar after the debug window has been given
        // its main window.
        menus = std::make_unique<AppMenus>(*window.menuBar(), *debug.debugMode, *debug.panel, revealer, actions);
        // A plain page: the home screen's What's New sheet would take the keys.
        window.setContentView(new QWidget);
        window.resize(1280, 720);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
    }
    void TearDown() override { debug.panel->hide(); }

    DebugWindowFixture debug;
    MainWindow window;
    std::shared_ptr<RecordingRevealer> revealer;
    std::unique_ptr<AppMenus> menus;
    std::vector<Tracked> tracked;
    int updateChecks = 0;
    qsizetype linesBefore = 0;
    QStringList linesAtUpdateCheck;
};

TEST_F(AppMenusTest, MenusAndItems)
{
    const QList<QAction*> top = window.menuBar()->actions();
    // Only File, Tools and Help exist, and File must hold no New or Open item in any letter case.
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0]->text(), QStringLiteral("&File"));
    EXPECT_EQ(top[1]->text(), QStringLiteral("&Tools"));
    EXPECT_EQ(top[2]->text(), QStringLiteral("&Help"));

    const QStringList file = itemTexts(menus->fileMenu());
    for (const QString& item : file) {
        EXPECT_FALSE(item.contains(QLatin1String("New"), Qt::CaseInsensitive)) << item.toStdString();
        EXPECT_FALSE(item.contains(QLatin1String("Open"), Qt::CaseInsensitive)) << item.toStdString();
    }
    EXPECT_EQ(itemTexts(menus->toolsMenu()),
              QStringList({QStringLiteral("Show Debug Window"), QStringLiteral("---"), QStringLiteral("Reveal Log Files")}));
    EXPECT_EQ(menus->debugWindowAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_EQ(menus->revealLogsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    EXPECT_EQ(itemTexts(menus->helpMenu()),
              QStringList({QStringLiteral("About Vantle Tavrix"), QString::fromUtf8("Check for Updates\u2026")}));
    EXPECT_TRUE(menus->checkForUpdatesAction()->shortcut().isEmpty());
}

TEST_F(AppMenusTest, CtrlDShowsThenHidesTheDebugWindow)
{
    QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(debug.panel->isPanelVisible());
    EXPECT_TRUE(debug.debugMode->isEnabled());
    EXPECT_EQ(menus->debugWindowAction()->text(), QStringLiteral("Hide Debug Window"));
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].kind, TrackEvents::Kind::DebugWindowToggled);
    // Each toggle is tracked once, and its Visible property gives the state after the toggle.
    EXPECT_EQ(tracked[0].properties.value(QStringLiteral("Visible")), QVariant(true));

    // From the debug window itself the key works too.
    QWidget* panel = debug.panel->panel();
    panel->activateWindow();
    // Ctrl+D pressed in the debug window hides it and turns debug mode off, so the shortcut works
    // from either window.
    QTest::keyClick(panel, Qt::Key_D, Qt::ControlModifier);
    DebugWindowFixture::drainEvents();
    EXPECT_FALSE(debug.panel->isPanelVisible());
    EXPECT_FALSE(debug.debugMode->isEnabled());
    EXPECT_EQ(menus->debugWindowAction()->text(), QStringLiteral("Show Debug Window"));
    ASSERT_EQ(tracked.size(), 2u);
    EXPECT_EQ(tracked[1].properties.value(QStringLiteral("Visible")), QVariant(false));
}

TEST_F(AppMenusTest, TitleFollowsDebugModeAndTheActionFollowsTheWindow)
{
    // Debug mode on without a window (as at launch, before the window is back): the item says hide,
    // and using it shows the window.
    debug.debugMode->setEnabled(true);
    // The title follows debug mode, not whether the window exists, and triggering in this state
    // shows the window rather than hiding it.
    EXPECT_EQ(menus->debugWindowAction()->text(), QStringLiteral("Hide Debug Window"));
    menus->debugWindowAction()->trigger();
    EXPECT_TRUE(debug.panel->isPanelVisible());
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].properties.value(QStringLiteral("Visible")), QVariant(true));
}

TEST_F(AppMenusTest, CtrlLRevealsTheSessionLog)
{
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    ASSERT_EQ(revealer->calls.size(), 1u);
    // The revealer is given the current log file and its folder, and the file exists on disk; the
    // debug window stays hidden.
    EXPECT_EQ(revealer->calls[0].file, FileLogger::shared().logFilePath());
    EXPECT_EQ(revealer->calls[0].folder, FileLogger::shared().logsDirectoryPath());
    EXPECT_FALSE(revealer->calls[0].file.isEmpty());
    EXPECT_TRUE(QFile::exists(revealer->calls[0].file));
    EXPECT_FALSE(debug.panel->isPanelVisible());
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].kind, TrackEvents::Kind::LogsRevealedInFinder);
}

TEST_F(AppMenusTest, CheckForUpdatesWritesTheUserActionFirst)
{
    linesBefore = logLineCount();
    menus->checkForUpdatesAction()->trigger();
    ASSERT_EQ(updateChecks, 1);
    // Three lines are written before the callback: a separator of 40 copies of U+2501, the
    // user-action line, and another separator; nothing is tracked.
    ASSERT_EQ(linesAtUpdateCheck.size(), 3);
    const QString separator = QString(40, QChar(0x2501));
    EXPECT_TRUE(linesAtUpdateCheck[0].endsWith(QStringLiteral("[SEP] ") + separator));
    EXPECT_TRUE(linesAtUpdateCheck[1].endsWith(QString::fromUtf8("[ACTION] [USER ACTION] \u25B6 Check for Updates")))
        << linesAtUpdateCheck[1].toStdString();
    EXPECT_TRUE(linesAtUpdateCheck[2].endsWith(QStringLiteral("[SEP] ") + separator));
    EXPECT_TRUE(tracked.empty());
}

TEST_F(AppMenusTest, ReviewImageOfTheMainWindowWithItsMenus)
{
    window.setPalette(DarkAppearance::palette());
    for (QMenu* menu : {menus->fileMenu(), menus->toolsMenu(), menus->helpMenu()})
        menu->setPalette(DarkAppearance::palette());
    window.setContentView(new QWidget);
    // The menu bar's height is added so that the area under it is exactly 1280x720, and later
    // 640x360.
    window.resize(1280, 720 + window.menuBar()->sizeHint().height());
    DebugWindowFixture::drainEvents();
    const QString folder = QDir::currentPath();
    EXPECT_TRUE(window.grab().save(folder + QStringLiteral("/main-window-menus.png")));
    window.resize(640, 360 + window.menuBar()->sizeHint().height());
    DebugWindowFixture::drainEvents();
    EXPECT_TRUE(window.grab().save(folder + QStringLiteral("/main-window-menus-small.png")));

    // Each menu is popped up at the window's top-left, drained so that it is laid out, grabbed,
    // and hidden before the next one.
    menus->toolsMenu()->popup(window.mapToGlobal(QPoint(0, 0)));
    DebugWindowFixture::drainEvents();
    EXPECT_TRUE(menus->toolsMenu()->grab().save(folder + QStringLiteral("/menu-tools.png")));
    menus->toolsMenu()->hide();
    menus->helpMenu()->popup(window.mapToGlobal(QPoint(0, 0)));
    DebugWindowFixture::drainEvents();
    EXPECT_TRUE(menus->helpMenu()->grab().save(folder + QStringLiteral("/menu-help.png")));
    menus->helpMenu()->hide();
    menus->fileMenu()->popup(window.mapToGlobal(QPoint(0, 0)));
    DebugWindowFixture::drainEvents();
    EXPECT_TRUE(menus->fileMenu()->grab().save(folder + QStringLiteral("/menu-file.png")));
    menus->fileMenu()->hide();
}

} // namespace
