/*
 * Renders the stream window in a dark Fusion style at 1280 × 720 and 640 × 360 and saves a PNG of
 * each state for visual review: waiting with the overlay shown and hidden, the statistics panel
 * open, the playing chrome over a still test picture, and the feature tip. openWaiting brings each
 * window to the waiting state with title and status text and waits for the fades to finish. Each
 * loop turn destroys its window before opening the next size.
 */
#include "StreamWindowFixture.h"

#include "DarkReviewStyle.h"

#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoView.h"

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
        // The dark style is applied after the base set-up, before any window opens.
        applyDarkFusionStyle();
    }

    StreamController& openWaiting(QSize size, bool withTip)
    {
        // Unless the test wants the tip, it is marked as shown so no popover covers the
        // screenshot.
        if (!withTip)
            markTipShown();
        StreamController::Options options = fastOptions();
        options.overlayHideDelay = 60; // stays up until a test hides it
        StreamController& w = open(size, options);
        // Sets a title with no format and the waiting text, then waits for label and overlay to be
        // fully opaque and lets 50 ms pass so the capture isn't mid-fade.
        w.webRtcDriverTitleChanged(QStringLiteral("Grading Suite"), std::nullopt);
        w.webRtcDriverSetStatusText(QStringLiteral("Waiting for livestream source..."));
        waitFor([&] { return w.labelOpacity() == 1.0 && w.overlayOpacity() == 1.0; });
        spinEventLoop(50);
        return w;
    }

    // Gives file-name suffixes such as 1280x720.
    static QString sizeName(QSize size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }
};

const QSize kSizes[] = {{1280, 720}, {640, 360}};

// Eight colour bars above a grey ramp, so that the chrome is seen over light, dark and colour.
RTCVideoFrame stillPicture()
{
    // The top two thirds of the luma plane take a bar's first value by column, x × 8 / width
    // picking bars 0 to 7; the bottom third is a ramp from 16 at the left to 234 at x 1279.
    constexpr int kWidth = 1280;
    constexpr int kHeight = 720;
    static const uint8_t bars[8][3] = {{235, 128, 128}, {219, 16, 138}, {188, 154, 16}, {173, 42, 26},
                                       {78, 214, 230}, {63, 102, 240}, {32, 240, 118}, {16, 128, 128}};
    const auto buffer = RTCI420Buffer::create(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            buffer->mutableDataY()[y * buffer->strideY() + x]
                = y < kHeight * 2 / 3 ? bars[x * 8 / kWidth][0] : static_cast<uint8_t>(16 + x * 219 / kWidth);
    // The chroma planes use the same two-thirds split over their own dimensions, taking the bar's
    // second and third values, and 128 under the ramp.
    for (int y = 0; y < buffer->chromaHeight(); ++y)
        for (int x = 0; x < buffer->chromaWidth(); ++x) {
            const bool bar = y < buffer->chromaHeight() * 2 / 3;
            buffer->mutableDataU()[y * buffer->strideU() + x] = bar ? bars[x * 8 / buffer->chromaWidth()][1] : 128;
            buffer->mutableDataV()[y * buffer->strideV() + x] = bar ? bars[x * 8 / buffer->chromaWidth()][2] : 128;
        }
    // The frame is stamped with time 0.
    return RTCVideoFrame(buffer, 0);
}

StatsSnapshot playingSnapshot()
{
    // Fixed values, so the panel looks the same in every capture.
    StatsSnapshot s;
    s.resolutionWidth = 1280;
    s.resolutionHeight = 720;
    s.fps = 30;
    s.videoCodec = QStringLiteral("H264");
    s.audioCodec = QStringLiteral("opus");
    s.videoBitrateMbps = 4.2;
    s.audioBitrateKbps = 64;
    s.framesReceived = 12345;
    s.jitterMs = 1.5;
    s.rttMs = 12;
    s.candidateType = QStringLiteral("host");
    s.videoTotalMB = 215.3;
    s.audioTotalMB = 3.04;
    s.audioLevelDb = -20;
    s.streamDurationSeconds = 411;
    s.bitDepth = 8;
    return s;
}

TEST_F(StreamControllerReviewTest, WaitingWithOverlay)
{
    for (const QSize size : kSizes) {
        StreamController& w = openWaiting(size, false);
        EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-waiting-") + sizeName(size) + QStringLiteral(".png")));
        // Moves the real cursor into the middle of the window; after the hide call the opacity
        // must already be 0, before any events run.
        QCursor::setPos(host->mapToGlobal(QPoint(size.width() / 2, size.height() / 2)));
        spinEventLoop(20);
        w.setOverlayUiTransientVisible(false, false, false);
        EXPECT_DOUBLE_EQ(w.overlayOpacity(), 0.0);
        spinEventLoop(20);
        EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-overlay-hidden-") + sizeName(size) + QStringLiteral(".png")));
        // Destroys the window before the next size opens.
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

TEST_F(StreamControllerReviewTest, PlayingChromeOverAPicture)
{
    for (const QSize size : kSizes) {
        markTipShown();
        StreamController::Options options = fastOptions();
        options.overlayHideDelay = 60;
        options.clock.clock = [] { return std::chrono::nanoseconds(0); }; // the watermark's time stands still
        StreamController& w = open(size, options);
        WatermarkOverlayView& watermark = *w.watermarkView();
        // Waits until the watermark has its time and address text and the overlay is fully shown.
        ASSERT_TRUE(waitFor([&] { return !watermark.timeText().isEmpty() && !watermark.ipAddress().isEmpty() && w.overlayOpacity() == 1.0; }));
        w.webRtcDriverTitleChanged(QStringLiteral("Grading Suite"), QStringLiteral("8-bit I420"));
        // Removes the waiting UI without animation, then the video view is shown and given the
        // still picture.
        w.hideWaitingUi(false);
        auto* video = qobject_cast<RTCVideoView*>(w.videoView());
        ASSERT_NE(video, nullptr);
        video->show(); // as the driver does when the stream arrives
        video->renderFrame(stillPicture());
        // Opens the statistics panel and fills it with the playing snapshot.
        w.toggleStatsOverlay();
        w.statsOverlayView()->update(playingSnapshot());
        spinEventLoop(50);
        // Shown as for a room with a watermark, once the window's layout has settled.
        watermark.setRoomLine(QStringLiteral("room-7 / 48213 / team-3"));
        watermark.show();
        spinEventLoop(20);
        EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-playing-chrome-") + sizeName(size) + QStringLiteral(".png")));
        window.reset();
    }
}

TEST_F(StreamControllerReviewTest, FeatureTip)
{
    for (const QSize size : kSizes) {
        // Clears the shown flag so the tip appears; openWaiting is told not to mark it again.
        UserDefaults::remove(StreamController::kFeatureTipShownKey);
        StreamController& w = openWaiting(size, true);
        ASSERT_TRUE(waitFor([&] { return w.featureTipPopover() != nullptr; }));
        spinEventLoop(50);
        EXPECT_TRUE(saveReview(*host, QStringLiteral("stream-feature-tip-") + sizeName(size) + QStringLiteral(".png")));
        window.reset();
    }
}

} // namespace
