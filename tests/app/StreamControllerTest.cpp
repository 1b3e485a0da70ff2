/*
 * Behaviour tests for the stream window built by StreamWindowFixture: the join countdown and
 * status label, the title with its format, volume and mute loaded from and stored in user defaults
 * with their log lines, the overlay's hide timer and the areas that hold it, the one-time feature
 * tip, the Back and Escape ways out, a teardown that runs once, the statistics panel, the
 * watermark clock, and the text sent to the output. PaintEventCounter lets one test show that new
 * video frames repaint none of the chrome. Most tests mark the tip shown first so its popover
 * doesn't hold the overlay or the keyboard.
 */
#include "StreamWindowFixture.h"

#include "DarkReviewStyle.h"
#include "app/AppNotifications.h"
#include "app/FeatureTipViewController.h"
#include "app/HomeNavigation.h"
#include "app/PopoverView.h"
#include "decklink/WatermarkOverlayView.h"
#include "diagnostics/SessionLogCapture.h"
#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoView.h"
#include "session/QtPrint.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>

namespace {

using StreamControllerTest = StreamWindowFixture;

// Keeps captured lines that contain the text, in log order.
QStringList linesContaining(const SessionLogCapture& log, const QString& text)
{
    return log.lines().filter(text);
}

// Counts the paint events of views and of everything inside them, by class name.
class PaintEventCounter : public QObject {
public:
    // Covers the view and every child that exists now; children created later are not counted.
    void watch(QWidget* view)
    {
        view->installEventFilter(this);
        for (QWidget* child : view->findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    QStringList painted() const { return painted_; }

protected:
    // Records the class name of each paint and returns false so the widget still gets the event.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted_ << QString::fromLatin1(watched->metaObject()->className());
        return false;
    }

private:
    QStringList painted_;
};

TEST_F(StreamControllerTest, CountdownShowsThreeTwoOneThenWaits)
{
    StreamController& w = open();
    // The tick gets a running timer; it stays active for the three counting ticks and is stopped
    // on the fourth, which shows the waiting text.
    QTimer timer;
    timer.start(100000);
    int counter = 3;
    QStringList shown;
    for (int tick = 0; tick < 4; ++tick) {
        w.webRtcDriverJoinCountdownTick(timer, counter);
        shown << w.labelView()->text();
        EXPECT_EQ(timer.isActive(), tick < 3) << tick;
    }
    const QString prefix = QStringLiteral("Host has admitted you, you are joining the room in ");
    EXPECT_EQ(shown, QStringList({prefix + QLatin1Char('3'), prefix + QLatin1Char('2'), prefix + QLatin1Char('1'),
                                  QStringLiteral("Waiting for livestream source...")}));
}

TEST_F(StreamControllerTest, StatusLabelStaysCentredAndNarrowerThanTheWindow)
{
    StreamController& w = open({640, 360});
    // A short status and one far wider than 640 px must both fit within 640 − 20 and stay centred
    // within 1 px on (320, 180).
    for (const QString& text : {QStringLiteral("Connecting..."), QString(60, QLatin1Char('x')) + QStringLiteral(" waiting for the host to let you in ")
                                                                       + QString(60, QLatin1Char('y'))}) {
        w.webRtcDriverSetStatusText(text);
        spinEventLoop(10);
        const QRect label = w.labelView()->geometry();
        EXPECT_LE(label.width(), 640 - 20) << text.toStdString();
        EXPECT_LE(std::abs(label.center().x() - 320), 1) << text.toStdString();
        EXPECT_LE(std::abs(label.center().y() - 180), 1) << text.toStdString();
    }
}

TEST_F(StreamControllerTest, TitleShowsRoomAndFormat)
{
    StreamController& w = open();
    // Without a format the title is the room alone; with one, the format follows in parentheses.
    w.webRtcDriverTitleChanged(QStringLiteral("Grading Suite"), std::nullopt);
    EXPECT_EQ(w.navBarView()->title(), QStringLiteral("Grading Suite"));
    w.webRtcDriverTitleChanged(QStringLiteral("Grading Suite"), QStringLiteral("1080p59.94 HDR PQ"));
    EXPECT_EQ(w.navBarView()->title(), QStringLiteral("Grading Suite (1080p59.94 HDR PQ)"));
}

TEST_F(StreamControllerTest, VolumeLoadsClampedFromStoredValues)
{
    struct Case {
        QVariant volume;
        QVariant muted;
        double expectedVolume;
        bool expectedMuted;
        const char* logLine;
    };
    // No stored values give 100% unmuted; 1.7 is clamped to 1.0 and −0.2 to 0.0. Each load logs
    // one line, and the slider shows 0 while muted, otherwise the volume.
    const Case cases[] = {
        {QVariant(), QVariant(), 1.0, false, "Volume loaded: 100%"},
        {1.7, QVariant(), 1.0, false, "Volume loaded: 100%"},
        {-0.2, true, 0.0, true, "Volume loaded: 0% (muted)"},
        {0.35, false, 0.35, false, "Volume loaded: 35%"},
    };
    for (const Case& c : cases) {
        // Both keys are cleared each round, so only the case's own values are stored.
        UserDefaults::remove(StreamController::kVolumeKey);
        UserDefaults::remove(StreamController::kMutedKey);
        if (c.volume.isValid())
            UserDefaults::setValue(StreamController::kVolumeKey, c.volume);
        if (c.muted.isValid())
            UserDefaults::setValue(StreamController::kMutedKey, c.muted);
        // The capture starts before open so the load line is caught.
        SessionLogCapture log;
        markTipShown();
        StreamController& w = open();
        EXPECT_DOUBLE_EQ(w.volume(), c.expectedVolume) << c.logLine;
        EXPECT_EQ(w.muted(), c.expectedMuted) << c.logLine;
        EXPECT_EQ(linesContaining(log, QStringLiteral("Volume loaded")), QStringList({QStringLiteral("[INFO] ") + QLatin1String(c.logLine)}));
        EXPECT_EQ(w.volumeView()->sliderValue(), c.expectedMuted ? 0.0 : c.expectedVolume);
        window.reset();
    }
}

TEST_F(StreamControllerTest, SliderDragStoresEveryValueAndLogsOnce)
{
    markTipShown();
    StreamController& w = open();
    SessionLogCapture log;
    // Every slider value is stored at once (5000 as 0.5), yet only one 50% line is logged, and
    // later; the 200 ms spin checks that no second line follows.
    for (int i = 1; i <= 10; ++i)
        w.volumeView()->sliderView()->setValue(i * 500);
    EXPECT_DOUBLE_EQ(UserDefaults::value(StreamController::kVolumeKey).toDouble(), 0.5);
    ASSERT_TRUE(waitFor([&] { return !linesContaining(log, QStringLiteral("Volume set to")).isEmpty(); }));
    spinEventLoop(200);
    EXPECT_EQ(linesContaining(log, QStringLiteral("Volume set to")), QStringList({QStringLiteral("[ACTION] [USER ACTION] ▶ Volume set to 50%")}));

    // Muting logs one line and stores the flag; unmuting after setVolume(0.35) logs the level that
    // comes back.
    log.reset();
    w.setMuted(true);
    EXPECT_EQ(linesContaining(log, QStringLiteral("Volume ")), QStringList({QStringLiteral("[ACTION] [USER ACTION] ▶ Volume muted")}));
    EXPECT_TRUE(UserDefaults::value(StreamController::kMutedKey).toBool());
    log.reset();
    w.setVolume(0.35);
    w.setMuted(false);
    EXPECT_EQ(linesContaining(log, QStringLiteral("Volume unmuted")), QStringList({QStringLiteral("[ACTION] [USER ACTION] ▶ Volume unmuted (35%)")}));
}

TEST_F(StreamControllerTest, OverlayHidesAfterTheMouseRestsAwayFromIt)
{
    markTipShown();
    // The mouse rests in the middle of the picture, away from the overlay.
    const QPoint away(600, 400);
    StreamController::Options options = fastOptions();
    // The cursor position is stubbed to the away point, so the controller's own cursor checks see
    // the mouse resting there.
    options.cursorPosition = [this, away] { return window->rootView()->mapToGlobal(away); };
    StreamController& w = open({1280, 720}, options);
    // Runs the calls the set-up posted before the test moves the mouse.
    runPostedCalls();

    w.handleMouseMoved(away);
    EXPECT_TRUE(w.isOverlayUiTransientVisible());
    EXPECT_TRUE(w.isHideOverlayTimerArmed());
    // After the fade-in is finished the overlay is fully shown, and the armed timer then fades it
    // to 0.
    finishOverlayFade(w);
    EXPECT_DOUBLE_EQ(w.overlayOpacity(), 1.0);
    ASSERT_TRUE(waitFor([&] { return w.overlayOpacity() == 0.0; }));
    EXPECT_FALSE(w.isOverlayUiTransientVisible());

    // Over the nav bar strip the overlay stays.
    w.handleMouseMoved(QPoint(600, 20));
    // The nav bar strip at y 20 holds the overlay: no timer runs, and 300 ms later it is still
    // fully shown.
    EXPECT_TRUE(w.isOverlayUiHeld());
    EXPECT_FALSE(w.isHideOverlayTimerArmed());
    ASSERT_TRUE(waitFor([&] { return w.overlayOpacity() == 1.0; }));
    spinEventLoop(300);
    EXPECT_DOUBLE_EQ(w.overlayOpacity(), 1.0);

    // Over the volume view too.
    w.handleMouseMoved(w.volumeView()->geometry().center());
    EXPECT_TRUE(w.isOverlayUiHeld());

    // Elsewhere the hide timer runs again.
    w.handleMouseMoved(away);
    EXPECT_FALSE(w.isOverlayUiHeld());
    EXPECT_TRUE(w.isHideOverlayTimerArmed());
}

TEST_F(StreamControllerTest, FeatureTipShowsOnceAndHoldsTheOverlay)
{
    StreamController& w = open();
    // The first window opens the tip by itself and stores the shown flag.
    ASSERT_TRUE(waitFor([&] { return w.featureTipPopover() != nullptr; }));
    EXPECT_TRUE(UserDefaults::value(StreamController::kFeatureTipShownKey).toBool());
    // While the tip is up the overlay stays and no hide timer runs.
    spinEventLoop(300);
    EXPECT_TRUE(w.isOverlayUiTransientVisible());
    EXPECT_FALSE(w.isHideOverlayTimerArmed());
    EXPECT_DOUBLE_EQ(w.overlayOpacity(), 1.0);
    // The bubble hangs below the DeckLink button.
    const QRect button(w.navBarView()->deckLinkButton()->mapTo(w.rootView(), QPoint(0, 0)), w.navBarView()->deckLinkButton()->size());
    EXPECT_GT(w.featureTipPopover()->y(), button.bottom());

    // The popover's content is the tip controller; its OK button closes the popover and arms the
    // hide timer.
    auto* tip = static_cast<FeatureTipViewController*>(w.featureTipPopover()->content());
    QTest::mouseClick(tip->okButton(), Qt::LeftButton);
    EXPECT_EQ(w.featureTipPopover(), nullptr);
    EXPECT_TRUE(w.isHideOverlayTimerArmed());

    // A second window never shows it.
    window.reset();
    // The second window reads the stored flag and opens no tip.
    StreamController& second = open();
    spinEventLoop(200);
    EXPECT_EQ(second.featureTipPopover(), nullptr);
}

TEST_F(StreamControllerTest, BackAndEscapeAskTheHomeScreenToPop)
{
    markTipShown();
    StreamController& w = open();
    // The back button and Escape both ask through the shared notification, counted by the spy, and
    // leave the fixture's back callback alone; only webRtcDriverRequestBack calls it.
    QSignalSpy pops(&AppNotifications::shared(), &AppNotifications::streamControllerPop);
    QTest::mouseClick(w.navBarView()->backButtonView(), Qt::LeftButton);
    QTest::keyClick(w.rootView(), Qt::Key_Escape);
    EXPECT_EQ(pops.count(), 2);
    EXPECT_EQ(backs, 0);
    w.webRtcDriverRequestBack();
    EXPECT_EQ(backs, 1);
}

TEST_F(StreamControllerTest, EscapeLeavesFromTheMomentTheWindowIsPushed)
{
    markTipShown();
    // The main window's page stack, the viewer's keyboard in the home screen's name field.
    HomeSetup::Options homeOptions;
    homeOptions.bundleVersion = std::nullopt;
    host = std::make_unique<QWidget>();
    host->resize(1280, 720);
    auto* navigation = new HomeNavigation(homeOptions, host.get());
    navigation->resize(host->size());
    host->show();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    QSignalSpy pops(&AppNotifications::shared(), &AppNotifications::streamControllerPop);

    struct Case {
        const char* when;
        std::function<void()> before;
    };
    // In the second case activation moves to another window and back, so the keyboard must land
    // inside the page again after reactivation.
    const Case cases[] = {
        {"right after the push", [] {}},
        {"after another window had the keyboard",
         [this] {
             QWidget other;
             other.show();
             other.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
             other.hide();
             host->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        navigation->home()->displayNameField()->setFocus();
        // The page is made without a parent and given to the stack by push; pop and the
        // deferred-delete flush clear it before the next round.
        auto* page = new StreamController(QStringLiteral("Ada Viewer"), QStringLiteral("483920"), [] {}, fastOptions());
        navigation->push(page);
        c.before();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        // The widget with focus must lie inside the page, not in the name field focused just
        // before the push.
        EXPECT_TRUE(page->isAncestorOf(focus)) << focus->metaObject()->className();

        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_EQ(pops.count(), 1);
        pops.clear();
        navigation->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(StreamControllerTest, EscapeInTheFeatureTipNeitherLeavesNorClosesIt)
{
    StreamController& w = open();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    ASSERT_TRUE(waitFor([&] { return w.featureTipPopover() != nullptr; }));
    QSignalSpy pops(&AppNotifications::shared(), &AppNotifications::streamControllerPop);
    auto* tip = static_cast<FeatureTipViewController*>(w.featureTipPopover()->content());
    tip->okButton()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), tip->okButton());

    // Escape on the OK button neither requests a pop nor closes the tip.
    QTest::keyClick(tip->okButton(), Qt::Key_Escape);
    EXPECT_EQ(pops.count(), 0);
    EXPECT_TRUE(w.featureTipPopover()->isShown()) << "it stays until its button dismisses it";
}

TEST_F(StreamControllerTest, TeardownRunsOnceHoweverTheWindowIsLeft)
{
    markTipShown();
    StreamController& w = open();
    ASSERT_TRUE(w.driver());
    EXPECT_FALSE(w.isTornDown());
    // Hiding tears the window down and drops its driver; showing it again makes no new driver, and
    // since no room was joined, no exit event is sent.
    w.hide();
    EXPECT_TRUE(w.isTornDown());
    EXPECT_FALSE(w.driver());
    // Shown again, the window sets nothing up a second time.
    w.show();
    spinEventLoop(20);
    EXPECT_FALSE(w.driver());
    w.hide();
    window.reset();
    EXPECT_TRUE(std::find(events.begin(), events.end(), QStringLiteral("Tavrix: Room Exited")) == events.end())
        << "never joined a room";
}

// The chrome lies above the picture, so it is composed again with every frame of it; what it shows
// is drawn once and then copied, so none of its views paints for a new picture.
TEST_F(StreamControllerTest, NewPicturesRedrawNoneOfTheChromeAbove)
{
    markTipShown();
    StreamController::Options options = fastOptions();
    options.overlayHideDelay = 60;
    StreamController& w = open({640, 360}, options);
    // The set-up shows the overlay, hides it and shows it again through calls it posts.
    runPostedCalls();
    ASSERT_TRUE(waitFor([&] { return w.overlayOpacity() == 1.0; }));
    w.hideWaitingUi(false);
    auto* video = qobject_cast<RTCVideoView*>(w.videoView());
    ASSERT_NE(video, nullptr);
    video->show(); // as the driver does when the stream arrives
    w.toggleStatsOverlay();
    // Only the video view is counted at first, and the loop waits for the first frame's paint
    // before the chrome is watched.
    PaintEventCounter pictures;
    pictures.watch(video);
    video->renderFrame(RTCVideoFrame(RTCI420Buffer::create(320, 180), 0));
    ASSERT_TRUE(waitFor([&] { return !pictures.painted().isEmpty(); }));
    // Whatever the set-up still left to draw is drawn now, however slowly the loop has run.
    host->repaint();

    // The chrome counters are installed after the forced repaint, so only paints caused by the
    // next three frames count.
    PaintEventCounter chrome;
    for (QWidget* view : std::initializer_list<QWidget*>{w.navBarView(), w.volumeView(), w.statsOverlayView()})
        chrome.watch(view);
    for (int frame = 1; frame <= 3; ++frame) {
        // Each frame is awaited by a new RTCVideoView paint, counted from before its render.
        const qsizetype before = pictures.painted().count(QStringLiteral("RTCVideoView"));
        video->renderFrame(RTCVideoFrame(RTCI420Buffer::create(320, 180), 0));
        ASSERT_TRUE(waitFor([&] { return pictures.painted().count(QStringLiteral("RTCVideoView")) > before; })) << frame;
    }
    EXPECT_TRUE(chrome.painted().isEmpty()) << chrome.painted().join(QLatin1Char(' ')).toStdString();
}

TEST_F(StreamControllerTest, StatsPanelTogglesWithWaitingTexts)
{
    markTipShown();
    StreamController& w = open();
    QTest::mouseClick(w.navBarView()->statsButton(), Qt::LeftButton);
    spinEventLoop(20);
    StatsOverlayView* panel = w.statsOverlayView();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(w.navBarView()->statsActive);
    EXPECT_EQ(panel->valueLabels()[0]->text(), QStringLiteral("Waiting for stream…"));
    // The panel sits 12 px from the right and bottom edges, 280 wide, at its preferred height.
    EXPECT_EQ(panel->geometry(), QRect(1280 - 280 - 12, 720 - panel->preferredHeight() - 12, 280, panel->preferredHeight()));
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(w.navBarView()->statsActive);
    // Opening and closing each send one toggle event.
    EXPECT_EQ(std::count(events.begin(), events.end(), QStringLiteral("Tavrix: Stats Overlay Toggled")), 2);
}

TEST_F(StreamControllerTest, ClockFeedsTheWatermarkAndFailuresAreLogged)
{
    markTipShown();
    StreamController& w = open();
    // Waits up to 3000 ms for the clock to fill the date, then checks the date, the time's prefix
    // and UTC suffix, the viewer's name and, once fetched, the address; the watermark stays hidden
    // until a room description arrives.
    ASSERT_TRUE(waitFor([&] { return !w.watermarkView()->dateText().isEmpty(); }, 3000));
    EXPECT_EQ(w.watermarkView()->dateText(), QStringLiteral("2026-12-13"));
    EXPECT_TRUE(w.watermarkView()->timeText().startsWith(QStringLiteral("03:10:0")));
    EXPECT_TRUE(w.watermarkView()->timeText().endsWith(QStringLiteral(" UTC")));
    EXPECT_EQ(w.watermarkView()->displayName(), QStringLiteral("Ada Viewer"));
    ASSERT_TRUE(waitFor([&] { return !w.watermarkView()->ipAddress().isEmpty(); }));
    EXPECT_EQ(w.watermarkView()->ipAddress(), QStringLiteral("203.0.113.7"));
    EXPECT_TRUE(w.watermarkView()->isHidden()) << "no room description yet";

    SessionLogCapture log;
    // A reported fetch failure writes exactly one error line.
    w.utcDateFetcherDidFail(*w.utcDateFetcher(), UTCDateFetcherError::own(QStringLiteral("DateParsingError"), 3));
    EXPECT_EQ(linesContaining(log, QStringLiteral("Error fetching UTC time: ")).size(), 1);
}

TEST_F(StreamControllerTest, OutputStatisticsTextHasNineOrFifteenLines)
{
    StatsSnapshot s;
    s.resolutionWidth = 1920;
    s.resolutionHeight = 1080;
    // Without output lines the text has nine lines: the title, the resolution with dashes for
    // missing values, and no trailing newline. Five output lines add a blank line at index 9 and
    // then the lines themselves, 15 in all.
    const QString bare = StreamController::deckLinkStatsOverlayText(s, {});
    EXPECT_EQ(bare.split(QLatin1Char('\n')).size(), 9);
    EXPECT_TRUE(bare.startsWith(QStringLiteral("Stream Stats\n1920x1080  @  — fps    —\n")));
    EXPECT_FALSE(bare.endsWith(QLatin1Char('\n')));
    const QStringList five = {QStringLiteral("Blackmagic Output"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")};
    const QStringList withOutput = StreamController::deckLinkStatsOverlayText(s, five).split(QLatin1Char('\n'));
    ASSERT_EQ(withOutput.size(), 15);
    EXPECT_TRUE(withOutput[9].isEmpty());
    EXPECT_EQ(withOutput.mid(10), five);
}

} // namespace
