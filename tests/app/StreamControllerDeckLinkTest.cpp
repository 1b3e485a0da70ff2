// The stream window with a DeckLink output on a virtual device: the status lines of the statistics
// panel, the statistics sent to the output, and the output kept for the next window on leaving.
#include "StreamWindowBackend.h"
#include "decklink/DeckLinkOutputManagerTestSupport.h"

#include "app/AppNotifications.h"
#include "app/PopoverView.h"
#include "app/StreamController.h"
#include "decklink/DeckLinkRenderer.h"
#include "diagnostics/UserDefaults.h"
#include "support/EventLoopWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// Adds to the output-manager fixture a local server for the stream window's backend and one
// virtual device offering two modes.
class StreamControllerDeckLinkTest : public OutputManagerFixture {
protected:
    void SetUp() override
    {
        OutputManagerFixture::SetUp();
        ASSERT_TRUE(server.start());
        // The server-name request is answered with 503 only after 60000 ms, so it stays pending
        // through each test.
        server.enqueue("GET", StreamWindowBackend::kServerNamePath, {503, "{}", 60000});
        StreamWindowBackend::useServer(server);
        // Marks the feature tip as shown so no popover opens over these tests.
        UserDefaults::setValue(StreamController::kFeatureTipShownKey, true);
        makeManager({virtualDevice("DeckLink Mini Monitor 4K", {"1080p25", "1080p50"})});
    }

    void TearDown() override
    {
        // The window goes first: it is a child of host, and destroying host first would delete it
        // behind its unique_ptr. The manager it uses is torn down by the base fixture after both.
        window.reset();
        host.reset();
        OutputManagerFixture::TearDown();
    }

    StreamController& openWindow()
    {
        StreamController::Options options;
        // The window works with this fixture's manager; tracked events are dropped.
        options.deckLinkManager = manager;
        options.track = [](const TrackEvents&) {};
        host = std::make_unique<QWidget>();
        host->resize(1280, 720);
        window = std::make_unique<StreamController>(QStringLiteral("Ada"), QStringLiteral("483920"), [] {}, options, host.get());
        window->setGeometry(0, 0, 1280, 720);
        host->show();
        // Spins the loop for 20 ms so the window's posted set-up has run before the test uses it.
        spinEventLoop(20);
        return *window;
    }

    LocalHttpServer server;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<StreamController> window;
};

TEST_F(StreamControllerDeckLinkTest, StatusLinesDescribeTheRunningOutput)
{
    StreamController& w = openWindow();
    // With no output running there are no status lines.
    EXPECT_TRUE(w.deckLinkStatusLines().isEmpty()) << "no output";

    // The last argument is the auto flag; false shows as manual on the second status line.
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p50")), false));
    const QStringList lines = w.deckLinkStatusLines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("Blackmagic Output"));
    EXPECT_EQ(lines[1], QStringLiteral("DeckLink Mini Monitor 4K    manual"));
    EXPECT_EQ(lines[2], QStringLiteral("1920x1080 @ 50.00fps    8-bit UYVY"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Rec.709 SDR    "))) << lines[3].toStdString();
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("    Audio embedded")));
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral(" frames")));

    // Each update fills the panel's section; the output gets the text only while the panel shows
    // and its checkbox is on.
    StatsSnapshot snapshot;
    // A snapshot holding only the resolution is enough to drive an update; each update rebuilds
    // the panel's five-label section from the status lines.
    snapshot.resolutionWidth = 1920;
    snapshot.resolutionHeight = 1080;
    w.handleStatsUpdate(snapshot);
    ASSERT_EQ(w.statsOverlayView()->deckLinkLabels().size(), 5u);
    EXPECT_EQ(w.statsOverlayView()->deckLinkLabels()[1]->text(), lines[1]);
    // Opens the panel and turns its output checkbox on; the next update must leave it on.
    QTest::mouseClick(w.navBarView()->statsButton(), Qt::LeftButton);
    w.statsOverlayView()->toggleDeckLinkCheckbox();
    w.handleStatsUpdate(snapshot);
    EXPECT_TRUE(w.statsOverlayView()->isDeckLinkCheckboxOn());

    // Once the output stops, the next update removes the section.
    manager->stopOutput();
    w.handleStatsUpdate(snapshot);
    EXPECT_TRUE(w.statsOverlayView()->deckLinkLabels().empty()) << "the section goes with the output";
}

TEST_F(StreamControllerDeckLinkTest, EscapeInsideTheOutputPopoverClosesItOnly)
{
    StreamController& w = openWindow();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    // Counts pop requests; one would mean the Escape left the window itself.
    QSignalSpy pops(&AppNotifications::shared(), &AppNotifications::streamControllerPop);

    struct Case {
        const char* focus;
        std::function<QWidget*(PopoverView*, DeckLinkPreferencesView*)> control;
    };
    // Each case picks the control inside the popover that holds the keyboard when Escape is
    // pressed.
    const Case cases[] = {
        {"a pop-up", [](PopoverView*, DeckLinkPreferencesView* view) -> QWidget* { return view->devicePopUp(); }},
        {"a check box", [](PopoverView*, DeckLinkPreferencesView* view) -> QWidget* { return view->audioCheckbox(); }},
        {"the output button", [](PopoverView*, DeckLinkPreferencesView* view) -> QWidget* { return view->outputToggleButton(); }},
        {"the bubble itself", [](PopoverView* popover, DeckLinkPreferencesView*) -> QWidget* { return popover->findChild<QScrollArea*>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        // Each round reopens the popover through the nav bar's delegate call.
        w.navBarViewDeckLinkToggled();
        ASSERT_TRUE(w.outputControl()->isPopoverShown());
        QWidget* control = c.control(w.outputControl()->deckLinkPopover(), w.outputControl()->preferencesController()->prefsView());
        ASSERT_TRUE(control);
        // Focus is set and checked, so the Escape goes to that control.
        control->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control);

        QTest::keyClick(control, Qt::Key_Escape);
        EXPECT_FALSE(w.outputControl()->isPopoverShown());
        EXPECT_EQ(pops.count(), 0) << "the window stays";

        // The keyboard is back in the window, where the next Escape leaves it.
        ASSERT_TRUE(QApplication::focusWidget());
        // The second Escape goes to whatever holds focus now and must request exactly one pop.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(pops.count(), 1);
        pops.clear();
        // Flushes pending deferred deletions before the next round opens the popover again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(StreamControllerDeckLinkTest, LeavingWithOutputRunningKeepsItForTheNextWindow)
{
    StreamController& w = openWindow();
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p25")), false));
    // Hiding is how the window is left: the output stops, is marked for restore, the renderer
    // detaches, and the log names the device and auto flag.
    w.hide();
    EXPECT_FALSE(manager->isRunning());
    EXPECT_TRUE(manager->shouldRestoreOutput());
    EXPECT_FALSE(w.deckLinkRenderer()->isAttached());
    EXPECT_TRUE(log.texts().contains(QStringLiteral("DeckLink: Marked output for restore — device 0, auto: false")))
        << log.texts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(StreamControllerDeckLinkTest, LeavingWithoutOutputMarksNothing)
{
    StreamController& w = openWindow();
    // With nothing running, hiding the window leaves no output marked for restore.
    w.hide();
    EXPECT_FALSE(manager->shouldRestoreOutput());
}

} // namespace
