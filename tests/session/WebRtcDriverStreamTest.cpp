// The whole road on 127.0.0.1 with real parts: local backend, the npm Socket.IO hub, a local
// WebRTC stream server (picture and a 440 Hz tone; the GStreamer one and the browser-like one), and
// the DeckLink audio device; then restarts of the stream server.
#include "MediaDriverFixture.h"
#include "LocalTurnServer.h"
#include "ToneSink.h"

#include "RtcTestSender.h"
#include "TestStreamServer.h"
#include "mediaroom/LocalMediaRoomServer.h"
#include "decklink/DeckLinkAudioDevice.h"
#include "diagnostics/LogSanitizer.h"
#include "platform/rtc/CountingRenderer.h"
#include "platform/rtc/DecodersMissing.h"
#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RTCPeerConnection.h"
#include "platform/rtc/ReceiveCodecPreferences.h"
#include "socketio/LocalSocketIOHub.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>

namespace {

using namespace SessionBackend;

// Runs the driver against real local services: an RTC sender, a Socket.IO hub, a media-room server
// and a tone sink fed through the shared DeckLink audio device. The fixture parameter picks which
// stream server the parameterized tests start. The TEST_F cases never call GetParam and stream
// from the fixture's own sender instead.
class WebRtcDriverStreamTest : public MediaDriverFixture, public ::testing::WithParamInterface<TestStreamServer::Kind> {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, so its HTTP server, window and options exist before
        // the helpers below use them.
        MediaDriverFixture::SetUp();
        sender = std::make_unique<RtcTestSender>(RtcSenderOptions{});
        // A fatal assertion here ends the test before any body runs; errorString gives the reason
        // the sender could not listen.
        ASSERT_TRUE(sender->listen()) << sender->errorString().toStdString();
        // Any failure the sender reports is turned into a nonfatal test failure, so a sender-side
        // problem still fails the test even when every wait succeeds.
        QObject::connect(sender.get(), &RtcTestSender::failed, [](const QString& reason) { ADD_FAILURE() << reason.toStdString(); });
        // The audio device is process-wide, so the sink is attached and output enabled for each
        // test and undone in TearDown, in reverse order.
        DeckLinkAudioDevice::shared()->setAudioSink(&sink);
        DeckLinkAudioDevice::shared()->setDeckLinkOutputEnabled(true);
        // The media-room server has to be running before startThroughTheHub points the backend at
        // it through useMediaRoom.
        ASSERT_TRUE(mediaRoom.start()) << mediaRoom.problem().toStdString();
    }

    void TearDown() override
    {
        MediaDriverFixture::TearDown();
        // Handlers are removed before the manager is released, so no hub callback reaches a driver
        // or fixture that is going away.
        if (manager)
            manager->socket->removeAllHandlers();
        manager.reset();
        DeckLinkAudioDevice::shared()->setDeckLinkOutputEnabled(false);
        // The sink is detached after output is disabled; it is a fixture member, and the shared
        // device must not keep a pointer to it once the fixture is destroyed.
        DeckLinkAudioDevice::shared()->setAudioSink(nullptr);
    }

    // Starts a driver through the hub: lobby, admission and "room-info", with the stream checks
    // answered as given.
    void startThroughTheHub(const QUrl& streamUrl, int notRunning)
    {
        // The hub is started here rather than in SetUp, so only the tests that go through the hub
        // start it.
        ASSERT_TRUE(hub.start()) << hub.problem().toStdString();
        SocketIOManager::Tuning tuning;
        // A 30 ms watchdog tick lets the Socket.IO manager notice state changes quickly during the
        // test.
        tuning.watchdogTickSeconds = 0.03;
        manager = std::make_unique<SocketIOManager>(QUrl(hub.baseUrl()), tuning);
        // The driver only borrows the manager; the fixture keeps ownership and releases it in
        // TearDown.
        options.hub = manager.get();
        // Short countdown and restart delays keep the lobby and the "stream not running" retries
        // within the test's waits.
        options.timing.admissionCountdownInterval = 0.05;
        options.timing.webSocketRestartDelay = 0.2;
        // The first notRunning stream checks report the stream as not running and the next points
        // at streamUrl. With 2, the log shows two "Stream not running" lines and three checks are
        // made in all.
        answerStreamChecks(server, notRunning, streamUrl);
        // The backend answers are queued in the order the driver asks for them: server name, then
        // connect with the default room, then the media-room token.
        server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
        server.enqueue("POST", kConnectPath, {200, json(room())});
        useMediaRoom(server, mediaRoom);
        driver = WebRtcDriver::create(window, options);
        driver->start();
        // Each hub event is awaited before the matching reply is emitted, so the reply cannot
        // arrive before the driver is listening for it.
        ASSERT_TRUE(hub.waitForEvent(QStringLiteral("join-request")));
        hub.emitToClients(QStringLiteral("join-success"), {}, QStringLiteral("admit"));
        ASSERT_TRUE(hub.waitForEvent(QStringLiteral("join-room")));
        // "room-info" is what moves the driver on from the hub to setting up WebRTC.
        hub.emitToClients(QStringLiteral("room-info"), {QJsonObject{{QStringLiteral("room"), QStringLiteral("room-7")}}});
    }

    // Frames of the shown stream's first video track, counted from now.
    std::unique_ptr<CountingRenderer> countFrames()
    {
        auto renderer = std::make_unique<CountingRenderer>();
        // Requires a shown stream with at least one video track; only frames rendered after this
        // call are counted.
        probe().mediaStream()->videoTracks().front()->addRenderer(renderer.get());
        // The caller owns the renderer and keeps it alive for as long as it should count.
        return renderer;
    }

    void savePicture(const QString& name, QSize size)
    {
        const QPointer<RTCVideoView> view = driver->videoView();
        view->resize(size);
        view->show();
        // Spinning 100 ms lets the view lay out and paint at the new size before it is grabbed.
        spin(100);
        const QString dir = QDir::currentPath();
        // Pictures are written to the process's current directory, under the given name.
        view->grab().toImage().save(dir + QLatin1Char('/') + name);
    }

    // Declared first, the sink is destroyed after the other members; TearDown has already detached
    // it from the audio device.
    ToneSink sink;
    std::unique_ptr<RtcTestSender> sender;
    LocalSocketIOHub hub;
    LocalMediaRoomServer mediaRoom;
    std::unique_ptr<SocketIOManager> manager;
};

TEST_P(WebRtcDriverStreamTest, StartLeadsThroughLobbyAndRoomToPictureAndSound)
{
    QString problem;
    // The parameter selects the GStreamer server or the browser-like one; problem explains a
    // failed start.
    const auto streamServer = TestStreamServer::start(GetParam(), RtcSenderOptions{}, &problem);
    ASSERT_TRUE(streamServer) << problem.toStdString();
    SessionLogTail log;
    // startThroughTheHub asserts internally, and a fatal failure there only returns from the
    // helper, so this wrapper stops the test too.
    ASSERT_NO_FATAL_FAILURE(startThroughTheHub(streamServer->url(), 2));

    // Both a first shown video size and at least 20 stereo audio blocks are needed within 20 s. On
    // failure the message prints both counts and the log tail.
    ASSERT_TRUE(waitUntil([&] { return window.firstVideoSizeAtMs && sink.stereoBlocks() >= 20; }, 20000))
        << "frames shown: " << window.videoSizeChanges << ", stereo blocks: " << sink.stereoBlocks() << "\n"
        << log.text().toStdString();
    // The wait above guarantees the optional holds a value here.
    const qint64 firstFrameMs = *window.firstVideoSizeAtMs;
    std::cout << "start to first frame: " << firstFrameMs << " ms" << std::endl;
    // The time to first frame is also recorded as a property in the test's result output.
    RecordProperty("start_to_first_frame_ms", std::to_string(firstFrameMs));

    // The road, in order.
    const QStringList lines = log.lines();
    const QStringList road = {
        QStringLiteral("WebRtcDriver starting up"),
        QStringLiteral("WebRtcDriver: Server name request 1: Got response"),
        QStringLiteral("WebRtcDriver: Connect request 1: Got response"),
        QStringLiteral("SocketIO: Connected successfully"),
        QStringLiteral("WebRtcDriver: Setting up WebRTC"),
        QStringLiteral("WebRtcDriver: Stream not running, scheduling WebSocket restart"),
        sanitize(QStringLiteral("WebRtcDriver: Setting up WebSocket 1, URL: ") + streamServer->url().toString()),
        QStringLiteral("WebSocket 1: Connected"),
        QStringLiteral("WebRtcDriver: Setting up peer connection 1"),
        QStringLiteral("WebRtcDriver: Web socket 1: Sending request offer"),
        QStringLiteral("WebRtcDriver: Web socket 1: Got offer"),
        QStringLiteral("WebRtcDriver: Peer connection 1: Setting remote session description"),
        QStringLiteral("[OK] Stream added to peer connection 1"),
        QStringLiteral("WebRtcDriver: Peer connection 1: Making answer"),
        QStringLiteral("WebRtcDriver: Peer connection 1: Local session description set successfully"),
        QStringLiteral("WebRtcDriver: Web socket 1: Sending answer"),
        QStringLiteral("[OK] ICE connection: connected"),
    };
    qsizetype at = -1;
    for (const QString& step : road) {
        // filter matches lines that contain the step text, so prefixes such as timestamps or log
        // levels do not matter; the first such line is used.
        const QStringList found = lines.filter(step);
        ASSERT_FALSE(found.isEmpty()) << step.toStdString() << "\n" << log.text().toStdString();
        const qsizetype index = lines.indexOf(found.first());
        EXPECT_GT(index, at) << step.toStdString();
        at = index;
    }
    // Two "not running" lines match the two not-running checks. Three checks are the two refusals
    // plus the one that returned the stream URL.
    EXPECT_EQ(log.linesContaining(QStringLiteral("Stream not running")).size(), 2);
    EXPECT_EQ(streamChecks().size(), 3u);

    // The answer took Opus at the offer's payload type (asking for stereo on the usual line of
    // 110), and both channels carry the tone.
    const QStringList answers = streamServer->answers();
    ASSERT_EQ(answers.size(), 1);
    const int opus = streamServer->opusPayloadType();
    // The match ignores case, since SDP encoding names may be written as "OPUS" or "opus".
    EXPECT_TRUE(answers.front().contains(QStringLiteral("a=rtpmap:%1 OPUS/48000").arg(opus), Qt::CaseInsensitive))
        << answers.front().toStdString();
    // The exact stereo fmtp line is checked only when the offer used payload type 110.
    if (opus == 110) {
        EXPECT_TRUE(answers.front().contains(
            QStringLiteral("a=fmtp:110 sprop-stereo=1;stereo=1;minptime=10;useinbandfec=1;maxaveragebitrate=510000")));
    }
    // The sink's measured frequency has to be within 25 Hz of the sender's 440 Hz tone.
    EXPECT_NEAR(sink.frequencyHz(), 440.0, 25.0);
    EXPECT_TRUE(window.titles.last().startsWith(QStringLiteral("Grading Suite (8-bit"))) << window.titles.last().toStdString();
    EXPECT_EQ(driver->videoView()->videoSize(), QSize(320, 240));

    // The file names depend on the server kind, so the two parameterized runs do not overwrite
    // each other's pictures.
    const QString prefix = GetParam() == TestStreamServer::Kind::GStreamer ? QStringLiteral("stream-view") : QStringLiteral("stream-view-browser-like");
    savePicture(prefix + QStringLiteral("-1280x720.png"), QSize(1280, 720));
    savePicture(prefix + QStringLiteral("-640x360.png"), QSize(640, 360));
}

// The offer a rejoin asks for on the open WebSocket comes from a fresh sending peer: the same
// connection carries its picture and sound.
TEST_P(WebRtcDriverStreamTest, AFreshSendersOfferOnTheOpenWebSocketPlaysOnTheSameConnection)
{
    QString problem;
    const auto streamServer = TestStreamServer::start(GetParam(), RtcSenderOptions{}, &problem);
    ASSERT_TRUE(streamServer) << problem.toStdString();
    SessionLogTail log;
    // With 0 the first stream check already returns the stream URL.
    ASSERT_NO_FATAL_FAILURE(startThroughTheHub(streamServer->url(), 0));
    ASSERT_TRUE(waitUntil([&] { return probe().mediaStream() != nullptr && sink.stereoBlocks() >= 10; }, 20000)) << log.text().toStdString();
    auto frames = countFrames();
    ASSERT_TRUE(waitUntil([&] { return frames->frames() >= 5 && streamServer->answers().size() == 1; }, 10000));
    // The current peer connection and view are kept to show later that the re-offer reuses them.
    const std::shared_ptr<RTCPeerConnection> peerConnection = probe().peerConnection();
    const QPointer<RTCVideoView> view = driver->videoView();
    view->resize(320, 240);
    view->show();

    // The new offer is requested on the open WebSocket; the server's answer count rising to 2
    // shows it was answered.
    probe().sendRequestOffer();
    ASSERT_TRUE(waitUntil([&] { return streamServer->answers().size() == 2; }, 10000)) << log.text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return probe().mediaStream() != nullptr; }, 5000)) << log.text().toStdString();
    // The picture at the moment of the answer is kept; the view has to move past it to prove new
    // frames are drawn.
    const QImage atAnswer = view->grab().toImage();
    auto after = countFrames();
    // Sound is measured from the answer on: 50 more stereo blocks and 10 new frames must arrive
    // within 15 s.
    const int soundAtAnswer = sink.stereoBlocks();
    ASSERT_TRUE(waitUntil([&] { return after->frames() >= 10 && sink.stereoBlocks() >= soundAtAnswer + 50; }, 15000))
        << "frames since the answer: " << after->frames() << ", sound blocks: " << sink.stereoBlocks() - soundAtAnswer << "\n"
        << log.text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return view->grab().toImage() != atAnswer; }, 5000)) << "the view keeps the old picture";
    // Same peer connection object, and ids still 1, so no new WebSocket or peer connection was
    // made for the re-offer.
    EXPECT_EQ(probe().peerConnection(), peerConnection);
    EXPECT_EQ(probe().peerConnectionId(), 1);
    EXPECT_EQ(probe().webSocketId(), 1);
    EXPECT_NEAR(sink.frequencyHz(), 440.0, 25.0);
}

// Each instance is named by kindName of its parameter, so both runs show up separately in the test
// list.
INSTANTIATE_TEST_SUITE_P(StreamServers, WebRtcDriverStreamTest,
                         ::testing::Values(TestStreamServer::Kind::GStreamer, TestStreamServer::Kind::BrowserLike),
                         [](const auto& info) { return std::string(TestStreamServer::kindName(info.param)); });

TEST_F(WebRtcDriverStreamTest, HubRepeatingItselfMidStreamLeavesThePicturePlaying)
{
    SessionLogTail log;
    // This test uses the fixture's own sender and needs no stream server parameter.
    ASSERT_NO_FATAL_FAILURE(startThroughTheHub(sender->url(), 0));
    ASSERT_TRUE(waitUntil([&] { return probe().mediaStream() != nullptr; }, 20000)) << log.text().toStdString();
    auto frames = countFrames();
    ASSERT_TRUE(waitUntil([&] { return frames->frames() >= 5; }, 10000));
    const std::shared_ptr<RTCPeerConnection> peerConnection = probe().peerConnection();
    const std::shared_ptr<RTCMediaStream> stream = probe().mediaStream();

    struct Case {
        const char* name;
        // This case waits for the driver to send a new "join-room" before "room-info" is repeated.
        bool admittedAgain; // "join-success" first, which makes the driver join again
    };
    const Case cases[] = {
        {"room-info again", false},
        {"join-success again, answered by room-info", true},
    };
    // The log tail accumulates across both cases, so the expected count of "room-info ignored"
    // lines is a running total: 1 after the first case, 2 after the second.
    int ignored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.admittedAgain) {
            // The current number of "join-room" events is taken first, so the wait below needs one
            // more than that and does not match an earlier one.
            const size_t joins = hub.eventsNamed(QStringLiteral("join-room")).size();
            hub.emitToClients(QStringLiteral("join-success"), {}, QStringLiteral("again"));
            ASSERT_TRUE(hub.waitForEvent(QStringLiteral("join-room"), joins + 1));
        }
        const int framesBefore = frames->frames();
        hub.emitToClients(QStringLiteral("room-info"));
        ++ignored;
        // No timeout is given, so the helper's default timeout applies.
        ASSERT_TRUE(waitUntil([&] {
            return log.linesContaining(QStringLiteral("Already in the room on this hub connection; room-info ignored")).size() == ignored;
        })) << log.text().toStdString();

        // The picture plays on over the same peer connection.
        ASSERT_TRUE(waitUntil([&] { return frames->frames() >= framesBefore + 5; }, 10000));
        // Neither repeat may replace the peer connection, the WebSocket or the shown stream, stop
        // the driver, or ask the window to go back.
        EXPECT_EQ(probe().peerConnection(), peerConnection);
        EXPECT_EQ(probe().peerConnectionId(), 1);
        EXPECT_EQ(probe().webSocketId(), 1);
        EXPECT_EQ(probe().mediaStream(), stream);
        EXPECT_TRUE(driver->running());
        EXPECT_EQ(window.backRequests, 0);
    }
    // Across both repeats WebRTC is set up once, the media-room token is fetched once, and the
    // stream is checked once.
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Setting up WebRTC")).size(), 1);
    EXPECT_EQ(server.requestsTo(kMediaRoomTokenPath).size(), 1u);
    EXPECT_EQ(streamChecks().size(), 1u);
}

TEST_F(WebRtcDriverStreamTest, PictureComesBackAfterTheServerDropsTheWebSocket)
{
    // startWebRtc comes from the base fixture and skips the hub entirely.
    startWebRtc(sender->url());
    ASSERT_TRUE(waitUntil([&] { return probe().mediaStream() != nullptr; }, 10000));
    auto frames = countFrames();
    ASSERT_TRUE(waitUntil([&] { return frames->frames() >= 5; }, 10000));

    // The log tail starts after the first connection is up, so the "Peer closed" count below
    // covers only the drop.
    SessionLogTail log;
    // abortAll drops the server side of the WebSocket. The driver must then build WebSocket 2 and
    // peer connection 2 on its own.
    sender->abortAll();
    ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() == 2 && probe().mediaStream() != nullptr; }, 10000))
        << log.text().toStdString();
    EXPECT_EQ(probe().webSocketId(), 2);
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Web socket 1: Peer closed")).size(), 1);
    auto again = countFrames();
    ASSERT_TRUE(waitUntil([&] { return again->frames() >= 5; }, 10000));
}

TEST_F(WebRtcDriverStreamTest, PictureComesBackAfterAStreamingError)
{
    // The first connection's answer takes VP8 (installed when the answer is made); then no decoder
    // is found for it and the receive pipeline stops with an error.
    ASSERT_TRUE(isReceivableCodec(QStringLiteral("video"), QStringLiteral("VP8"), 90000));
    // The VP8 decoder is made unavailable from here until the object is reset.
    auto missing = std::make_unique<DecodersMissing>("video/x-vp8");
    SessionLogTail log;
    startWebRtc(sender->url());
    ASSERT_TRUE(waitUntil([&] { return !log.linesContaining(QStringLiteral("Peer connection 1: Connection failed")).isEmpty(); }, 15000))
        << log.text().toStdString();
    // The decoder is restored before the retry, so peer connection 2 can decode and show frames.
    missing.reset();

    ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() == 2 && probe().mediaStream() != nullptr; }, 10000))
        << log.text().toStdString();
    auto frames = countFrames();
    ASSERT_TRUE(waitUntil([&] { return frames->frames() >= 5; }, 10000));
}

TEST_F(WebRtcDriverStreamTest, ChecksPollWhileTheServerIsDownThenThePictureIsBack)
{
    startWebRtc(sender->url());
    ASSERT_TRUE(waitUntil([&] { return probe().mediaStream() != nullptr; }, 10000));

    // The port is kept so the sender can listen on the same address later; the driver keeps using
    // the same stream URL.
    const quint16 port = sender->port();
    const size_t checksBefore = streamChecks().size();
    sender->abortAll();
    sender->stopListening();
    // While nothing listens, at least three more stream checks must be made within 5 s.
    ASSERT_TRUE(waitUntil([&] { return streamChecks().size() >= checksBefore + 3; }, 5000));
    const auto checks = streamChecks();
    // Only the gaps between the new checks are measured. Each gap must be at least 90% of
    // kRestartDelay, which leaves slack for timer jitter.
    for (size_t i = checksBefore + 1; i < checks.size(); ++i)
        EXPECT_GE(checks[i].atMs - checks[i - 1].atMs, 0.9 * 1000 * kRestartDelay) << i;
    // Id 0 means the driver holds no peer connection while it polls.
    EXPECT_EQ(probe().peerConnectionId(), 0) << "no peer connection while the server is away";

    ASSERT_TRUE(sender->listen(QHostAddress::LocalHost, port)) << sender->errorString().toStdString();
    // Once the sender listens again, the next connection is numbered 2, after the first one that
    // was dropped.
    ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() == 2 && probe().mediaStream() != nullptr; }, 10000));
    auto frames = countFrames();
    ASSERT_TRUE(waitUntil([&] { return frames->frames() >= 5; }, 10000));
}

TEST_F(WebRtcDriverStreamTest, ForceTcpRoomReceivesThroughTheTurnRelay)
{
    LocalTurnServer turn;
    ASSERT_TRUE(turn.start(QStringLiteral("turn-user"), QStringLiteral("turn-secret"))) << turn.problem().toStdString();
    const QString turnUrl = QStringLiteral("turn:127.0.0.1:%1?transport=tcp").arg(turn.port());
    // The room asks for TCP only and gives the TURN URL, so the driver should gather only relayed
    // candidates.
    startWebRtc(sender->url(), 0, room([&](QJsonObject& o) {
                    o.insert(QStringLiteral("force_tcp"), true);
                    o.insert(QStringLiteral("turn_url"), turnUrl);
                }));
    ASSERT_TRUE(waitUntil([&] { return probe().mediaStream() != nullptr; }, 10000));
    auto frames = countFrames();
    ASSERT_TRUE(waitUntil([&] { return frames->frames() >= 5; }, 15000)) << "no picture through the relay";

    const QStringList sent = sender->remoteCandidates();
    ASSERT_FALSE(sent.isEmpty());
    // Every candidate the sender received from the driver must be of relay type.
    for (const QString& line : sent)
        EXPECT_TRUE(line.contains(QStringLiteral(" typ relay"))) << line.toStdString();

    // The pair in use has our relayed candidate as its local end.
    std::optional<RTCStatisticsReport> report;
    QObject context;
    // The completion handler may run off the test thread. It is queued onto the context object,
    // which lives on the test thread, so report is only written where waitUntil reads it.
    probe().peerConnection()->statisticsWithCompletionHandler([&context, &report](const RTCStatisticsReport& r) {
        QMetaObject::invokeMethod(&context, [&report, r] { report = r; }, Qt::QueuedConnection);
    });
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    int relayedPairs = 0;
    // Only nominated candidate pairs are checked; for each one, the local candidate is looked up
    // by id in the same report.
    for (const RTCStatistics& entry : report->statistics) {
        if (entry.type != QLatin1String("candidate-pair") || !entry.values.value(QStringLiteral("nominated")).toBool())
            continue;
        const QString local = entry.values.value(QStringLiteral("localCandidateId")).toString();
        EXPECT_EQ(report->statistics.value(local).values.value(QStringLiteral("candidateType")).toString(), QStringLiteral("relay"));
        ++relayedPairs;
    }
    // At least one nominated pair must exist, so the loop cannot pass by finding nothing.
    EXPECT_GE(relayedPairs, 1);
}

} // namespace
