/*
 * Exercises AppDelegate with an injected visible screen area and a quit callback that only counts
 * its calls. It covers placing the main window from a remembered frame or a centred 16:9 default
 * under the menu bar, the Ctrl+F full-screen key monitor, and keeping the picture 16:9 while
 * resizing and zooming. It also covers saving the frame at quit and when closing windows should
 * quit. Each test uses a fresh DebugWindowFixture and starts and ends with no stored frame.
 */
#include "app/AppDelegate.h"

#include "AppTestSupport.h"
#include "EventLoopWait.h"
#include "app/MainWindow.h"
#include "app/MainWindowFrame.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>


namespace {

// Counts the presses of the F key a widget receives.
class KeyCounter : public QObject {
public:
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F)
            ++presses;
        // Returning false lets every event go on to the widget, so counting never changes what the
        // field receives.
        return false;
    }
};

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::remove(MainWindowFrame::kSettingKey); }
    void TearDown() override
    {
        UserDefaults::remove(MainWindowFrame::kSettingKey);
        DebugWindowFixture::drainEvents();
    }

    // With no argument the delegate sees a 1920x1055 visible area; passing std::nullopt gives it
    // no screen to place the window on.
    std::unique_ptr<AppDelegate> makeDelegate(std::optional<QRect> visible = QRect(0, 0, 1920, 1055))
    {
        AppDelegate::Options options;
        options.visibleArea = [visible] { return visible; };
        // Quitting only bumps the counter, so tests can close windows without ending the test run.
        options.quit = [this] { ++quits; };
        return std::make_unique<AppDelegate>(*debug.debugMode, *debug.panel, options);
    }

    DebugWindowFixture debug;
    int quits = 0;
};

TEST_F(AppDelegateTest, SetsUpTheWindowWithTheRememberedFrame)
{
    UserDefaults::setString(MainWindowFrame::kSettingKey, QStringLiteral("{{100, 100}, {800, 600}}"));
    QWidget window;
    auto delegate = makeDelegate();
    delegate->setUpMainWindow({&window});
    // The stored 800x600 frame keeps its origin and width, and its height becomes 800 * 9 / 16 =
    // 450 so the frame stays 16:9.
    EXPECT_EQ(window.geometry(), QRect(100, 100, 800, 450));
    EXPECT_EQ(window.minimumSize(), QSize(640, 360));
    EXPECT_TRUE(delegate->isFullScreenKeyMonitorInstalled());
}

TEST_F(AppDelegateTest, DefaultFrameLeavesRoomForTheMenuBar)
{
    MainWindow window;
    window.menuBar()->addMenu(QStringLiteral("File"));
    const int chrome = window.menuBar()->sizeHint().height();
    ASSERT_GT(chrome, 0);
    auto delegate = makeDelegate();
    delegate->setUpMainWindow({&window});
    const QRect frame = window.geometry();
    // The menu bar's height is added on top of the 16:9 picture, and the frame is centred on the
    // 1920-wide area, whose middle is x = 960.
    EXPECT_EQ(frame.height() - chrome, frame.width() * 9 / 16) << "the picture under the menu bar is 16:9";
    EXPECT_EQ(window.minimumSize(), QSize(640, 360 + chrome));
    EXPECT_NEAR(frame.center().x(), 960, 1);
}

TEST_F(AppDelegateTest, WithoutAScreenNothingIsTouched)
{
    UserDefaults::setString(MainWindowFrame::kSettingKey, QStringLiteral("{{100, 100}, {800, 600}}"));
    QWidget window;
    window.setGeometry(5, 6, 700, 500);
    auto delegate = makeDelegate(std::nullopt);
    delegate->setUpMainWindow({&window});
    // Without a visible area the stored frame is ignored, the window keeps its own geometry, and
    // no key monitor is installed.
    EXPECT_EQ(window.geometry(), QRect(5, 6, 700, 500));
    EXPECT_FALSE(delegate->isFullScreenKeyMonitorInstalled());
}

TEST_F(AppDelegateTest, CtrlFTogglesFullScreenAndNeverReachesTheTextField)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    int shortcutHits = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), &window);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcutHits; });
    auto delegate = makeDelegate();
    delegate->setUpMainWindow({&window});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    field->setFocus();
    KeyCounter counter;
    field->installEventFilter(&counter);

    // Ctrl+F toggles full screen and is swallowed: neither the field's filter nor a window
    // shortcut for the same keys sees it.
    QTest::keyClick(field, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(window.windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(counter.presses, 0);
    EXPECT_EQ(shortcutHits, 0);

    QTest::keyClick(field, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(window.windowState() & Qt::WindowFullScreen) << "Ctrl+Shift+F is another key";
    EXPECT_EQ(counter.presses, 1) << "and reaches the text field";

    // A plain F is typed into the field as usual, which raises the counted presses to 2.
    QTest::keyClick(field, Qt::Key_F);
    EXPECT_EQ(field->text(), QStringLiteral("f"));

    QTest::keyClick(field, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(window.windowState() & Qt::WindowFullScreen);
    // The count staying at 2 shows that the second Ctrl+F, leaving full screen, was swallowed as
    // well.
    EXPECT_EQ(counter.presses, 2);
}

TEST_F(AppDelegateTest, CtrlFInOtherWindowsIsLeftAlone)
{
    QWidget window;
    QWidget other;
    auto delegate = makeDelegate();
    delegate->setUpMainWindow({&window});
    other.show();
    // Only windows passed to setUpMainWindow are watched, so Ctrl+F in another window changes
    // neither window.
    QTest::keyClick(&other, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(other.windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(window.windowState() & Qt::WindowFullScreen);
}

TEST_F(AppDelegateTest, ResizingKeepsThePicture16By9)
{
    QWidget window;
    auto delegate = makeDelegate();
    delegate->setUpMainWindow({&window});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QSize start = window.size();

    window.resize(1000, start.height()); // width dragged
    DebugWindowFixture::drainEvents();
    // Dragging the width to 1000 gives a height of 1000 * 9 / 16 = 562.5, cut to 562; dragging the
    // height to 720 gives a width of 720 * 16 / 9 = 1280; a size under the minimum becomes
    // 640x360.
    EXPECT_EQ(window.size(), QSize(1000, 562));
    window.resize(1000, 720); // height dragged
    DebugWindowFixture::drainEvents();
    EXPECT_EQ(window.size(), QSize(1280, 720));
    window.resize(500, 200); // below the minimum
    DebugWindowFixture::drainEvents();
    EXPECT_EQ(window.size(), QSize(640, 360));
}

TEST_F(AppDelegateTest, ZoomGoesToTheLargest16By9FrameAndBack)
{
    QWidget window;
    auto delegate = makeDelegate();
    delegate->setUpMainWindow({&window});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.setGeometry(100, 100, 800, 450);
    const QRect screen = window.screen()->availableGeometry();
    const QRectF zoomed = MainWindowFrame::zoomFrame(QRectF(screen));

    // Maximizing is turned into a plain frame the size of MainWindowFrame::zoomFrame of the
    // available screen area, so the test waits for the maximized state to be dropped; a second
    // maximize returns to the 800x450 frame held before.
    window.showMaximized();
    ASSERT_TRUE(waitFor([&] { return !(window.windowState() & Qt::WindowMaximized); }));
    EXPECT_NEAR(window.geometry().width(), zoomed.width(), 1);
    EXPECT_NEAR(window.geometry().height(), zoomed.height(), 1);

    window.showMaximized();
    ASSERT_TRUE(waitFor([&] { return !(window.windowState() & Qt::WindowMaximized); }));
    EXPECT_EQ(window.geometry(), QRect(100, 100, 800, 450));
}

TEST_F(AppDelegateTest, FrameIsStoredAtQuitUnlessInFullScreen)
{
    UserDefaults::setString(MainWindowFrame::kSettingKey, QStringLiteral("{{100, 100}, {800, 450}}"));
    QWidget window;
    auto delegate = makeDelegate();
    delegate->setUpMainWindow({&window});
    window.show();
    window.setWindowState(Qt::WindowFullScreen);
    // At quit in full screen the stored frame is left as it was; in the normal state the current
    // frame is written as {{x, y}, {width, height}}.
    delegate->applicationWillTerminate();
    EXPECT_EQ(UserDefaults::string(MainWindowFrame::kSettingKey), QStringLiteral("{{100, 100}, {800, 450}}"));

    window.setWindowState(Qt::WindowNoState);
    window.setGeometry(40, 60, 960, 540);
    delegate->applicationWillTerminate();
    EXPECT_EQ(UserDefaults::string(MainWindowFrame::kSettingKey), QStringLiteral("{{40, 60}, {960, 540}}"));
}

TEST_F(AppDelegateTest, ClosingTheMainWindowQuitsEvenWithTheDebugWindowOpen)
{
    auto window = std::make_unique<QWidget>();
    debug.panel->setMainWindow(window.get());
    auto delegate = makeDelegate();
    delegate->setUpMainWindow({window.get()});
    window->show();
    debug.panel->show();
    ASSERT_TRUE(debug.panel->isPanelVisible());
    // While the main window is open the application does not end with its last window; once it
    // closes, the visible debug window does not keep it running, quit is called once, and debug
    // mode stays on.
    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed());

    window->close();
    DebugWindowFixture::drainEvents();
    EXPECT_TRUE(delegate->applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(debug.debugMode->isEnabled()) << "debug mode is kept for the next launch";
}

TEST_F(AppDelegateTest, TheLastOrdinaryWindowToCloseQuits)
{
    // The rule holds whether or not there was a screen to set the window up on.
    for (const std::optional<QRect>& visible : {std::optional<QRect>(QRect(0, 0, 1920, 1055)), std::optional<QRect>()}) {
        SCOPED_TRACE(visible ? "with a screen" : "without a screen");
        quits = 0;
        QWidget window;
        auto delegate = makeDelegate(visible);
        delegate->setUpMainWindow({&window});
        window.show();
        // A dialog owned by the window and deleted on close keeps the application running until it
        // too is closed.
        auto* about = new QDialog(&window);
        about->setAttribute(Qt::WA_DeleteOnClose);
        about->show();
        window.close();
        DebugWindowFixture::drainEvents();
        EXPECT_EQ(quits, 0) << "a dialog is still open";
        about->close();
        DebugWindowFixture::drainEvents();
        EXPECT_EQ(quits, 1);
    }
}

TEST_F(AppDelegateTest, ClosingOneOfTwoWindowsDoesNotQuit)
{
    QWidget window;
    QWidget other;
    auto delegate = makeDelegate();
    delegate->setUpMainWindow({&window});
    window.show();
    other.show();
    window.close();
    DebugWindowFixture::drainEvents();
    // With another top-level window still visible, closing the main window does not call quit.
    EXPECT_EQ(quits, 0);
}

TEST(AppDelegateLaunchTest, DebugWindowReopensAfterLaunchWhenLeftOn)
{
    for (const bool stored : {true, false}) {
        DebugWindowFixture debug(stored);
        ASSERT_EQ(debug.debugMode->isEnabled(), stored);
        AppDelegate::Options options;
        options.visibleArea = [] { return std::optional<QRect>(QRect(0, 0, 1920, 1055)); };
        options.quit = [] {};
        AppDelegate delegate(*debug.debugMode, *debug.panel, options);
        QWidget window;
        // The debug window is not created during launch; it appears only after the event loop
        // runs, and only when debug mode was stored as on.
        delegate.applicationDidFinishLaunching({&window});
        EXPECT_EQ(debug.panel->panel(), nullptr) << "shown from the event loop, after launching";
        DebugWindowFixture::drainEvents();
        EXPECT_EQ(debug.panel->isPanelVisible(), stored);
        // The window is hidden and events drained so that each pass of the loop starts with no
        // debug window open.
        debug.panel->hide();
        DebugWindowFixture::drainEvents();
    }
}

} // namespace
