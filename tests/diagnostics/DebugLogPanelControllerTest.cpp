/*
 * Drives DebugLogPanelController against the shared LogStore and a DebugModeManager. show builds
 * one tool-window panel, turns debug mode on and reloads the store; a second show reuses that
 * panel. Hiding through the controller or closing the window deletes the panel, turns debug mode
 * off, empties the store and saves the panel's frame under kFrameKey as a string such as "{{40,
 * 60}, {333, 444}}", which the next panel reuses. A stored frame is used only if it parses, is at
 * least 300x200, holds numbers in range and lies at least partly on a screen; otherwise
 * defaultFrame applies. The last test saves two screenshots of a filled panel into the current
 * directory.
 */
#include "diagnostics/DebugLogPanelController.h"
#include "diagnostics/DebugLogPanelView.h"
#include "diagnostics/DebugModeManager.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/FileRevealer.h"
#include "diagnostics/LogStore.h"
#include "diagnostics/LogTextView.h"
#include "diagnostics/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

const QString kDebugKey = QStringLiteral("debugModeEnabled");

// Three passes let events posted by earlier events run too. The deferred-delete pass then frees
// objects waiting for it, so QPointer checks see closed panels gone.
void drainEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class DebugLogPanelControllerTest : public ::testing::Test {
protected:
    // Removes the stored debug flag and frame so each test starts with neither. It stops
    // FileLogger feeding the store, routes logging into the store and clears it before the manager
    // and controller are built on it. The controller is left without a file revealer.
    void SetUp() override
    {
        UserDefaults::remove(kDebugKey);
        UserDefaults::remove(DebugLogPanelController::kFrameKey);
        FileLogger::setStoreFeedEnabled(false);
        LogStore::shared().installAsLoggerSink();
        LogStore::shared().clear();
        debugMode = std::make_unique<DebugModeManager>(LogStore::shared());
        controller = std::make_unique<DebugLogPanelController>(*debugMode, LogStore::shared());
        controller->setFileRevealer(nullptr);
    }
    void TearDown() override
    {
        // The controller goes before debugMode, on which it was constructed.
        controller.reset();
        debugMode.reset();
        FileLogger::setStoreFeedEnabled(false);
        drainEvents();
        LogStore::shared().clear();
        UserDefaults::remove(kDebugKey);
        UserDefaults::remove(DebugLogPanelController::kFrameKey);
    }

    std::unique_ptr<DebugModeManager> debugMode;
    std::unique_ptr<DebugLogPanelController> controller;
};

TEST_F(DebugLogPanelControllerTest, ShowTwiceGivesOnePanelAndSwitchesDebugModeOnce)
{
    QSignalSpy switches(debugMode.get(), &DebugModeManager::enabledChanged);
    logInfo(QStringLiteral("logged before the window opens"));
    controller->show();
    QWidget* panel = controller->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Debug Log"));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(panel->minimumSize(), QSize(300, 200));
    EXPECT_TRUE(debugMode->isEnabled());
    ASSERT_GT(LogStore::shared().size(), 0u);
    EXPECT_TRUE(LogStore::shared().entries().back().line.endsWith(QStringLiteral("logged before the window opens")))
        << "reloaded from the session file before the panel shows";

    controller->show();
    EXPECT_EQ(controller->panel(), panel);
    // Only the first show switches debug mode, so a single enabledChanged signal is recorded.
    EXPECT_EQ(switches.size(), 1);
    EXPECT_TRUE(controller->isPanelVisible());
}

TEST_F(DebugLogPanelControllerTest, HideAndCloseStoreTheFrameAndSwitchDebugModeOff)
{
    // Runs once through the controller's hide and once by closing the window, as the title bar
    // would.
    for (const bool byTitleBar : {false, true}) {
        controller->show();
        QPointer<QWidget> panel = controller->panel();
        panel->setGeometry(40, 60, 333, 444);
        drainEvents();
        if (byTitleBar)
            panel->close();
        else
            controller->hide();
        drainEvents();
        EXPECT_FALSE(panel) << byTitleBar;
        EXPECT_EQ(controller->panel(), nullptr);
        EXPECT_FALSE(debugMode->isEnabled()) << byTitleBar;
        EXPECT_EQ(LogStore::shared().size(), 0u) << byTitleBar;
        EXPECT_EQ(UserDefaults::value(DebugLogPanelController::kFrameKey).toString(),
                  QStringLiteral("{{40, 60}, {333, 444}}"));

        // The next panel comes back at the stored frame.
        controller->show();
        EXPECT_EQ(controller->panel()->geometry(), QRect(40, 60, 333, 444)) << byTitleBar;
        controller->hide();
        drainEvents();
    }
}

TEST_F(DebugLogPanelControllerTest, StoredFramesAreUsedOnlyWhenLargeEnoughAndOnAScreen)
{
    const QRect fallback = DebugLogPanelController::defaultFrame();
    struct Case {
        const char* stored; // nullptr: none
        QRect expected;
    };
    // Each case sets or removes the stored frame, opens a panel and checks its geometry. A width
    // of 299 or height of 199 falls under the 300x200 minimum; 10.4 and 20.6 round to 10 and 21;
    // -100 keeps a window partly on screen while 20000 puts it on none; a negative width or
    // unparsable text gives the fallback.
    const Case cases[] = {
        {nullptr, fallback},
        {"{{10, 20}, {299, 500}}", fallback},
        {"{{10, 20}, {300, 199}}", fallback},
        {"{{10, 20}, {300, 200}}", QRect(10, 20, 300, 200)},
        {"{{10.4, 20.6}, {300, 200}}", QRect(10, 21, 300, 200)},
        {"{{-100, 10}, {400, 300}}", QRect(-100, 10, 400, 300)}, // partly on screen
        {"{{20000, 20000}, {400, 300}}", fallback},             // on no screen
        {"not a rectangle", fallback},
        {"{{10, 20}, {-300, 200}}", fallback},
        // Numbers beyond any screen are refused before they are converted.
        {"{{99999999999999999999, 20}, {400, 300}}", fallback},
        {"{{10, 20}, {400, 99999999999999999999}}", fallback},
        {"{{-100001, 20}, {400, 300}}", fallback},
    };
    for (const Case& c : cases) {
        if (c.stored)
            UserDefaults::setValue(DebugLogPanelController::kFrameKey, QString::fromLatin1(c.stored));
        else
            UserDefaults::remove(DebugLogPanelController::kFrameKey);
        controller->show();
        EXPECT_EQ(controller->panel()->geometry(), c.expected) << (c.stored ? c.stored : "<none>");
        // Drop the panel without storing its frame over the case's.
        controller->panel()->removeEventFilter(controller.get());
        // A fresh controller for each case, built on the same debug mode and store, so the next
        // show creates a new panel from the next stored frame.
        controller.reset();
        controller = std::make_unique<DebugLogPanelController>(*debugMode, LogStore::shared());
    }
}

TEST_F(DebugLogPanelControllerTest, DefaultFrameSitsRightAndCentred)
{
    // The panel is 420x500, sits 20 from the right edge of the screen area and is centred in its
    // height. For (0, 25, 1920, 1055), x = 1920 - 420 - 20 = 1480 and y = 25 + (1055 - 500) / 2 =
    // 302. With no screen it sits at (1000, 200).
    EXPECT_EQ(DebugLogPanelController::defaultFrame(std::nullopt), QRect(1000, 200, 420, 500));
    EXPECT_EQ(DebugLogPanelController::defaultFrame(QRect(0, 25, 1920, 1055)), QRect(1480, 302, 420, 500));
    EXPECT_EQ(DebugLogPanelController::defaultFrame(QRect(1920, 0, 1280, 1024)), QRect(2760, 262, 420, 500));
}

TEST_F(DebugLogPanelControllerTest, PanelFloatsOverTheMainWindow)
{
    QMainWindow main;
    main.resize(640, 360);
    main.show();
    controller->setMainWindow(&main);
    controller->show();
    QWidget* panel = controller->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isWindow());
    ASSERT_NE(panel->windowHandle(), nullptr);
    // The transient parent is the main window's handle, so the window system keeps the panel above
    // it.
    EXPECT_EQ(panel->windowHandle()->transientParent(), main.windowHandle());
    controller->hide();
    drainEvents();
}

// Renders the panel with coloured lines, scrolled up, and with a filter, for review.
TEST_F(DebugLogPanelControllerTest, RendersThePanelForReview)
{
    controller->show();
    drainEvents();
    LogStore& store = LogStore::shared();
    // Clears the reloaded lines so only the sample lines below are shown.
    store.clear();
    const std::pair<LogLevel, const char*> lines[] = {
        {LogLevel::Separator, "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━"},
        {LogLevel::Action, "[USER ACTION] ▶ Play pressed"},
        {LogLevel::Separator, "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━"},
        {LogLevel::Info, "WebRtcDriver: requesting server name"},
        {LogLevel::Success, "WebRtcDriver: server name received"},
        {LogLevel::Info, "SocketIO: connecting to the room hub"},
        {LogLevel::Warning, "WARNING: SocketIO: reconnect attempt 2"},
        {LogLevel::Success, "SocketIO: connected"},
        {LogLevel::Info, "WebRtcDriver: stream check: streamRunning=true"},
        {LogLevel::Error, "ERROR: WebRtcDriver: ICE watchdog fired after 15 s"},
        {LogLevel::Info, "WebRtcDriver: restarting the WebSocket"},
        {LogLevel::Success, "WebRtcDriver: stream subscribed, 1920x1080 H264"},
        {LogLevel::Info, "DeckLink: output started on DeckLink Mini Monitor 4K, 1080p25"},
    };
    int second = 0;
    // Four rounds of the 13 lines give 52 entries. Each carries a seconds field that counts up
    // from 00, zero-padded to two digits, and the level's label in brackets.
    for (int round = 0; round < 4; ++round) {
        for (const auto& [level, text] : lines) {
            const std::string_view label = logLevelLabel(level);
            store.append(QStringLiteral("[2024-03-10 18:30:%1.123] [%2] %3")
                             .arg(second++ % 60, 2, 10, QLatin1Char('0'))
                             .arg(QLatin1String(label.data(), static_cast<qsizetype>(label.size())),
                                  QString::fromUtf8(text)),
                         level);
        }
    }
    QWidget* panel = controller->panel();
    panel->resize(420, 500);
    drainEvents();
    DebugLogPanelView* view = controller->view();
    // Scrolled 12 steps above the bottom, so the first image shows the view away from the latest
    // line.
    view->textView()->verticalScrollBar()->setValue(view->textView()->verticalScrollBar()->maximum() - 12);
    drainEvents();
    const QString folder = QDir::currentPath();
    EXPECT_TRUE(panel->grab().save(folder + QStringLiteral("/debug-log-panel.png")));

    // For the second image, the filter bar is opened, "webrtc" is typed and the view is moved back
    // to the bottom.
    view->toggleFilter();
    view->filterField()->setText(QStringLiteral("webrtc"));
    QTest::qWait(250); // the filter bar's animation
    view->textView()->jumpToBottom();
    drainEvents();
    EXPECT_TRUE(panel->grab().save(folder + QStringLiteral("/debug-log-panel-filtered.png")));
}

} // namespace
