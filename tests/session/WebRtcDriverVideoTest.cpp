// The received stream as the window sees it: view visibility, statistics, volume reaching the audio
// device and the format reports. Streams are added as the engine adds them; frames are delivered
// to their tracks as the engine's render thread does.
#include "MediaDriverFixture.h"
#include "ScriptedSignallingServer.h"

#include "decklink/DeckLinkAudioDevice.h"
#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RTCPixelBuffer.h"
#include "platform/rtc/RTCVideoFrame.h"

#include <thread>

namespace {

using namespace SessionBackend;

// Builds a stream with the given number of video tracks and an optional audio track. The audio
// source description reappears in the log line "Audio track: opus 48000/2".
std::shared_ptr<RTCMediaStream> makeStream(const QString& id, int videoTracks, bool audio)
{
    auto stream = std::make_shared<RTCMediaStream>(id);
    for (int i = 0; i < videoTracks; ++i) {
        auto track = RTCVideoTrack::create(id + QStringLiteral("-video-%1").arg(i));
        // Tracks start disabled, so the isEnabled checks in the first test prove that the driver
        // enabled them.
        track->setIsEnabled(false);
        stream->addVideoTrack(track);
    }
    if (audio)
        stream->addAudioTrack(RTCAudioTrack::create(id + QStringLiteral("-audio"), std::make_shared<RTCAudioSource>(QStringLiteral("opus 48000/2"))));
    return stream;
}

// The 64x36 ten-bit buffer is tagged with BT.2020 primaries, the PQ transfer function and the
// BT.2020 matrix. The title suffix "10-bit P010 Rec.2020 PQ (HDR)" is expected from these tags.
RTCVideoFrame tenBitFrame()
{
    return RTCVideoFrame(RTCPixelBuffer::create(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, 64, 36,
                                                {RTCColorPrimaries::Bt2020, RTCTransferFunction::Pq, RTCYCbCrMatrix::Bt2020}),
                         1);
}

class WebRtcDriverVideoTest : public MediaDriverFixture {
protected:
    void SetUp() override
    {
        MediaDriverFixture::SetUp();
        // The signalling server must be listening before a test asks it for its URL.
        ASSERT_TRUE(signalling.listen());
    }

    // Waits until the driver has a peer connection and signalling.binary is non-empty.
    void connect()
    {
        probe().setUpWebRtc();
        ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() != 0 && !signalling.binary.isEmpty(); }));
    }

    void addStream(const std::shared_ptr<RTCMediaStream>& stream)
    {
        const auto pc = probe().peerConnection();
        // The delegate is called on a separate thread and joined at once, as the engine calls it
        // from its own thread. The driver's handling then finishes later, so the next line polls
        // until the driver's current stream matches.
        std::thread([&] { probe().peerDelegate().peerConnectionDidAddStream(pc, stream); }).join();
        ASSERT_TRUE(waitUntil([&] { return probe().mediaStream() == stream; }));
    }

    void removeStream(const std::shared_ptr<RTCMediaStream>& stream)
    {
        const auto pc = probe().peerConnection();
        std::thread([&] { probe().peerDelegate().peerConnectionDidRemoveStream(pc, stream); }).join();
        // A non-current stream's removal leaves no state to poll for, so this spins briefly
        // instead of calling waitUntil.
        spin(30);
    }

    // A frame as the render thread hands it over.
    void deliver(const RTCMediaStream& stream, const RTCVideoFrame& frame)
    {
        // Frames go only to the first video track.
        const auto track = stream.videoTracks().front();
        std::thread([&] { track->deliverFrame(frame); }).join();
    }

    // This reads the local volume of the shared DeckLink audio device, which is where the driver's
    // volume ends up.
    float deviceGain() const { return DeckLinkAudioDevice::shared()->localVolume(); }

    ScriptedSignallingServer signalling;
};

TEST_F(WebRtcDriverVideoTest, AddedStreamShowsTheViewStartsStatisticsAndReportsTheFormatOnce)
{
    answerStreamChecks(server, 0, signalling.url());
    startDriver();
    // Before any stream, the title is just the room name.
    EXPECT_EQ(window.titles, QStringList{QStringLiteral("Grading Suite")});
    const QPointer<RTCVideoView> view = driver->videoView();
    ASSERT_TRUE(view);
    // The view exists as soon as the driver starts, but it stays hidden until a stream arrives.
    EXPECT_TRUE(view->isHidden());
    connect();

    SessionLogTail log;
    const auto stream = makeStream(QStringLiteral("a"), 2, true);
    addStream(stream);
    for (const auto& track : stream->videoTracks()) {
        // Each video track gets exactly one renderer and is switched on.
        EXPECT_EQ(track->rendererCount(), 1);
        EXPECT_TRUE(track->isEnabled());
    }
    EXPECT_TRUE(stream->audioTracks().front()->isEnabled());
    EXPECT_FALSE(view->isHidden());
    EXPECT_TRUE(driver->hasMediaStream());
    EXPECT_EQ(window.mediaStreamChanges, 1);
    EXPECT_TRUE(driver->statsMonitor.isRunning());
    const QStringList lines = log.lines();
    // Each of these lines must appear exactly once, and in this order.
    const QStringList order{QStringLiteral("WebRtcDriver: Configuring media stream"),
                            QStringLiteral("WebRtcDriver: Media stream: Audio track: opus 48000/2"),
                            QStringLiteral("[OK] Stream added to peer connection 1"),
                            QStringLiteral("[OK] Media stream configured (audio: yes)")};
    for (qsizetype i = 0; i < order.size(); ++i) {
        ASSERT_EQ(lines.filter(order[i]).size(), 1) << order[i].toStdString();
        if (i > 0) {
            // Compares the positions of the first matches for two consecutive expected lines.
            EXPECT_LT(lines.indexOf(lines.filter(order[i - 1]).first()), lines.indexOf(lines.filter(order[i]).first()));
        }
    }
    EXPECT_EQ(window.titles.last(), QStringLiteral("Grading Suite"));
    // The format stays unknown until a frame arrives.
    EXPECT_EQ(driver->formatString(), std::nullopt);

    deliver(*stream, tenBitFrame());
    const QString title = QStringLiteral("Grading Suite (10-bit P010 Rec.2020 PQ (HDR))");
    // The first ten-bit frame appends the format to the title and counts one video size change.
    ASSERT_TRUE(waitUntil([&] { return window.titles.last() == title; }));
    ASSERT_TRUE(waitUntil([&] { return window.videoSizeChanges == 1; }));
    deliver(*stream, tenBitFrame());
    // This gives any second report time to show, so the count of 1 proves the format is reported
    // once per stream.
    spin(50);
    EXPECT_EQ(window.tenBitReports, 1);
    EXPECT_EQ(driver->formatString(), QStringLiteral("10-bit P010 Rec.2020 PQ (HDR)"));
    // Frames arrive from another thread, yet the window must be told on the main thread.
    EXPECT_FALSE(window.reportedOffMainThread);

    // Another stream's removal only logs; the shown stream's removal hides the view.
    removeStream(makeStream(QStringLiteral("b"), 1, false));
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Peer connection 1: Removed non-current stream")).size(), 1);
    EXPECT_TRUE(driver->hasMediaStream());
    removeStream(stream);
    EXPECT_EQ(log.linesContaining(QStringLiteral("WARNING: Stream removed from peer connection 1")).size(), 1);
    EXPECT_EQ(log.linesContaining(QStringLiteral("WARNING: Media stream cleared")).size(), 1);
    EXPECT_FALSE(driver->hasMediaStream());
    EXPECT_TRUE(view->isHidden());
    // The count is 2: one change for the add and one for this removal.
    EXPECT_EQ(window.mediaStreamChanges, 2);
    EXPECT_FALSE(driver->statsMonitor.isRunning());
    EXPECT_EQ(window.titles.last(), QStringLiteral("Grading Suite"));

    // The next stream reports 10-bit again.
    const auto next = makeStream(QStringLiteral("c"), 1, false);
    addStream(next);
    EXPECT_EQ(log.linesContaining(QStringLiteral("Media stream configured (audio: no)")).size(), 1);
    deliver(*next, tenBitFrame());
    // A report count of 2 shows that the once-only format report resets with each new stream.
    ASSERT_TRUE(waitUntil([&] { return window.tenBitReports == 2; }));

    // The tear-down of the peer connection clears the stream before it closes the connection.
    SessionLogTail restart;
    probe().scheduleWebSocketRestart();
    // The log is read as soon as the restart call returns, so the teardown must already have been
    // logged by then.
    const QStringList restartLines = restart.lines();
    EXPECT_LT(restartLines.indexOf(restartLines.filter(QStringLiteral("Media stream cleared")).value(0)),
              restartLines.indexOf(restartLines.filter(QStringLiteral("Tearing down peer connection 1")).value(0)));
    EXPECT_TRUE(view->isHidden());

    driver->shutdown();
    // A QPointer becomes null once the view it tracks is destroyed.
    EXPECT_TRUE(view.isNull()) << "shutdown releases the view";
    EXPECT_FALSE(driver->videoView());
}

TEST_F(WebRtcDriverVideoTest, VolumeReachesTheAudioDeviceWithAPeerConnectionOrWithTheNextStream)
{
    answerStreamChecks(server, 0, signalling.url());
    startDriver();
    // Starting the driver sets the device to full volume.
    EXPECT_FLOAT_EQ(deviceGain(), 1.0f) << "start sets full volume";

    SessionLogTail log;
    // The first argument mutes, so setVolume(true, 0.6) gives a gain of 0 below. Without a peer
    // connection, the level 0.3 is only stored.
    driver->setVolume(false, 0.3);
    EXPECT_FLOAT_EQ(deviceGain(), 1.0f) << "without a peer connection the value waits";
    EXPECT_TRUE(log.linesContaining(QStringLiteral("Applying local volume")).isEmpty());
    connect();
    addStream(makeStream(QStringLiteral("a"), 1, true));
    // The stored 0.3 is applied once a stream is added.
    EXPECT_FLOAT_EQ(deviceGain(), 0.3f);

    driver->setVolume(true, 0.6);
    EXPECT_FLOAT_EQ(deviceGain(), 0.0f);
    // The log shows the applied gain to one decimal place, so a muted viewer logs 0.0.
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Peer connection 1: Applying local volume: 0.0")).size(), 1);
    driver->setVolume(false, 0.6);
    EXPECT_FLOAT_EQ(deviceGain(), 0.6f);
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Peer connection 1: Applying local volume: 0.6")).size(), 1);

    // A muted viewer's next stream starts silent.
    driver->setVolume(true, 0.6);
    probe().scheduleWebSocketRestart();
    ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() == 2; }));
    // Resets the device to full volume, so a 0 after the next stream can only come from the driver
    // reapplying the muted state.
    DeckLinkAudioDevice::shared()->setLocalVolume(1.0f);
    addStream(makeStream(QStringLiteral("b"), 1, true));
    EXPECT_FLOAT_EQ(deviceGain(), 0.0f);
    // The device is a shared instance, so the test leaves it unmuted at full volume.
    driver->setVolume(false, 1.0);
}

} // namespace
