/*
 * Drives StatsOverlayView as a live widget: its starting dashes and waiting texts, how the eight
 * value lines format a StatsSnapshot, the strict warning-colour thresholds, reuse of the
 * output-section labels, and the checkbox and close button reporting to a delegate. FakePanelOwner
 * records each delegate callback. liveSnapshot supplies one full set of values, and line and color
 * read one value label by index. The last test renders the panel on a backdrop and saves two PNG
 * images.
 */
#include "diagnostics/StatsOverlayView.h"
#include "diagnostics/SystemColors.h"
#include "support/EventLoopWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Counts close requests and keeps every toggle value in order, so tests can check both how many
// callbacks came and in which sequence.
class FakePanelOwner : public QObject, public StatsOverlayViewDelegate {
public:
    void statsOverlayCloseRequested() override { ++closeRequests; }
    void statsOverlayDeckLinkStatsToggled(bool enabled) override { toggles.push_back(enabled); }
    int closeRequests = 0;
    std::vector<bool> toggles;
};

StatsSnapshot liveSnapshot()
{
    StatsSnapshot s;
    s.resolutionWidth = 1920;
    s.resolutionHeight = 1080;
    s.fps = 59.94;
    s.videoCodec = QStringLiteral("H264");
    s.audioCodec = QStringLiteral("opus");
    s.videoBitrateMbps = 6.4;
    s.audioBitrateKbps = 128.4;
    s.framesReceived = 12345;
    s.framesDropped = 2;
    s.packetLossPercent = 0.1;
    s.jitterMs = 3.25;
    s.rttMs = 42.7;
    s.candidateType = QStringLiteral("host");
    s.videoTotalMB = 215.3;
    s.audioTotalMB = 3.04;
    s.audioLevelDb = -18.4;
    s.streamDurationSeconds = 411;
    s.bitDepth = 10;
    s.colorPrimaries = QStringLiteral("Rec.2020");
    s.transferFunction = QStringLiteral("PQ");
    return s;
}

QString line(const StatsOverlayView& view, int i)
{
    // The index is not checked; it must be below the number of value labels.
    return view.valueLabels()[static_cast<size_t>(i)]->text();
}

QColor color(const StatsOverlayView& view, int i)
{
    return StatsOverlayView::textColor(view.valueLabels()[static_cast<size_t>(i)]);
}

TEST(StatsOverlayViewTest, StartsWithDashesAndShowsWaitingTexts)
{
    StatsOverlayView view;
    // All eight value labels exist from construction, and each starts as an em dash.
    ASSERT_EQ(view.valueLabels().size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(line(view, i), QString(QChar(0x2014)));
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Stream Stats"));
    EXPECT_EQ(view.closeButton()->text(), QString(QChar(0x00D7)));
    EXPECT_EQ(view.deckLinkCheckboxLabel()->text(), QStringLiteral("Show on Blackmagic output"));

    // Output lines are set first, so the checks below show that the waiting state hides that
    // section and removes its labels.
    view.setDeckLinkLines({QStringLiteral("Blackmagic Output"), QStringLiteral("x")});
    view.showWaitingState();
    EXPECT_EQ(line(view, 0), QStringLiteral("Waiting for stream…"));
    EXPECT_EQ(line(view, 1), QStringLiteral("Stats will appear once connected."));
    for (int i = 2; i < 8; ++i)
        EXPECT_TRUE(line(view, i).isEmpty());
    EXPECT_FALSE(view.isDeckLinkSectionVisible());
    EXPECT_TRUE(view.deckLinkLabels().empty());
}

TEST(StatsOverlayViewTest, LiveLinesReadTheSnapshot)
{
    StatsOverlayView view;
    view.update(liveSnapshot());
    // 59.94 fps shows as 60 with no decimals, and the 128.4 kbps audio rate below shows as 128.
    EXPECT_EQ(line(view, 0), QStringLiteral("1920x1080  @  60 fps    H264"));
    EXPECT_EQ(line(view, 1), liveSnapshot().formatDescription());
    EXPECT_EQ(line(view, 2), QStringLiteral("Video  6.4 Mbps    Audio  128 kbps"));
    // RTT 42.7 shows as 42, cut off rather than rounded, while jitter 3.25 shows as 3.2.
    EXPECT_EQ(line(view, 3), QStringLiteral("RTT  42 ms    Jitter  3.2 ms"));
    // The dropped and frames parts come from the snapshot's own helpers, so only the surrounding
    // layout is checked here.
    EXPECT_EQ(line(view, 4), QStringLiteral("Loss  0.1%    Dropped  ") + liveSnapshot().droppedFramesString());
    EXPECT_EQ(line(view, 5), QStringLiteral("Frames  ") + liveSnapshot().framesReceivedString() + QStringLiteral("    Duration  6:51"));
    EXPECT_EQ(line(view, 6), QStringLiteral("Audio  opus  -18 dBFS    Route  host"));
    EXPECT_EQ(line(view, 7), QStringLiteral("Received  V: 215.3 MB  A: 3.0 MB"));
    EXPECT_EQ(color(view, 0), SystemColors::label());
    EXPECT_EQ(color(view, 5), SystemColors::secondaryLabel());
}

TEST(StatsOverlayViewTest, UnknownFrameRateAndAudioLevelShowDashes)
{
    StatsOverlayView view;
    StatsSnapshot s = liveSnapshot();
    s.fps = 0;
    // Zero fps and an audio level of -100, the snapshot's default, count as unknown and show an em
    // dash.
    s.audioLevelDb = -100;
    view.update(s);
    EXPECT_TRUE(line(view, 0).contains(QStringLiteral("@  — fps")));
    EXPECT_EQ(line(view, 6), QStringLiteral("Audio  opus  —    Route  host"));
}

TEST(StatsOverlayViewTest, WarningColoursHaveStrictThresholds)
{
    struct Case {
        const char* name;
        double rtt;
        double loss;
        int64_t received;
        int64_t dropped;
        QColor rttColor;
        QColor lossColor;
    };
    const QColor secondary = SystemColors::secondaryLabel();
    // RTT turns yellow only above 150 and loss orange only above 2.0. One dropped frame with 100
    // received is orange, but with 199 received it is not. Drops with no frames received stay
    // uncoloured.
    const Case cases[] = {
        {"calm", 150, 2.0, 100, 0, secondary, secondary},
        {"slow and lossy", 151, 2.1, 100, 0, SystemColors::yellow(), SystemColors::orange()},
        {"one dropped of a hundred", 10, 0, 100, 1, secondary, SystemColors::orange()},
        {"half a percent dropped", 10, 0, 199, 1, secondary, secondary},
        {"dropped before any frame", 10, 0, 0, 5, secondary, secondary},
    };
    // One view serves every case, so each update must also reset colours to secondary after a
    // warning.
    StatsOverlayView view;
    for (const Case& c : cases) {
        StatsSnapshot s = liveSnapshot();
        s.rttMs = c.rtt;
        s.packetLossPercent = c.loss;
        s.framesReceived = c.received;
        s.framesDropped = c.dropped;
        view.update(s);
        EXPECT_EQ(color(view, 3), c.rttColor) << c.name;
        EXPECT_EQ(color(view, 4), c.lossColor) << c.name;
    }
}

TEST(StatsOverlayViewTest, DeckLinkLabelsAreRebuiltOnlyWhenTheirNumberChanges)
{
    StatsOverlayView view;
    const int bare = view.preferredHeight();
    const QStringList five = {QStringLiteral("Blackmagic Output"), QStringLiteral("DeckLink Mini Monitor 4K    auto"),
                              QStringLiteral("1920x1080 @ 50.00fps    10-bit v210"), QStringLiteral("Rec.709 SDR    Live    Audio embedded"),
                              QStringLiteral("120/118 frames")};
    view.setDeckLinkLines(five);
    const std::vector<QLabel*> first = view.deckLinkLabels();
    ASSERT_EQ(first.size(), 5u);
    // The first output line is a bold heading in the primary label colour; the rest use the
    // secondary colour.
    EXPECT_TRUE(first[0]->font().bold());
    EXPECT_EQ(StatsOverlayView::textColor(first[0]), SystemColors::label());
    EXPECT_EQ(StatsOverlayView::textColor(first[1]), SystemColors::secondaryLabel());
    const int withSection = view.preferredHeight();
    EXPECT_GT(withSection, bare);

    QStringList next = five;
    next[4] = QStringLiteral("170/168 frames");
    // Only a text changes and the count stays five, so the same QLabel objects and height are
    // kept.
    view.setDeckLinkLines(next);
    EXPECT_EQ(view.deckLinkLabels(), first) << "same labels, new texts";
    EXPECT_EQ(view.deckLinkLabels()[4]->text(), QStringLiteral("170/168 frames"));
    EXPECT_EQ(view.preferredHeight(), withSection);

    // An empty list removes the labels, hides the section and brings the height back to the bare
    // value.
    view.setDeckLinkLines({});
    EXPECT_TRUE(view.deckLinkLabels().empty());
    EXPECT_FALSE(view.isDeckLinkSectionVisible());
    EXPECT_EQ(view.preferredHeight(), bare);
}

TEST(StatsOverlayViewTest, CheckboxLabelClickActsLikeTheCheckbox)
{
    FakePanelOwner owner;
    StatsOverlayView view;
    view.setDelegate(&owner);
    // The view is sized and shown so the label and checkbox have real geometry to take the clicks.
    view.resize(StatsOverlayView::panelWidth, view.preferredHeight());
    view.show();
    QTest::mouseClick(view.deckLinkCheckboxLabel(), Qt::LeftButton);
    EXPECT_TRUE(view.isDeckLinkCheckboxOn());
    QTest::mouseClick(view.deckLinkCheckbox(), Qt::LeftButton, {}, view.deckLinkCheckbox()->rect().center());
    EXPECT_FALSE(view.isDeckLinkCheckboxOn());
    // The programmatic toggle reports to the delegate just as the two clicks did, giving three
    // toggles in order.
    view.toggleDeckLinkCheckbox();
    EXPECT_EQ(owner.toggles, std::vector<bool>({true, false, true}));
}

TEST(StatsOverlayViewTest, CloseAsksTheDelegateAndNeverHidesThePanel)
{
    FakePanelOwner owner;
    StatsOverlayView view;
    view.show();
    QTest::mouseClick(view.closeButton(), Qt::LeftButton); // no delegate: nothing happens
    view.setDelegate(&owner);
    QTest::mouseClick(view.closeButton(), Qt::LeftButton);
    EXPECT_EQ(owner.closeRequests, 1);
    // The panel stays visible after the request; hiding it is left to the delegate.
    EXPECT_TRUE(view.isVisible());
}

TEST(StatsOverlayViewTest, ReviewPictures)
{
    // The Fusion style keeps the rendered images from depending on the platform's own style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QWidget backdrop;
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, QColor(20, 40, 70));
    backdrop.setPalette(palette);
    auto* view = new StatsOverlayView(&backdrop);
    auto place = [&] {
        // Leaves a 12-pixel margin on each side, then spins the event loop briefly so layout and
        // painting settle before the grab.
        backdrop.resize(StatsOverlayView::panelWidth + 24, view->preferredHeight() + 24);
        view->setGeometry(12, 12, StatsOverlayView::panelWidth, view->preferredHeight());
        backdrop.show();
        spinEventLoop(20);
    };
    const QString folder = QDir::currentPath();
    view->showWaitingState();
    place();
    EXPECT_TRUE(backdrop.grab().save(folder + QStringLiteral("/stats-overlay-waiting.png")));

    StatsSnapshot s = liveSnapshot();
    // An RTT of 180 is above the 150 threshold, so the RTT line is yellow in the live image.
    s.rttMs = 180;
    view->update(s);
    view->setDeckLinkLines({QStringLiteral("Blackmagic Output"), QStringLiteral("DeckLink Mini Monitor 4K    auto"),
                            QStringLiteral("1920x1080 @ 59.94fps    10-bit v210"), QStringLiteral("Rec.2020 PQ (HDR)    Live    Audio embedded"),
                            QStringLiteral("4210/4206 frames")});
    // Turns the checkbox on for the picture; no delegate is set, so no callback runs.
    view->toggleDeckLinkCheckbox();
    place();
    EXPECT_TRUE(backdrop.grab().save(folder + QStringLiteral("/stats-overlay-live.png")));
}

} // namespace
