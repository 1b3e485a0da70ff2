// The DeckLink renderer on a video track: interval statistics, stutters, depth and colour, and
// frames handed on to the output.
#include "DeckLinkOutputManagerTestSupport.h"

#include "decklink/DeckLinkRenderer.h"
#include "platform/rtc/RTCPixelBuffer.h"
#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoTrack.h"

using namespace std::chrono_literals;

// One device with two modes; each test attaches the renderer to a track and delivers frames with
// controlled timing.
class DeckLinkRendererTest : public OutputManagerFixture {
protected:
    void SetUp() override
    {
        OutputManagerFixture::SetUp();
        makeManager({virtualDevice("Playout", {"1080p25", "1080p50"})});
        // The renderer keeps its own clock, separate from the manager's detection clock.
        renderer = std::make_unique<DeckLinkRenderer>(manager, rendererClock.clock());
        track = RTCVideoTrack::create(QStringLiteral("video-1"));
    }
    void TearDown() override
    {
        renderer.reset();
        OutputManagerFixture::TearDown();
    }

    // Delivers one frame interval after the previous one.
    void deliver(const std::shared_ptr<const RTCVideoFrameBuffer>& buffer, std::chrono::nanoseconds interval = 40ms)
    {
        // Both clocks move by the same interval, so the renderer's statistics and the manager's
        // detection see the same spacing.
        rendererClock.advance(interval);
        detectionClock.advance(interval);
        // The frame timestamp is 0; the timing comes only from the clocks.
        track->deliverFrame(RTCVideoFrame(buffer, 0));
    }

    static std::shared_ptr<const RTCVideoFrameBuffer> i420(int width = 64, int height = 36)
    {
        return RTCI420Buffer::create(width, height);
    }
    static std::shared_ptr<const RTCVideoFrameBuffer> p010(RTCTransferFunction transfer, RTCColorPrimaries primaries)
    {
        // 10-bit video-range 4:2:0 with the given primaries and transfer and a Bt2020 matrix.
        return RTCPixelBuffer::create(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, 64, 36, {primaries, transfer, RTCYCbCrMatrix::Bt2020});
    }

    ManualTestClock rendererClock;
    std::unique_ptr<DeckLinkRenderer> renderer;
    std::shared_ptr<RTCVideoTrack> track;
};

TEST_F(DeckLinkRendererTest, LogsIntervalStatisticsAtFixedFrames)
{
    renderer->attach(track);
    EXPECT_EQ(log.texts().last(), QStringLiteral("DeckLink renderer attached to video track (track id: video-1)"));
    log.clear();
    // Thirty frames, one 50ms gap; frame 1 has no interval, so 28 × 40 + 50 = 1170ms over 29
    // intervals gives the 40.3ms average.
    for (int i = 0; i < 30; ++i)
        deliver(i420(), i == 10 ? 50ms : 40ms);
    const QStringList lines = log.starting(QStringLiteral("DeckLink renderer: frame #"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("DeckLink renderer: frame #1 — 64x36"));
    EXPECT_EQ(lines[1], QStringLiteral(
        "DeckLink renderer: frame #30 — 64x36 — interval avg 40.3ms p50 40.0ms p99 50.0ms max 50.0ms stutters 0"));
    // Up to frame 600 the renderer logs only at frames 30, 60, 300 and 600 after frame 1.
    for (int i = 30; i < 600; ++i)
        deliver(i420());
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink renderer: frame #")).size(), 5) << "1, 30, 60, 300, 600";
    EXPECT_EQ(manager->detectedWidth(), 64);
    EXPECT_DOUBLE_EQ(manager->detectedFrameRate(), 25.0) << "detection runs without an output";
}

TEST_F(DeckLinkRendererTest, AGapOfMoreThanTwoAndAHalfIntervalsIsAStutter)
{
    renderer->attach(track);
    deliver(i420());
    // Before detection the expected interval is about 42ms, and 2.5 × 42 = 105, so 105ms is not a
    // stutter but 106ms is.
    deliver(i420(), 105ms);
    deliver(i420(), 106ms);
    ASSERT_EQ(log.starting(QStringLiteral("DeckLink renderer: STUTTER")).size(), 1) << "before detection the limit is 105 ms";
    EXPECT_EQ(log.find(QStringLiteral("DeckLink renderer: STUTTER"))->text,
        QStringLiteral("DeckLink renderer: STUTTER frame #3 — gap 106.0ms (expected ~42.0ms, stutter #1)"));
    EXPECT_EQ(log.find(QStringLiteral("DeckLink renderer: STUTTER"))->level, LogLevel::Warning);

    // 120 more frames at 40ms lock the detected rate at 25fps.
    for (int i = 0; i < 120; ++i)
        deliver(i420());
    ASSERT_DOUBLE_EQ(manager->detectedFrameRate(), 25.0);
    // The expected interval is now 40ms: 2.5 × 40 = 100, so 100ms passes and 101ms is the second
    // stutter.
    deliver(i420(), 100ms);
    deliver(i420(), 101ms);
    const QStringList stutters = log.starting(QStringLiteral("DeckLink renderer: STUTTER"));
    ASSERT_EQ(stutters.size(), 2);
    EXPECT_TRUE(stutters[1].contains(QStringLiteral("gap 101.0ms (expected ~40.0ms, stutter #2)")));
}

TEST_F(DeckLinkRendererTest, PassesTenBitFramesThroughToATenBitOutput)
{
    // A 10-bit output is running before attach, so P010 frames pass through without conversion.
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p25")), false, true));
    renderer->attach(track);
    for (int i = 0; i < 5; ++i)
        deliver(p010(RTCTransferFunction::Hlg, RTCColorPrimaries::Bt2020));
    // The passthrough line appears once for five frames.
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink renderer: Using 10-bit passthrough")),
        QStringList{QStringLiteral("DeckLink renderer: Using 10-bit passthrough — primaries: 1, transfer: 2")});
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink renderer: frame #1")),
        QStringList{QStringLiteral("DeckLink renderer: frame #1 — 64x36 [10-bit P010]")});
    EXPECT_TRUE(manager->detectedIs10Bit());
    EXPECT_EQ(manager->detectedPixelFormat(), QStringLiteral("P010"));
    EXPECT_EQ(manager->detectedColorPrimaries(), DeckLinkColorPrimariesRec2020);
    EXPECT_EQ(manager->detectedTransferFunction(), DeckLinkTransferFunctionHLG);

    // The device got all five frames as 10-bit YUV with HDR metadata.
    const auto history = driver->devices()[0]->output().frameHistory();
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history[0].pixelFormat, kDeckLinkPixelFormat10BitYUV);
    EXPECT_EQ(history[0].flags & kDeckLinkFrameFlagContainsHDRMetadata, kDeckLinkFrameFlagContainsHDRMetadata);
    EXPECT_EQ(history[0].metadataInts.at(kDeckLinkFrameMetadataHDRElectroOpticalTransferFunc), 3) << "HLG";

    // A new attach logs the passthrough line again.
    auto other = RTCVideoTrack::create(QStringLiteral("video-2"));
    // Attaching another track detaches the first and resets detection.
    renderer->attach(other);
    EXPECT_EQ(track->rendererCount(), 0);
    EXPECT_EQ(manager->detectedPixelFormat(), QString()) << "detection starts afresh";
    rendererClock.advance(40ms);
    // Delivered straight to the new track with only the renderer clock moved.
    other->deliverFrame(RTCVideoFrame(p010(RTCTransferFunction::Pq, RTCColorPrimaries::Bt2020), 0));
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink renderer: Using 10-bit passthrough")).size(), 2);
}

TEST_F(DeckLinkRendererTest, ConvertsTenBitFramesForAnEightBitOutputAndWarnsThreeTimes)
{
    // An 8-bit output, so each P010 frame is converted to I420.
    ASSERT_TRUE(manager->startOutput(0, modeNamed(QStringLiteral("1080p25")), false, false));
    renderer->attach(track);
    for (int i = 0; i < 5; ++i)
        deliver(p010(RTCTransferFunction::Pq, RTCColorPrimaries::Bt2020));
    // Five frames, but the warning is logged only three times.
    EXPECT_EQ(log.starting(QStringLiteral("DeckLink renderer: WARNING — 10-bit P010 frame but output is 8-bit")).size(), 3);
    EXPECT_EQ(log.find(QStringLiteral("DeckLink renderer: WARNING"))->text,
        QStringLiteral("DeckLink renderer: WARNING — 10-bit P010 frame but output is 8-bit (is10BitOutput=false), falling back to I420 conversion"));
    const auto history = driver->devices()[0]->output().frameHistory();
    ASSERT_EQ(history.size(), 5u);
    // Every frame reached the device as 8-bit YUV.
    for (const auto& frame : history)
        EXPECT_EQ(frame.pixelFormat, kDeckLinkPixelFormat8BitYUV);
}

TEST_F(DeckLinkRendererTest, AttachingTheSameTrackAgainChangesNothing)
{
    renderer->attach(track);
    for (int i = 0; i < 121; ++i)
        deliver(i420());
    ASSERT_DOUBLE_EQ(manager->detectedFrameRate(), 25.0);
    log.clear();
    // Attaching the same track again logs nothing, keeps detection and does not add a renderer.
    renderer->attach(track);
    EXPECT_TRUE(log.texts().isEmpty());
    EXPECT_DOUBLE_EQ(manager->detectedFrameRate(), 25.0);
    EXPECT_EQ(track->rendererCount(), 1);

    renderer->detach();
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("DeckLink renderer detached from video track")});
    EXPECT_FALSE(renderer->isAttached());
    EXPECT_EQ(track->rendererCount(), 0);
    // A second detach does nothing.
    renderer->detach();
    EXPECT_EQ(log.texts().size(), 1) << "detaching a detached renderer logs nothing";

    // A track that is gone still detaches, with its line.
    renderer->attach(track);
    // The test drops its own pointer to the track before detaching.
    track.reset();
    log.clear();
    renderer->detach();
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("DeckLink renderer detached from video track")});
}

TEST_F(DeckLinkRendererTest, NamesPixelFormatsAndColours)
{
    // Each pixel format code and the name the renderer gives it.
    const std::pair<uint32_t, const char*> names[] = {
        {kRTCPixelFormat420YpCbCr8BiPlanarVideoRange, "NV12"},
        {kRTCPixelFormat420YpCbCr8BiPlanarFullRange, "NV12f"},
        {kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, "P010"},
        {kRTCPixelFormat420YpCbCr10BiPlanarFullRange, "P010f"},
        {kRTCPixelFormat420YpCbCr8Planar, "I420"},
        {rtcFourCC('B', 'G', 'R', 'A'), "BGRA"},
    };
    for (const auto& [code, name] : names)
        EXPECT_EQ(DeckLinkRenderer::pixelFormatName(code), QString::fromLatin1(name));

    struct ColorCase {
        RTCColorPrimaries primaries;
        RTCTransferFunction transfer;
        DeckLinkColorPrimaries expectedPrimaries;
        DeckLinkTransferFunction expectedTransfer;
    };
    // Each case gives the buffer's primaries and transfer and the DeckLink pair expected; Bt709
    // and unknown values both map to Rec.709 SDR.
    const ColorCase colors[] = {
        {RTCColorPrimaries::Bt2020, RTCTransferFunction::Pq, DeckLinkColorPrimariesRec2020, DeckLinkTransferFunctionPQ},
        {RTCColorPrimaries::Bt2020, RTCTransferFunction::Hlg, DeckLinkColorPrimariesRec2020, DeckLinkTransferFunctionHLG},
        {RTCColorPrimaries::Bt709, RTCTransferFunction::Bt709, DeckLinkColorPrimariesRec709, DeckLinkTransferFunctionSDR},
        {RTCColorPrimaries::Unknown, RTCTransferFunction::Unknown, DeckLinkColorPrimariesRec709, DeckLinkTransferFunctionSDR},
    };
    for (const ColorCase& c : colors) {
        // The matrix is left default, since only primaries and transfer are mapped.
        auto buffer = RTCPixelBuffer::create(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, 16, 16, {c.primaries, c.transfer, {}});
        const auto [primaries, transfer] = DeckLinkRenderer::colorInfo(*buffer);
        EXPECT_EQ(primaries, c.expectedPrimaries);
        EXPECT_EQ(transfer, c.expectedTransfer);
    }

    // An I420 frame has no pixel buffer: colour and format keep their last values.
    renderer->attach(track);
    deliver(p010(RTCTransferFunction::Pq, RTCColorPrimaries::Bt2020));
    // The I420 frame after the P010 one must leave the P010 format and PQ transfer as detected.
    deliver(i420());
    EXPECT_EQ(manager->detectedPixelFormat(), QStringLiteral("P010"));
    EXPECT_EQ(manager->detectedTransferFunction(), DeckLinkTransferFunctionPQ);
}
