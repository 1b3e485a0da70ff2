/*
 * Tests NavBarView and its back button against a fake delegate that records each callback. They
 * check that clicks on the back, stats and output buttons reach the delegate in order, and that
 * button colours follow the flags once the update calls run. They also check where layout puts the
 * back button, title and right-hand buttons, windowed and full screen, that a long title is elided
 * within its margins, and how the back button's look and size hint follow its constants.
 */
#include "app/BackButtonView.h"
#include "app/BoxView.h"
#include "app/ImageView.h"
#include "app/NavBarView.h"
#include "diagnostics/SystemColors.h"
#include "support/EventLoopWait.h"

#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Appends one tag per delegate call so a test can compare the exact order of calls.
class FakeNavBarOwner : public QObject, public NavBarViewDelegate {
public:
    void navBarViewBackPressed() override { calls << QStringLiteral("back"); }
    void navBarViewStatsToggled() override { calls << QStringLiteral("stats"); }
    void navBarViewDeckLinkToggled() override { calls << QStringLiteral("decklink"); }
    QStringList calls;
};

TEST(NavBarViewTest, ButtonsReachTheDelegate)
{
    FakeNavBarOwner owner;
    NavBarView bar(&owner);
    bar.resize(1280, 40);
    bar.show();
    QTest::mouseClick(bar.backButtonView(), Qt::LeftButton);
    QTest::mouseClick(bar.statsButton(), Qt::LeftButton);
    QTest::mouseClick(bar.deckLinkButton(), Qt::LeftButton);
    EXPECT_EQ(owner.calls, QStringList({QStringLiteral("back"), QStringLiteral("stats"), QStringLiteral("decklink")}));
}

TEST(NavBarViewTest, ButtonColoursFollowTheFlags)
{
    struct Case {
        bool active;
        bool running;
        QColor expected;
    };
    // Off is this grey; the output button is green whenever running is set, whatever the active
    // flag, and blue only when active alone.
    const QColor grey(192, 192, 192);
    const Case cases[] = {
        {false, false, grey},
        {true, false, SystemColors::blue()},
        {false, true, SystemColors::green()},
        {true, true, SystemColors::green()},
    };
    FakeNavBarOwner owner;
    NavBarView bar(&owner);
    // Setting the public flags doesn't recolour; updateDeckLinkButton must run before the colour
    // is read. The label is the same in all four states.
    for (const Case& c : cases) {
        bar.deckLinkActive = c.active;
        bar.deckLinkOutputRunning = c.running;
        bar.updateDeckLinkButton();
        EXPECT_EQ(NavBarView::buttonColor(bar.deckLinkButton()), c.expected) << c.active << c.running;
        EXPECT_EQ(bar.deckLinkButton()->text(), QStringLiteral("Blackmagic Output (Beta)"));
    }
    // The stats button starts grey and turns blue only after statsActive is set and
    // updateStatsButton runs.
    EXPECT_EQ(NavBarView::buttonColor(bar.statsButton()), grey);
    bar.statsActive = true;
    bar.updateStatsButton();
    EXPECT_EQ(NavBarView::buttonColor(bar.statsButton()), SystemColors::blue());
    EXPECT_EQ(bar.statsButton()->text(), QStringLiteral("Stats"));
}

TEST(NavBarViewTest, LayoutPlacesBackButtonTitleAndButtons)
{
    FakeNavBarOwner owner;
    QWidget window;
    window.resize(1280, 720);
    auto* bar = new NavBarView(&owner, &window);
    bar->setGeometry(0, 0, 1280, 40);
    window.show();
    bar->setTitle(QStringLiteral("Room"));

    // Windowed, the back button sits at the regular origin, 8 px down; stats ends at the right
    // margin, and the output button ends 8 px left of stats.
    const QRect back = bar->backButtonView()->geometry();
    EXPECT_EQ(back.x(), NavBarView::kBackButtonOriginX_Regular);
    EXPECT_EQ(back.height(), BackButtonView::kHeight);
    EXPECT_EQ(back.y(), 8);
    const QRect stats = bar->statsButton()->geometry();
    EXPECT_EQ(stats.x() + stats.width(), 1280 - NavBarView::kTitleMinHmargin);
    const QRect deckLink = bar->deckLinkButton()->geometry();
    EXPECT_EQ(deckLink.x() + deckLink.width(), stats.x() - 8);
    // A short title is centred.
    const QRect title = bar->titleLabelView()->geometry();
    // A short title may be off centre by at most 1 px.
    EXPECT_LE(std::abs(title.center().x() - 640), 1);
    EXPECT_EQ(bar->titleLabelView()->text(), QStringLiteral("Room"));

    // After going full screen, layout() is called before the back button's x is read, which must
    // then be the full-screen origin.
    window.showFullScreen();
    bar->layout();
    EXPECT_EQ(bar->backButtonView()->x(), NavBarView::kBackButtonOriginX_FullScreen);
}

TEST(NavBarViewTest, LongTitleStaysBetweenBackButtonAndRightMargin)
{
    FakeNavBarOwner owner;
    NavBarView bar(&owner);
    bar.resize(700, 40);
    bar.show();
    // 200 W's plus the 17-character suffix can't fit in 700 px: the label must lie between the
    // back button's right edge plus the margin and the right margin, and end in an ellipsis
    // (U+2026), while title() keeps all 217 characters.
    bar.setTitle(QString(200, QLatin1Char('W')) + QStringLiteral(" (1080p60 10-bit)"));
    const QRect title = bar.titleLabelView()->geometry();
    EXPECT_GE(title.x(), bar.backButtonView()->geometry().right() + 1 + NavBarView::kTitleMinHmargin);
    EXPECT_LE(title.x() + title.width(), 700 - NavBarView::kTitleMinHmargin);
    EXPECT_TRUE(bar.titleLabelView()->text().endsWith(QChar(0x2026))) << "truncated at the tail";
    EXPECT_EQ(bar.title().size(), 200 + 17);
}

TEST(BackButtonViewTest, LookFollowsHoverAndPress)
{
    FakeNavBarOwner owner;
    NavBarView bar(&owner);
    BackButtonView* button = bar.backButtonView();
    bar.resize(800, 40);
    bar.show();
    // Idle and hover backgrounds are these greys at kBgAlpha; the image is half transparent at
    // rest and opaque while pressed.
    QColor idle(80, 80, 80);
    idle.setAlphaF(BackButtonView::kBgAlpha);
    QColor hover(112, 112, 112);
    hover.setAlphaF(BackButtonView::kBgAlpha);
    EXPECT_EQ(button->bgView()->bgColor(), idle);
    EXPECT_DOUBLE_EQ(button->imageView()->alpha(), 0.5);

    // A synthetic enter event sets hover without moving the real cursor; the Leave event later
    // brings back the idle colour.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_TRUE(button->isHovering());
    EXPECT_EQ(button->bgView()->bgColor(), hover);

    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(button->imageView()->alpha(), 1.0);
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(button->imageView()->alpha(), 0.5);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->bgView()->bgColor(), idle);
    // The press and release in between count as exactly one back call.
    EXPECT_EQ(owner.calls, QStringList({QStringLiteral("back")}));
}

TEST(BackButtonViewTest, IntrinsicSizeLeavesRoomForImageAndPadding)
{
    FakeNavBarOwner owner;
    NavBarView bar(&owner);
    const QSize size = bar.backButtonView()->sizeHint();
    const QSize image = bar.backButtonView()->imageView()->imageSize();
    EXPECT_EQ(size.height(), BackButtonView::kHeight);
    const int title = QFontMetrics(bar.backButtonView()->font()).horizontalAdvance(QStringLiteral("Back"));
    // The width must cover the Back title, the image width and 20 + 5 + 20 of padding and gap; the
    // image must not be empty, or the width check would hold without it.
    EXPECT_GE(size.width(), title + 20 + image.width() + 5 + 20);
    EXPECT_FALSE(image.isEmpty());
}

} // namespace
