/*
 * Drives the bridge's video output against a virtual device: enabling a mode at 8 or 10 bits with
 * a fallback when the mode lacks v210, numbering slate and live frames on one timeline, attaching
 * or dropping HDR metadata, writing 10-bit diagnostics, failing single frame steps, starting and
 * stopping playback, and disabling while another thread schedules. Each test opens the fixture's
 * device, enables a mode and schedules small fixed pictures through the helpers. It then reads the
 * device's frame history and refusal counters. Delegate notices arrive on the main thread, so
 * their counts are awaited with waitFor and settled with drainMainQueue.
 */
#include "DeckLinkBridgeTestSupport.h"
#include "DeckLinkFrameProbe.h"

#include <QThread>

#include <chrono>
#include <map>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kMode1080p25 = deckLinkFourCC("Hp25");
constexpr uint32_t kMode1080i50 = deckLinkFourCC("Hi50"); // plays '2vuy' only
constexpr uint32_t kMode2160p25 = deckLinkFourCC("4k25");
constexpr uint32_t kMode720p50 = deckLinkFourCC("hp50");

// Small received pictures; the output scales them into its own size.
struct Pictures {
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 36;
    // Uniform planes: any pixel of the converted frame reads back as U 90, Y 100, V 160.
    std::vector<uint8_t> y = std::vector<uint8_t>(kWidth * kHeight, 100);
    std::vector<uint8_t> u = std::vector<uint8_t>(kWidth / 2 * kHeight / 2, 90);
    std::vector<uint8_t> v = std::vector<uint8_t>(kWidth / 2 * kHeight / 2, 160);
    // P010 keeps 10-bit values in the top bits of each 16-bit word, so 400 << 6 and 512 << 6 come
    // out as 400 and 512 in the v210 checks below.
    std::vector<uint16_t> luma = std::vector<uint16_t>(kWidth * kHeight, 400 << 6);
    // Interleaved Cb and Cr at half height: 32 pairs per row over 18 rows, which is 64 x 36 / 2
    // samples.
    std::vector<uint16_t> chroma = std::vector<uint16_t>(kWidth * kHeight / 2, 512 << 6);

    P010Picture p010() const
    {
        // Rows of 64 16-bit samples, 128 bytes each.
        return {luma.data(), kWidth * 2, chroma.data(), kWidth * 2, kWidth, kHeight, false};
    }
};

class DeckLinkBridgeOutputTest : public BridgeFixture {
protected:
    // Builds the bridge and selects the device but enables nothing; each test picks its own mode
    // and bit depth.
    void open(VirtualDeckLinkDeviceSpec spec = playoutDevice())
    {
        makeBridge({std::move(spec)});
        discover();
        ASSERT_TRUE(bridge->selectDeviceAtIndex(0));
        device = driver->devices()[0];
    }

    static VirtualDeckLinkDeviceSpec playoutDevice()
    {
        VirtualDeckLinkDeviceSpec spec = virtualDevice("Playout", {"1080p25", "1080i50", "720p50", "2160p25"});
        // The second mode, 1080i50, cannot play v210. This gives the tests a mode where a 10-bit
        // request ends up 8-bit.
        spec.modes[1].plays10Bit = false;
        return spec;
    }

    bool scheduleI420()
    {
        // Packed planes: the strides equal the widths, 64 and 32.
        return bridge->scheduleFrameWithI420Data(pictures.y.data(), Pictures::kWidth, pictures.u.data(),
            Pictures::kWidth / 2, pictures.v.data(), Pictures::kWidth / 2, Pictures::kWidth, Pictures::kHeight);
    }

    // The width and height arguments are deliberately wrong: the picture's own size counts.
    bool scheduleP010(DeckLinkTransferFunction transfer = DeckLinkTransferFunctionSDR,
        DeckLinkColorPrimaries primaries = DeckLinkColorPrimariesRec709)
    {
        return bridge->scheduleFrameWithPixelBuffer(pictures.p010(), 0, 0, primaries, transfer);
    }

    std::vector<VirtualDeckLinkFrameRecord> history() { return device->output().frameHistory(); }
    // Empty text when the bridge has recorded no diagnostics.
    QString diagnostics() { return bridge->lastDiagnosticOutput().value_or(QString()); }

    // The device behind index 0, used for its history, refusal counters and faults.
    com_ptr<VirtualDeckLinkDevice> device;
    Pictures pictures;
};

TEST_F(DeckLinkBridgeOutputTest, EnableChoosesTheBitDepthTheModeAllows)
{
    struct Case {
        const char* label;
        uint32_t mode;
        bool want10Bit;
        bool is10Bit;
        uint32_t width;
        uint32_t height;
    };
    const Case cases[] = {
        {"8-bit", kMode1080p25, false, false, 1920, 1080},
        {"10-bit", kMode2160p25, true, true, 3840, 2160},
        {"10-bit asked, mode lacks v210", kMode1080i50, true, false, 1920, 1080},
    };
    // One bridge runs all the cases, so each disable must leave a state the next enable can start
    // from. enables counts the started notices expected so far.
    open();
    int enables = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(bridge->enableOutputWithMode(c.mode, c.want10Bit));
        ++enables;
        EXPECT_TRUE(bridge->isOutputRunning());
        EXPECT_FALSE(bridge->isPlaybackStarted());
        // The third case asked for 10 bits on a mode without v210 and runs 8-bit.
        EXPECT_EQ(bridge->is10BitOutput(), c.is10Bit);
        EXPECT_EQ(bridge->outputWidth(), c.width);
        EXPECT_EQ(bridge->outputHeight(), c.height);
        EXPECT_EQ(device->output().enabledMode(), c.mode);
        EXPECT_TRUE(device->output().isAudioEnabled());
        EXPECT_TRUE(device->output().isAudioPrerolling());
        // Notices are posted to the main thread, so the count is awaited rather than read at once.
        ASSERT_TRUE(waitFor([&] { return delegate->outputStarted.load() == enables; }));

        bridge->disableOutput();
        EXPECT_FALSE(bridge->isOutputRunning());
        EXPECT_FALSE(bridge->is10BitOutput());
        EXPECT_FALSE(device->output().isVideoEnabled());
        EXPECT_FALSE(device->output().isAudioEnabled());
        ASSERT_TRUE(waitFor([&] { return delegate->outputStopped.load() == enables; }));
    }
    bridge->disableOutput(); // nothing enabled: no notice
    // Runs any pending notices, so a stray stop notice would show in the count.
    drainMainQueue();
    EXPECT_EQ(delegate->outputStopped.load(), enables);
    EXPECT_TRUE(delegate->allOnMainThread.load());
}

TEST_F(DeckLinkBridgeOutputTest, EnableFailsCleanlyWhenTheDeviceRefuses)
{
    struct Case {
        const char* label;
        uint32_t mode;
        std::optional<VirtualDeckLinkFault> fault;
    };
    const Case cases[] = {
        {"mode the device lacks", deckLinkFourCC("ntsc"), std::nullopt},
        {"display mode lookup fails", kMode1080p25, VirtualDeckLinkFault::GetDisplayMode},
        {"video output refused", kMode1080p25, VirtualDeckLinkFault::EnableVideoOutput},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each fault is cleared after its case, so every case fails for its own reason only.
        if (c.fault)
            device->setFault(*c.fault, true);
        EXPECT_FALSE(bridge->enableOutputWithMode(c.mode, false));
        EXPECT_FALSE(bridge->isOutputRunning());
        EXPECT_FALSE(device->output().isVideoEnabled());
        // A failed enable leaves nothing to schedule frames on.
        EXPECT_FALSE(scheduleI420());
        if (c.fault)
            device->setFault(*c.fault, false);
    }
    drainMainQueue();
    // Failed enables post no started notice.
    EXPECT_EQ(delegate->outputStarted.load(), 0);

    // Without embedded audio the picture still goes out.
    device->setFault(VirtualDeckLinkFault::EnableAudioOutput, true);
    ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080p25, false));
    EXPECT_FALSE(device->output().isAudioEnabled());
    EXPECT_TRUE(scheduleI420());
    EXPECT_TRUE(bridge->startScheduledPlayback());
}

TEST_F(DeckLinkBridgeOutputTest, TenBitEnableRecordsItsSelfTest)
{
    struct Case {
        const char* label;
        bool previousInterfaces;
        const char* legacy;
    };
    const Case cases[] = {
        {"current driver", false, "legacy=NO"},
        {"previous driver", true, "legacy=YES"},
    };
    // Each case builds a fresh bridge, with and without previousInterfaces. The first enable is
    // 8-bit and must write no diagnostics; the second is 10-bit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VirtualDeckLinkDeviceSpec spec = playoutDevice();
        spec.previousInterfaces = c.previousInterfaces;
        open(spec);
        EXPECT_FALSE(bridge->lastDiagnosticOutput());
        ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080p25, false));
        EXPECT_FALSE(bridge->lastDiagnosticOutput()) << "8-bit enables write no diagnostics";
        bridge->disableOutput();

        ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080p25, true));
        const QStringList lines = diagnostics().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 5) << diagnostics().toStdString();
        // 5120 row bytes: v210 packs 6 pixels into 16 bytes, and 1920 / 6 x 16 = 5120.
        EXPECT_EQ(lines[0], QStringLiteral("DeckLink 10-bit diag: enable — RowBytes hr=0x0 rowBytes=5120"));
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("DeckLink 10-bit diag: enable — CreateVideoFrame hr=0x0 frame=0x")));
        // Only the legacy flag differs between the two cases.
        EXPECT_TRUE(lines[2].startsWith(QStringLiteral("DeckLink 10-bit diag: enable — FrameBufferAccess open=ok ")
            + QString::fromUtf8(c.legacy)));
        EXPECT_TRUE(lines[3].startsWith(QStringLiteral("DeckLink 10-bit diag: enable — CreateVideoFrame(HDR) hr=0x0")));
        EXPECT_EQ(lines[4], QStringLiteral("DeckLink 10-bit diag: enable — HDR MetadataExtensions QI=ok"));
        EXPECT_TRUE(scheduleP010()) << "frames go out through either buffer interface";
        EXPECT_TRUE(scheduleI420());
        // Drops this case's bridge before the next case builds another.
        bridge.reset();
    }
}

TEST_F(DeckLinkBridgeOutputTest, LiveFramesFollowSlateFramesOnOneTimeline)
{
    open();
    ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080p25, false));
    for (int i = 0; i < 3; ++i) {
        // The drawing callback gets the frame's own buffer: 1920 pixels of 2-byte UYVY give 3840
        // row bytes, and it fills every byte.
        ASSERT_TRUE(bridge->scheduleUYVYFrame([](uint8_t* bytes, int32_t rowBytes, uint32_t width, uint32_t height) {
            EXPECT_EQ(rowBytes, 3840);
            EXPECT_EQ(width, 1920u);
            EXPECT_EQ(height, 1080u);
            std::fill_n(bytes, size_t(rowBytes) * height, uint8_t(0x55));
        }));
    }
    ASSERT_TRUE(scheduleI420());

    const std::vector<VirtualDeckLinkFrameRecord> frames = history();
    ASSERT_EQ(frames.size(), 4u);
    for (size_t n = 0; n < frames.size(); ++n) {
        // Frames 0 to 3 sit 1000 apart at time scale 25000, 40 ms each, whether they are slate or
        // live.
        EXPECT_EQ(frames[n].displayTime, DeckLinkTimeValue(n) * 1000) << n;
        EXPECT_EQ(frames[n].displayDuration, 1000);
        EXPECT_EQ(frames[n].timeScale, 25000);
        EXPECT_EQ(frames[n].pixelFormat, kDeckLinkPixelFormat8BitYUV);
        EXPECT_EQ(frames[n].rowBytes, 3840);
    }
    // The last byte of the third slate shows the callback filled the whole frame.
    EXPECT_EQ(frames[2].bytes[3840 * 1080 - 1], 0x55);
    // The live 16:9 picture fills the frame: U, Y, V, Y of the received planes, first and last pixels.
    const uint8_t* live = frames[3].bytes.get();
    const uint8_t picture[4] = {90, 100, 160, 100};
    EXPECT_EQ(std::memcmp(live, picture, 4), 0);
    EXPECT_EQ(std::memcmp(live + 3840 * 1080 - 4, picture, 4), 0);

    // The count starts again with the next enable; slate frames stay '2vuy' on a 10-bit output.
    bridge->disableOutput();
    ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080p25, true));
    ASSERT_TRUE(bridge->scheduleUYVYFrame({}));
    ASSERT_TRUE(scheduleP010());
    const std::vector<VirtualDeckLinkFrameRecord> again = history();
    ASSERT_EQ(again.size(), 6u);
    EXPECT_EQ(again[4].displayTime, 0);
    EXPECT_EQ(again[4].pixelFormat, kDeckLinkPixelFormat8BitYUV);
    EXPECT_EQ(again[5].displayTime, 1000);
    EXPECT_EQ(again[5].pixelFormat, kDeckLinkPixelFormat10BitYUV);
    // The last row of the v210 frame starts at 5120 x 1079.
    EXPECT_EQ(again[5].rowBytes, 5120);
    const uint8_t* lastRow = again[5].bytes.get() + 5120 * 1079;
    // The P010 values 400 and 512 reach the last pixel unchanged by scaling.
    EXPECT_EQ(v210Luma(lastRow, 1919), 400);
    EXPECT_EQ(v210Cb(lastRow, 1919), 512);
}

TEST_F(DeckLinkBridgeOutputTest, HDRMetadataFollowsTheTransferFunction)
{
    // Mastering display and light-level values expected on every PQ frame, whatever the primaries.
    const std::map<DeckLinkFourCC, double> pqFloats = {
        {kDeckLinkFrameMetadataHDRDisplayPrimariesRedX, 0.708},
        {kDeckLinkFrameMetadataHDRDisplayPrimariesRedY, 0.292},
        {kDeckLinkFrameMetadataHDRDisplayPrimariesGreenX, 0.170},
        {kDeckLinkFrameMetadataHDRDisplayPrimariesGreenY, 0.797},
        {kDeckLinkFrameMetadataHDRDisplayPrimariesBlueX, 0.131},
        {kDeckLinkFrameMetadataHDRDisplayPrimariesBlueY, 0.046},
        {kDeckLinkFrameMetadataHDRWhitePointX, 0.3127},
        {kDeckLinkFrameMetadataHDRWhitePointY, 0.329},
        {kDeckLinkFrameMetadataHDRMaxDisplayMasteringLuminance, 1000.0},
        {kDeckLinkFrameMetadataHDRMinDisplayMasteringLuminance, 0.0001},
        {kDeckLinkFrameMetadataHDRMaximumContentLightLevel, 1000.0},
        {kDeckLinkFrameMetadataHDRMaximumFrameAverageLightLevel, 400.0},
    };
    struct Case {
        const char* label;
        DeckLinkTransferFunction transfer;
        DeckLinkColorPrimaries primaries;
        uint32_t flags;
        std::map<DeckLinkFourCC, int64_t> ints;
        std::map<DeckLinkFourCC, double> floats;
    };
    // SDR frames carry no flag and no metadata, even in Rec.2020. HLG carries only the colorspace
    // and transfer code 3. PQ adds the floats and uses code 2. The colorspace follows the
    // primaries.
    const Case cases[] = {
        {"SDR", DeckLinkTransferFunctionSDR, DeckLinkColorPrimariesRec709, 0, {}, {}},
        {"SDR in Rec.2020", DeckLinkTransferFunctionSDR, DeckLinkColorPrimariesRec2020, 0, {}, {}},
        {"HLG", DeckLinkTransferFunctionHLG, DeckLinkColorPrimariesRec2020, kDeckLinkFrameFlagContainsHDRMetadata,
            {{kDeckLinkFrameMetadataColorspace, kDeckLinkColorspaceRec2020},
                {kDeckLinkFrameMetadataHDRElectroOpticalTransferFunc, 3}},
            {}},
        {"PQ", DeckLinkTransferFunctionPQ, DeckLinkColorPrimariesRec2020, kDeckLinkFrameFlagContainsHDRMetadata,
            {{kDeckLinkFrameMetadataColorspace, kDeckLinkColorspaceRec2020},
                {kDeckLinkFrameMetadataHDRElectroOpticalTransferFunc, 2}},
            pqFloats},
        {"PQ in Rec.709", DeckLinkTransferFunctionPQ, DeckLinkColorPrimariesRec709, kDeckLinkFrameFlagContainsHDRMetadata,
            {{kDeckLinkFrameMetadataColorspace, kDeckLinkColorspaceRec709},
                {kDeckLinkFrameMetadataHDRElectroOpticalTransferFunc, 2}},
            pqFloats},
    };
    open();
    ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080p25, true));
    // All cases run on one 10-bit output, each reading the newest frame. The maps are compared
    // whole, so an extra key fails too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(scheduleP010(c.transfer, c.primaries));
        const VirtualDeckLinkFrameRecord frame = history().back();
        EXPECT_EQ(frame.flags, c.flags);
        EXPECT_EQ(frame.metadataInts, c.ints);
        EXPECT_EQ(frame.metadataFloats, c.floats);
    }
}

TEST_F(DeckLinkBridgeOutputTest, RefusedHDRIsReportedOnceAndSDRStillPlays)
{
    VirtualDeckLinkDeviceSpec spec = playoutDevice();
    // This device refuses any frame that carries HDR metadata.
    spec.acceptsHDRMetadata = false;
    open(spec);
    ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080p25, true));
    EXPECT_FALSE(scheduleP010(DeckLinkTransferFunctionPQ));
    // After the first refusal the bridge drops HDR frames itself: HLG and the later PQ frame fail
    // without reaching the device.
    EXPECT_FALSE(scheduleP010(DeckLinkTransferFunctionHLG));
    EXPECT_TRUE(scheduleP010(DeckLinkTransferFunctionSDR));
    EXPECT_FALSE(scheduleP010(DeckLinkTransferFunctionPQ));
    EXPECT_TRUE(scheduleI420());

    EXPECT_EQ(device->output().refusals().hdrMetadata, 1u) << "later HDR frames never reach the device";
    EXPECT_TRUE(diagnostics().contains(QStringLiteral(
        "DeckLink 10-bit diag: ScheduleVideoFrame FAILED with HDR hr=0x80000001 — device does not support HDR. "
        "Dropping all HDR frames.")));
    const std::vector<VirtualDeckLinkFrameRecord> frames = history();
    ASSERT_EQ(frames.size(), 2u);
    // Only the SDR P010 frame and the I420 frame were recorded. The SDR frame's time of 1000 shows
    // that the refused PQ frame took number 0, while the two frames the bridge dropped took none.
    EXPECT_EQ(frames[0].displayTime, 1000) << "the refused frame used its number";
    ASSERT_TRUE(waitFor([&] { return delegate->hdrNotSupported.load() == 1; }));
    drainMainQueue();
    // The notice is posted once, however many frames are dropped.
    EXPECT_EQ(delegate->hdrNotSupported.load(), 1);

    // A new enable tries HDR again.
    bridge->disableOutput();
    ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080p25, true));
    EXPECT_FALSE(scheduleP010(DeckLinkTransferFunctionPQ));
    // The new enable sent a PQ frame to the device again, giving a second refusal.
    EXPECT_EQ(device->output().refusals().hdrMetadata, 2u);
    ASSERT_TRUE(waitFor([&] { return delegate->hdrNotSupported.load() == 2; }));
}

TEST_F(DeckLinkBridgeOutputTest, TenBitDiagnosticsCoverTheFirstThreeFrames)
{
    open();
    ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080p25, true));
    // The first frame, number 0, is refused by the device; four good frames follow.
    device->setFault(VirtualDeckLinkFault::ScheduleVideoFrame, true);
    EXPECT_FALSE(scheduleP010());
    device->setFault(VirtualDeckLinkFault::ScheduleVideoFrame, false);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(scheduleP010());

    const QString text = diagnostics();
    // Five frames went through the 10-bit path, yet the buffer line appears three times. The
    // failed frame is logged with its number, duration, time scale and flags.
    EXPECT_EQ(text.count(QStringLiteral("frame CVPixelBuffer — pixelFmt=024x(2016686640) 64x36 planes=2 ")), 3);
    EXPECT_TRUE(text.contains(QStringLiteral(
        "DeckLink 10-bit diag: frame ScheduleVideoFrame FAILED hr=0x80004005 frameNum=0 duration=1000 timescale=25000 "
        "is10Bit=1 isHDR=0 frameFlags=0x0")));
}

TEST_F(DeckLinkBridgeOutputTest, TenBitPathRefusesEveryFrameOnAn8BitOutput)
{
    open();
    ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080i50, true));
    ASSERT_FALSE(bridge->is10BitOutput());
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(scheduleP010());
    EXPECT_TRUE(history().empty());
    // Each of the four refusals logs its bail line, and none of them reaches the device.
    EXPECT_EQ(diagnostics().count(QStringLiteral("DeckLink 10-bit diag: frame bail — _is10Bit=NO")), 4);
    EXPECT_TRUE(scheduleI420());
}

TEST_F(DeckLinkBridgeOutputTest, FailedFrameStepsReturnFalse)
{
    struct Case {
        const char* label;
        VirtualDeckLinkFault fault;
        bool usesFrameNumber;
    };
    const Case cases[] = {
        {"row bytes", VirtualDeckLinkFault::RowBytes, false},
        {"frame creation", VirtualDeckLinkFault::CreateVideoFrame, false},
        {"buffer access", VirtualDeckLinkFault::FrameBufferAccess, false},
        {"scheduling", VirtualDeckLinkFault::ScheduleVideoFrame, true},
    };
    open();
    ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080p25, false));
    // expectedTime is the display time of the next good frame. Faults before scheduling cost no
    // number, but a refused schedule costs one per attempt, two here. Trace: 0, 1000, 2000, then
    // 3000 + 2000 = 5000.
    DeckLinkTimeValue expectedTime = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        device->setFault(c.fault, true);
        EXPECT_FALSE(scheduleI420());
        EXPECT_FALSE(bridge->scheduleUYVYFrame({}));
        device->setFault(c.fault, false);
        if (c.usesFrameNumber)
            expectedTime += 2000;
        ASSERT_TRUE(scheduleI420());
        EXPECT_EQ(history().back().displayTime, expectedTime);
        expectedTime += 1000;
    }
    EXPECT_FALSE(bridge->scheduleFrameWithI420Data(nullptr, 64, pictures.u.data(), 32, pictures.v.data(), 32, 64, 36));
    EXPECT_FALSE(bridge->scheduleFrameWithI420Data(pictures.y.data(), 64, pictures.u.data(), 32, pictures.v.data(), 32, 0, 36));
}

TEST_F(DeckLinkBridgeOutputTest, PlaybackStartsOnceAndTheBufferDrainsWithTime)
{
    open();
    EXPECT_FALSE(bridge->startScheduledPlayback()) << "no output";
    EXPECT_EQ(bridge->bufferedVideoFrameCount(), 0u);
    ASSERT_TRUE(bridge->enableOutputWithMode(kMode720p50, false));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(scheduleI420());
    // Nothing plays before the start, so all four frames stay buffered.
    EXPECT_EQ(bridge->bufferedVideoFrameCount(), 4u);

    ASSERT_TRUE(bridge->startScheduledPlayback());
    EXPECT_TRUE(bridge->isPlaybackStarted());
    EXPECT_FALSE(device->output().isAudioPrerolling());
    EXPECT_FALSE(bridge->startScheduledPlayback());
    EXPECT_TRUE(device->output().isPlaybackRunning());

    driver->advanceClock(40ms); // two 720p50 frames
    EXPECT_EQ(bridge->bufferedVideoFrameCount(), 2u);
    // Each frame that plays out is reported back on the main thread.
    ASSERT_TRUE(waitFor([&] { return delegate->framesCompleted.load() == 2; }));
    EXPECT_TRUE(delegate->allOnMainThread.load());

    bridge->stopScheduledPlayback();
    EXPECT_FALSE(bridge->isPlaybackStarted());
    EXPECT_FALSE(device->output().isPlaybackRunning());
    EXPECT_TRUE(bridge->startScheduledPlayback());
}

TEST_F(DeckLinkBridgeOutputTest, NothingIsScheduledAfterADisable)
{
    open();
    ASSERT_TRUE(bridge->enableOutputWithMode(kMode1080p25, false));
    ASSERT_TRUE(scheduleI420());
    ASSERT_TRUE(scheduleI420());
    ASSERT_TRUE(bridge->startScheduledPlayback());
    bridge->disableOutput();
    // A second of virtual time would have played both frames had they stayed.
    driver->advanceClock(1s);

    EXPECT_FALSE(scheduleI420());
    EXPECT_FALSE(bridge->scheduleUYVYFrame({}));
    EXPECT_FALSE(scheduleP010());
    EXPECT_FALSE(bridge->startScheduledPlayback());
    EXPECT_EQ(history().size(), 2u);
    EXPECT_EQ(device->output().refusals().notEnabled, 0u) << "the bridge did not even try";
    EXPECT_FALSE(device->output().isPlaybackRunning());
    ASSERT_TRUE(waitFor([&] { return delegate->outputStopped.load() == 1; }));
    drainMainQueue();
    EXPECT_EQ(delegate->framesCompleted.load(), 0) << "frames flushed by the disable are not reported";
}

TEST_F(DeckLinkBridgeOutputTest, DisableAndReenableWhileUHDFramesAreScheduled)
{
    VirtualDeckLinkDeviceSpec spec = playoutDevice();
    open(spec);
    device->output().setHistoryLimits(100000, 1, 48000);
    struct Enable {
        uint32_t mode;
        bool tenBit;
        int32_t width;
        int32_t height;
    };
    // Eight cycles go through these four enables twice, changing size and bit depth both up and
    // down.
    const Enable enables[] = {
        {kMode2160p25, true, 3840, 2160},
        {kMode1080p25, false, 1920, 1080},
        {kMode2160p25, false, 3840, 2160},
        {kMode720p50, true, 1280, 720},
    };

    std::atomic<bool> stop{false};
    std::atomic<int> scheduled{0};
    // Schedules without pause, counting accepted frames. It waits while no output runs. Once three
    // frames are buffered, it starts playback and advances the virtual clock by 40 ms so the
    // buffer drains. 10-bit outputs get PQ frames, the others get I420.
    std::thread render([&] {
        while (!stop) {
            if (!bridge->isOutputRunning()) {
                std::this_thread::yield();
                continue;
            }
            if (bridge->bufferedVideoFrameCount() >= 3) {
                bridge->startScheduledPlayback();
                driver->advanceClock(40ms);
            }
            const bool ok = bridge->is10BitOutput() ? scheduleP010(DeckLinkTransferFunctionPQ) : scheduleI420();
            scheduled += ok ? 1 : 0;
        }
    });

    // Maps the device's enable count at each enable to the frame size expected in that session.
    std::map<uint64_t, std::pair<int32_t, int32_t>> sizeOfSession;
    for (int cycle = 0; cycle < 8; ++cycle) {
        const Enable& e = enables[cycle % std::size(enables)];
        ASSERT_TRUE(bridge->enableOutputWithMode(e.mode, e.tenBit));
        sizeOfSession[device->output().enableCount()] = {e.width, e.height};
        const int before = scheduled.load();
        // Each session lasts until the render thread has two more frames accepted, or until the
        // wait runs out.
        waitFor([&] { return scheduled.load() >= before + 2; }, 10000);
        bridge->disableOutput();
    }
    // The render thread keeps going for 20 ms after the last disable, and the history must not
    // grow meanwhile.
    const size_t recordedAtLastDisable = history().size();
    QThread::msleep(20);
    stop = true;
    render.join();

    const VirtualDeckLinkRefusals refusals = device->output().refusals();
    // The device refused nothing: no frame arrived while disabled, at the wrong size, in a format
    // the mode lacks, or with a failed buffer open.
    EXPECT_EQ(refusals.notEnabled, 0u);
    EXPECT_EQ(refusals.wrongSize, 0u);
    EXPECT_EQ(refusals.unsupportedFormat, 0u);
    EXPECT_EQ(refusals.accessOpen, 0u);
    const std::vector<VirtualDeckLinkFrameRecord> frames = history();
    EXPECT_EQ(frames.size(), recordedAtLastDisable);
    std::map<uint64_t, int> framesOfSession;
    for (const VirtualDeckLinkFrameRecord& frame : frames) {
        // at() throws for a session that was not recorded at enable time. Each frame must have its
        // session's size.
        const auto [width, height] = sizeOfSession.at(frame.enableSession);
        EXPECT_EQ(frame.width, width);
        EXPECT_EQ(frame.height, height);
        ++framesOfSession[frame.enableSession];
    }
    EXPECT_EQ(framesOfSession.size(), sizeOfSession.size()) << "every enable played frames";
}

} // namespace
