#include "StreamWindowFixture.h"

#include "DarkReviewStyle.h"

#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

class StreamControllerReviewTest : public StreamWindowFixture {
protected:
    void SetUp() override
    {
        StreamWindowFixture::SetUp();
        applyDarkFusionStyle();
    }

    StreamController& openWaiting(QSize size, bool withTip)
    {
        if (!withTip)
            markTipShown();
        StreamController::Options options = fastOptions();
        options.overlayHideDelay = 60; // stays up until a test hides it
        StreamController& w = open(size, options);
        w.webRtcDriverTitleChanged(QStringLiteral("Grading Suite"), std::nullopt);
        w.webRtcDriverSetStatusText(QStringLiteral("Waiting for livestream source..."));
        waitFor([&] { return w.labelOpacity() == 1.0 && w.overlayOpacity() == 1.0; });
        spinEventLoop(50);
        return w;
    }

    static QString sizeName(QSize size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }
};

const QSize kSizes[] = {{1280, 720}, {640, 360}};

TEST_F(StreamControllerReviewTest, WaitingWithOverlay)
{
    for (const QSize size : kSizes) {
        StreamController& w = openWaiting(size, false);
        EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-waiting-") + sizeName(size) + QStringLiteral(".png")));
        QCursor::setPos(host->mapToGlobal(QPoint(size.width() / 2, size.height() / 2)));
        spinEventLoop(20);
        w.setOverlayUiTransientVisible(false, false, false);
        EXPECT_DOUBLE_EQ(w.overlayOpacity(), 0.0);
        spinEventLoop(20);
        EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-overlay-hidden-") + sizeName(size) + QStringLiteral(".png")));
        window.reset();
    }
}

TEST_F(StreamControllerReviewTest, StatisticsPanelOpen)
{
    for (const QSize size : kSizes) {
        StreamController& w = openWaiting(size, false);
        QTest::mouseClick(w.navBarView()->statsButton(), Qt::LeftButton);
        spinEventLoop(50);
        EXPECT_TRUE(w.statsOverlayView()->isVisible());
        EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-stats-waiting-") + sizeName(size) + QStringLiteral(".png")));
        window.reset();
    }
}

TEST_F(StreamControllerReviewTest, FeatureTip)
{
    for (const QSize size : kSizes) {
        UserDefaults::remove(StreamController::kFeatureTipShownKey);
        StreamController& w = openWaiting(size, true);
        ASSERT_TRUE(waitFor([&] { return w.featureTipPopover() != nullptr; }));
        spinEventLoop(50);
        EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-feature-tip-") + sizeName(size) + QStringLiteral(".png")));
        window.reset();
    }
}

} // namespace
