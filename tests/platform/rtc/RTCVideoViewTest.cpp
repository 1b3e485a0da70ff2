/*
 * Tests RTCVideoView as a renderer. It names the format of the frames it renders and tells its
 * delegate of each format change once, and again after a reset. It also posts video size changes
 * to the main thread, paints the newest frame aspect-fit on black, and leaves its track when
 * destroyed. ViewDelegate records each size, whether every size call ran on the main thread, and a
 * count of format reports.
 */
#include "platform/rtc/RTCPixelBuffer.h"
#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoTrack.h"
#include "platform/rtc/RTCVideoView.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class ViewDelegate : public RTCVideoViewDelegate {
public:
    void videoViewDidChangeVideoSize(RTCVideoView*, QSize size) override
    {
        sizes.push_back(size);
        // This stays true only if every size callback ran on the application's main thread.
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
    }
    void vantleHandleVideoViewPixelFormatChanged(RTCVideoView*) override { ++formatReports; }

    std::vector<QSize> sizes;
    bool onMainThread = true;
    // This is atomic because format reports arrive from the render thread in
    // ReportsEachFormatChangeOnceAndAfterAReset.
    std::atomic<int> formatReports{0};
};

RTCVideoFrame pixelFrame(uint32_t format, RTCPixelBufferColor color, int width = 64, int height = 36)
{
    // Creates a 64x36 pixel buffer by default, in the given format and colour description.
    return RTCVideoFrame(RTCPixelBuffer::create(format, width, height, color), 0);
}

} // namespace

TEST(RTCVideoViewTest, NamesTheFormatOfTheFrames)
{
    struct Case {
        const char* name;
        RTCVideoFrame frame;
        bool tenBit;
        const char* text;
    };
    // The expected text gives the bit depth and layout, then the primaries and a PQ or HLG
    // transfer when known, and adds "(HDR)" only for PQ or HLG. The Rec.709 transfer adds nothing,
    // and an empty colour description gives just "10-bit P010".
    const Case cases[] = {
        {"software I420", RTCVideoFrame(RTCI420Buffer::create(64, 36), 0), false, "8-bit I420"},
        {"NV12", pixelFrame(kRTCPixelFormat420YpCbCr8BiPlanarVideoRange, {}), false, "8-bit NV12"},
        {"P010 Rec.709 SDR", pixelFrame(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, {RTCColorPrimaries::Bt709, RTCTransferFunction::Bt709}),
         true, "10-bit P010 Rec.709"},
        {"P010 PQ", pixelFrame(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, {RTCColorPrimaries::Bt2020, RTCTransferFunction::Pq}), true,
         "10-bit P010 Rec.2020 PQ (HDR)"},
        {"P010 HLG full range", pixelFrame(kRTCPixelFormat420YpCbCr10BiPlanarFullRange, {RTCColorPrimaries::Bt2020, RTCTransferFunction::Hlg}),
         true, "10-bit P010 Rec.2020 HLG (HDR)"},
        {"P010 unknown colour", pixelFrame(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, {}), true, "10-bit P010"},
    };
    for (const Case& c : cases) {
        // A fresh view in each case makes the format start out unknown.
        RTCVideoView view;
        EXPECT_FALSE(view.isVantleFormatKnown()) << c.name;
        view.renderFrame(c.frame);
        EXPECT_TRUE(view.isVantleFormatKnown()) << c.name;
        EXPECT_EQ(view.isVantleFormat10Bit(), c.tenBit) << c.name;
        EXPECT_EQ(view.vantleFormatString().toStdString(), c.text) << c.name;
        // Checks that "HDR" appears exactly when the expected text names PQ or HLG.
        const bool hdr = view.vantleFormatString().contains(QLatin1String("HDR"));
        EXPECT_EQ(hdr, QString::fromLatin1(c.text).contains(QLatin1String("PQ")) || QString::fromLatin1(c.text).contains(QLatin1String("HLG")))
            << c.name;
    }
}

TEST(RTCVideoViewTest, ReportsEachFormatChangeOnceAndAfterAReset)
{
    RTCVideoView view;
    ViewDelegate delegate;
    view.setDelegate(&delegate);
    const RTCVideoFrame sdr(RTCI420Buffer::create(64, 36), 0);
    const RTCVideoFrame pq = pixelFrame(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, {RTCColorPrimaries::Bt2020, RTCTransferFunction::Pq});
    // The frames sdr, sdr, pq, pq bring two reports: unknown to I420, then I420 to P010 PQ. The
    // repeated frames bring none.
    std::thread render([&] {
        view.renderFrame(sdr);
        view.renderFrame(sdr);
        view.renderFrame(pq);
        view.renderFrame(pq);
    });
    render.join();
    EXPECT_EQ(delegate.formatReports, 2);

    // The reset clears the known flag, the 10-bit flag and the string, so the next pq frame counts
    // as a change.
    view.resetVantleFormatToUnknown();
    EXPECT_FALSE(view.isVantleFormatKnown());
    EXPECT_FALSE(view.isVantleFormat10Bit());
    EXPECT_TRUE(view.vantleFormatString().isEmpty());
    view.renderFrame(pq);
    EXPECT_EQ(delegate.formatReports, 3) << "the same format is reported again after a reset";

    // With no delegate, the change back to sdr is still not reported to the old one.
    view.setDelegate(nullptr);
    view.renderFrame(sdr);
    EXPECT_EQ(delegate.formatReports, 3);
}

TEST(RTCVideoViewTest, ReportsVideoSizeChangesOnTheMainThread)
{
    RTCVideoView view;
    ViewDelegate delegate;
    view.setDelegate(&delegate);
    auto track = RTCVideoTrack::create(QStringLiteral("v"));
    track->addRenderer(&view);
    // Three frames with two distinct sizes are delivered from a thread other than the main one.
    std::thread render([&] {
        track->deliverFrame(RTCVideoFrame(RTCI420Buffer::create(320, 240), 0));
        track->deliverFrame(RTCVideoFrame(RTCI420Buffer::create(320, 240), 0));
        track->deliverFrame(RTCVideoFrame(RTCI420Buffer::create(1280, 720), 0));
    });
    render.join();
    // Nothing arrives before the event loop runs. qWaitFor spins the loop for up to 2000 ms until
    // both sizes are posted.
    EXPECT_TRUE(delegate.sizes.empty()) << "sizes arrive through the main event loop";
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.sizes.size() == 2; }, 2000));
    EXPECT_EQ(delegate.sizes[0], QSize(320, 240));
    EXPECT_EQ(delegate.sizes[1], QSize(1280, 720));
    EXPECT_TRUE(delegate.onMainThread);
    // videoSize holds the latest size once the posted changes have run.
    EXPECT_EQ(view.videoSize(), QSize(1280, 720));
}

TEST(RTCVideoViewTest, PaintsTheNewestFrameAspectFitOnBlack)
{
    RTCVideoView view;
    // A 160x90 frame fitted into 200x200 becomes 200 x 112.5, centred with bars about 44 px tall.
    // So y = 5 and y = 195 fall in the bars, and the centre and x = 2 fall in the picture.
    view.resize(200, 200);
    auto buffer = RTCI420Buffer::create(160, 90);
    // Only the Y plane is written. U and V keep the values the new buffer starts with.
    std::memset(buffer->mutableDataY(), 235, size_t(buffer->strideY()) * 90); // white picture
    view.renderFrame(RTCVideoFrame(buffer, 0));
    const QImage image = view.grab().toImage();
    ASSERT_EQ(image.size(), QSize(200, 200));
    EXPECT_EQ(QColor(image.pixel(100, 5)), QColor(Qt::black)) << "bar above the 16:9 picture";
    EXPECT_EQ(QColor(image.pixel(100, 195)), QColor(Qt::black)) << "bar below";
    EXPECT_GT(qGray(image.pixel(100, 100)), 240) << "picture in the middle";
    EXPECT_GT(qGray(image.pixel(2, 100)), 240) << "full width";
}

TEST(RTCVideoViewTest, DestroyedViewLeavesItsTrack)
{
    auto track = RTCVideoTrack::create(QStringLiteral("v"));
    {
        RTCVideoView view;
        track->addRenderer(&view);
        EXPECT_EQ(track->rendererCount(), 1);
    }
    EXPECT_EQ(track->rendererCount(), 0);
    track->deliverFrame(RTCVideoFrame(RTCI420Buffer::create(16, 16), 0));
}
