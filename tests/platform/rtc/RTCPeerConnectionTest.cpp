// Receives real streams from the local test sender over 127.0.0.1: signalling, ICE, DTLS, decoding,
// renderers, the audio device, statistics and tear-down.
#include "CountingRenderer.h"
#include "DecodersMissing.h"
#include "FakeTurnServer.h"
#include "RtcTestOffers.h"
#include "SignalingTestClient.h"
#include "TestAudioDevice.h"

#include "RtcTestSender.h"
#include "TestStreamServer.h"

#include "diagnostics/MainThread.h"
#include "platform/rtc/RTCConfiguration.h"
#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RTCPeerConnection.h"
#include "platform/rtc/RTCPeerConnectionFactory.h"
#include "platform/rtc/RTCPixelBuffer.h"
#include "platform/rtc/RTCVideoView.h"
#include "platform/rtc/ReceiveCodecPreferences.h"
#include "platform/rtc/SdpMediaSections.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// One parameterised stream case: name becomes the gtest name suffix, server picks which local
// server sends, codec is handed to that server through RtcSenderOptions, and mimeType is what the
// codec statistics entry must report. For example, "video/H264" also yields the "H264/90000"
// rtpmap text the answer must contain.
struct StreamCase {
    const char* name;
    TestStreamServer::Kind server;
    RtcSenderOptions::VideoCodec codec; // of the GStreamer sender
    const char* mimeType;              // the codec the answer takes
};

// Runs an asynchronous engine call and waits on the main thread for its completion.
template <typename Result, typename Start>
std::optional<Result> await(Start start, int timeoutMs = 5000)
{
    // Serves only as the context object for postToMain, so the write to result is queued to the
    // main thread, the same thread that polls result below. Reader and writer therefore never race
    // and no lock is needed.
    QObject context;
    std::optional<Result> result;
    // The engine may call this completion on one of its own threads. The value is captured by copy
    // into the posted lambda, so it does not depend on the engine's copy staying alive.
    start([&context, &result](Result value) {
        postToMain(&context, [&result, value] { result = value; });
    });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, timeoutMs);
    // Empty when no completion was delivered within timeoutMs (5000 ms by default). Otherwise it
    // holds exactly the value the engine passed.
    return result;
}

// Empty when no report arrived within the 5 s default of await. Callers assert on it before
// reading.
std::optional<RTCStatisticsReport> fetchStatistics(RTCPeerConnection& pc)
{
    return await<RTCStatisticsReport>([&pc](auto done) { pc.statisticsWithCompletionHandler(done); });
}

// Two layers: the outer optional is empty on timeout, and the inner one holds the engine's error.
// So success is "outer set, inner empty", which is why callers test `remote && !*remote`.
std::optional<std::optional<RTCError>> setRemote(RTCPeerConnection& pc, const RTCSessionDescription& description)
{
    return await<std::optional<RTCError>>([&](auto done) { pc.setRemoteDescription(description, done); });
}

// Same two layers as setRemote: outer empty on timeout, inner set when the engine refuses the
// candidate.
std::optional<std::optional<RTCError>> addCandidate(RTCPeerConnection& pc, const RTCIceCandidate& candidate)
{
    return await<std::optional<RTCError>>([&](auto done) { pc.addIceCandidate(candidate, done); });
}

// Answers the static offer without any remote peer; true when the local answer is set.
bool answerStaticOffer(RTCPeerConnection& pc)
{
    const auto remote = setRemote(pc, RTCSessionDescription(RTCSdpType::Offer, staticTestOffer()));
    // Fails both on a timeout (outer empty) and on an engine error (inner set).
    if (!remote || *remote)
        return false;
    // The answer callback's second argument is dropped and only the description is forwarded. A
    // failed answer therefore shows up as an empty description, caught on the next check.
    const auto answer = await<std::optional<RTCSessionDescription>>(
        [&](auto done) { pc.answerForConstraints({}, [done](const auto& description, const auto&) { done(description); }); });
    if (!answer || !*answer)
        return false;
    // Setting the answer as local description completes the offer/answer exchange. Callers rely on
    // this to start ICE candidate gathering and, with a TURN server configured, allocation.
    const auto local = await<std::optional<RTCError>>([&](auto done) { pc.setLocalDescription(**answer, done); });
    return local && !*local;
}

// Returns the first inbound-rtp entry whose "kind" value equals kind (e.g. "video"), or nullptr if
// there is none. The pointer refers into report, so report must outlive it.
const RTCStatistics* inboundEntry(const RTCStatisticsReport& report, const QString& kind)
{
    for (const RTCStatistics& entry : report.statistics) {
        if (entry.type == QLatin1String("inbound-rtp") && entry.values.value(QStringLiteral("kind")).toString() == kind)
            return &entry;
    }
    return nullptr;
}

// Overrides nothing, so every delegate callback keeps the base class behaviour. It is used where a
// test drives the connection only through direct calls and their completions.
class NullDelegate : public RTCPeerConnectionDelegate {};

} // namespace

// Member order matters. device is declared before factory so the factory constructor receives it.
// Destruction runs in reverse, so client goes before server and sender, and the factory before the
// device.
class RtcStreamFixture : public ::testing::Test {
protected:
    // Runs once, before any fixture of the suite builds its factory. It limits local addresses to
    // loopback, which is what later checks rely on when they expect a single nominated pair with a
    // host candidate.
    static void SetUpTestSuite() { qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1"); }

    // ASSERT_TRUE here only returns from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void startSender(RtcSenderOptions options)
    {
        sender = std::make_unique<RtcTestSender>(options);
        ASSERT_TRUE(sender->listen()) << sender->errorString().toStdString();
        // Any failure the sender reports later, while the test runs, becomes a non-fatal test
        // failure with the sender's reason.
        QObject::connect(sender.get(), &RtcTestSender::failed, [](const QString& reason) { ADD_FAILURE() << reason.toStdString(); });
        // streamUrl is what connectClient dials. Whichever of startSender and startServer ran last
        // decides it.
        streamUrl = sender->url();
    }

    // start returns null and fills problem when the server cannot start. A non-empty
    // onlyVideoCodecs is passed on to the server unchanged, e.g. {"AV1"} in the AV1-only test.
    void startServer(TestStreamServer::Kind kind, const RtcSenderOptions& options, const QStringList& onlyVideoCodecs = {})
    {
        QString problem;
        server = TestStreamServer::start(kind, options, &problem, onlyVideoCodecs);
        ASSERT_TRUE(server) << problem.toStdString();
        streamUrl = server->url();
    }

    // Connects a client to the sender and waits until the remote stream is added.
    void connectClient(const RTCConfiguration& configuration = {})
    {
        // Assigning a new client destroys any previous one first, which closes its connection. The
        // factory and device stay the same across clients.
        client = std::make_unique<SignalingTestClient>(*factory, configuration);
        ASSERT_TRUE(client->peerConnection());
        client->connectTo(streamUrl);
        // An error ends the wait as early as a stream does, so a failed negotiation is reported at
        // once rather than after the full 10 s.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !client->addedStreams.empty() || !client->errors.isEmpty(); }, 10000));
        // Passing both checks implies addedStreams is non-empty, which is the precondition of
        // stream().
        ASSERT_TRUE(client->errors.isEmpty()) << client->errors.join(QStringLiteral("; ")).toStdString();
    }

    // Calls front() without checking, so it may only be used after connectClient returned without
    // a fatal failure.
    std::shared_ptr<RTCMediaStream> stream() const { return client->addedStreams.front(); }

    // Shared with the factory, so the test can read the device's recorded calls and sound blocks
    // after the factory is gone.
    std::shared_ptr<TestAudioDevice> device = std::make_shared<TestAudioDevice>();
    std::unique_ptr<RTCPeerConnectionFactory> factory = std::make_unique<RTCPeerConnectionFactory>(device);
    std::unique_ptr<RtcTestSender> sender;
    std::unique_ptr<TestStreamServer> server;
    QUrl streamUrl;
    std::unique_ptr<SignalingTestClient> client;
};

// The TEST_F tests below use this fixture too, and they never call GetParam.
class RTCPeerConnectionTest : public RtcStreamFixture, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(RTCPeerConnectionTest, ReceivesPictureToneAndStatistics)
{
    RtcSenderOptions options;
    options.videoCodec = GetParam().codec;
    // Aborts the whole test if the server failed to start, since later steps would only fail on a
    // null server.
    ASSERT_NO_FATAL_FAILURE(startServer(GetParam().server, options));
    ASSERT_NO_FATAL_FAILURE(connectClient());

    // The first codec of the offer whose receive chain is installed, never one without it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->answerSent; }, 5000));
    // Takes the part after '/' and appends the 90 kHz RTP clock: "video/VP8" becomes "VP8/90000",
    // and "video/VP9" becomes "VP9/90000" for the AV1-first case.
    const QString answered = QString::fromLatin1(GetParam().mimeType).section(QLatin1Char('/'), 1) + QStringLiteral("/90000");
    EXPECT_TRUE(client->createdAnswer.contains(answered)) << client->createdAnswer.toStdString();
    // Holds in every case, including the browser-like server that offers AV1 first.
    EXPECT_FALSE(client->createdAnswer.contains(QLatin1String("AV1/"))) << client->createdAnswer.toStdString();
    // addedStreamAudioTracks is the audio track count seen at the moment the stream was announced.
    // A value of 1 means the track was already attached then, not added afterwards.
    EXPECT_EQ(client->addedStreamAudioTracks, 1) << "the stream is complete when it is reported";
    ASSERT_EQ(stream()->videoTracks().size(), 1u);
    CountingRenderer renderer;
    stream()->videoTracks().front()->addRenderer(&renderer);

    // Both thresholds must be met within the 10 s limit: 15 rendered frames and 30 non-silent
    // audio blocks. The message prints both counts so a timeout shows which side lagged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return renderer.frames() >= 15 && device->nonSilentBlocks() >= 30; }, 10000))
        << "frames " << renderer.frames() << ", sound blocks " << device->nonSilentBlocks();
    EXPECT_EQ(renderer.width(), 320);
    EXPECT_EQ(renderer.height(), 240);
    // A single size call means the frame size never changed after the first frame.
    EXPECT_EQ(renderer.sizeCalls(), 1);
    // The sender produces a tone, and the measured pitch must lie within 440 ± 25 Hz.
    EXPECT_NEAR(device->measuredFrequencyHz(), 440.0, 25.0);
    const std::vector<std::string> expectedCalls{"initialize", "initializePlayout", "startPlayout"};
    // Exactly one initialisation and one playout start, and no stop while the stream runs.
    EXPECT_EQ(device->calls(), expectedCalls);
    const QStringList expectedIce{QStringLiteral("checking"), QStringLiteral("connected")};
    // Only the first two ICE states are compared, so a later state such as "completed" does not
    // make the test fail.
    EXPECT_EQ(client->iceStates.mid(0, 2), expectedIce);
    // Signaling states are recorded as their integer values in text form, so the expected list is
    // built the same way.
    const QStringList expectedSignaling{QString::number(int(RTCSignalingState::HaveRemoteOffer)),
                                        QString::number(int(RTCSignalingState::Stable))};
    EXPECT_EQ(client->signalingStates.mid(0, 2), expectedSignaling);
    EXPECT_EQ(client->negotiationRequests, 0) << "answering an offer needs no further negotiation";

    // Baseline report. The later report must show more received bytes than this one.
    const auto first = fetchStatistics(*client->peerConnection());
    ASSERT_TRUE(first);
    const RTCStatistics* earlierVideo = inboundEntry(*first, QStringLiteral("video"));
    ASSERT_TRUE(earlierVideo);
    // A later report, once more has arrived and a second's decoding is counted: on a busy machine the
    // decoder may lag behind the stream for a while.
    std::optional<RTCStatisticsReport> second;
    const RTCStatistics* video = nullptr;
    (void)QTest::qWaitFor([&] {
        second = fetchStatistics(*client->peerConnection());
        video = second ? inboundEntry(*second, QStringLiteral("video")) : nullptr;
        return video
            && video->values.value(QStringLiteral("bytesReceived")).toLongLong()
                   > earlierVideo->values.value(QStringLiteral("bytesReceived")).toLongLong()
            && video->values.value(QStringLiteral("framesPerSecond")).toDouble() > 10.0;
    }, 15000);
    // Only the presence of a report with a video entry is fatal. Missing byte or rate growth shows
    // up in the EXPECTs below with the actual values.
    ASSERT_TRUE(second && video);
    EXPECT_EQ(video->values.value(QStringLiteral("frameWidth")).toLongLong(), 320);
    EXPECT_EQ(video->values.value(QStringLiteral("frameHeight")).toLongLong(), 240);
    EXPECT_GT(video->values.value(QStringLiteral("bytesReceived")).toLongLong(),
              earlierVideo->values.value(QStringLiteral("bytesReceived")).toLongLong());
    EXPECT_GT(video->values.value(QStringLiteral("framesDecoded")).toLongLong(), 10);
    EXPECT_GT(video->values.value(QStringLiteral("framesPerSecond")).toDouble(), 10.0);
    // codecId is the key of a separate codec entry in the same report, whose mimeType must match
    // the case, e.g. "video/VP8".
    const QString codecId = video->values.value(QStringLiteral("codecId")).toString();
    ASSERT_TRUE(second->statistics.contains(codecId));
    EXPECT_EQ(second->statistics.value(codecId).values.value(QStringLiteral("mimeType")).toString(),
              QString::fromLatin1(GetParam().mimeType));
    const RTCStatistics* audio = inboundEntry(*second, QStringLiteral("audio"));
    ASSERT_TRUE(audio);
    // An audio level above 0.1 shows the tone arrives with real signal, not merely as packets.
    EXPECT_GT(audio->values.value(QStringLiteral("audioLevel")).toDouble(), 0.1);
    EXPECT_GT(audio->values.value(QStringLiteral("packetsReceived")).toLongLong(), 10);

    // Counts only nominated candidate pairs. With local addresses limited to loopback, exactly one
    // is expected, and its local side must be a host candidate.
    int nominatedPairs = 0;
    for (const RTCStatistics& entry : second->statistics) {
        if (entry.type != QLatin1String("candidate-pair") || !entry.values.value(QStringLiteral("nominated")).toBool())
            continue;
        ++nominatedPairs;
        const QString local = entry.values.value(QStringLiteral("localCandidateId")).toString();
        EXPECT_EQ(second->statistics.value(local).type, QStringLiteral("local-candidate"));
        EXPECT_EQ(second->statistics.value(local).values.value(QStringLiteral("candidateType")).toString(), QStringLiteral("host"));
    }
    EXPECT_EQ(nominatedPairs, 1);
}

// The name field becomes the test name suffix, e.g. ".../VP8". The third case relies on the
// browser-like server's offer order and expects VP9.
INSTANTIATE_TEST_SUITE_P(Codecs, RTCPeerConnectionTest,
                         ::testing::Values(StreamCase{"VP8", TestStreamServer::Kind::GStreamer, RtcSenderOptions::VideoCodec::VP8, "video/VP8"},
                                           StreamCase{"H264", TestStreamServer::Kind::GStreamer, RtcSenderOptions::VideoCodec::H264, "video/H264"},
                                           // Offers AV1 first, which has no RTP depayloader here.
                                           StreamCase{"BrowserLikeAv1First", TestStreamServer::Kind::BrowserLike, {}, "video/VP9"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RTCPeerConnectionTest, RewrittenOpusLineIsAppliedAndSent)
{
    // Default options send with the sender's default codec and audio.
    ASSERT_NO_FATAL_FAILURE(startSender({}));
    ASSERT_NO_FATAL_FAILURE(connectClient());
    // Waits until the client has sent its answer and the sender has received one, so both sides of
    // the Opus rewrite can be checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->answerSent && !sender->answers().isEmpty(); }, 5000));

    // webrtcbin words the Opus line of its answer exactly as the rewrite expects.
    EXPECT_TRUE(client->createdAnswer.contains(SignalingTestClient::kOpusLine)) << client->createdAnswer.toStdString();
    // The applied local description, after the rewrite, as opposed to createdAnswer, which is the
    // engine's text before it.
    const QString local = client->peerConnection()->localDescription()->sdp;
    EXPECT_TRUE(local.contains(SignalingTestClient::kOpusStereoLine)) << local.toStdString();
    // With the CRLF appended this matches only a line that ends right after kOpusLine. A plain
    // contains() would also match a longer line starting with the same text.
    EXPECT_FALSE(local.contains(SignalingTestClient::kOpusLine + QStringLiteral("\r\n")));
    // What reached the sender must carry the rewritten line too.
    EXPECT_TRUE(sender->answers().last().contains(SignalingTestClient::kOpusStereoLine));
}

// An offer from the same sending peer (same ICE credentials and certificate) is a renegotiation on
// the running connection: nothing is removed or added and the picture and sound go on.
TEST_F(RTCPeerConnectionTest, AnOfferFromTheSameSendingPeerKeepsPlaying)
{
    ASSERT_NO_FATAL_FAILURE(startSender({}));
    // Makes the sender answer requestOffer with a new offer from the same sending peer.
    sender->setRenegotiateOnRequest(true);
    ASSERT_NO_FATAL_FAILURE(connectClient());
    const std::shared_ptr<RTCPeerConnection> pc = client->peerConnection();
    CountingRenderer renderer;
    stream()->videoTracks().front()->addRenderer(&renderer);
    // answersSent == 1 confirms the first exchange is complete before the renegotiation is asked
    // for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return renderer.frames() >= 5 && device->nonSilentBlocks() >= 5 && client->answersSent == 1; }, 10000));
    const QString firstOffer = pc->remoteDescription()->sdp;

    client->requestOffer();
    // Both counts must reach 2, so the second answer was both sent and received. An error ends the
    // wait early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (client->answersSent == 2 && sender->answers().size() == 2) || !client->errors.isEmpty(); }, 10000));
    ASSERT_TRUE(client->errors.isEmpty()) << client->errors.join(QStringLiteral("; ")).toStdString();
    // Same peer identity (ICE credentials and certificate) as before, yet a different SDP text, so
    // a real second offer was applied.
    EXPECT_EQ(sdpRemotePeerIdentity(pc->remoteDescription()->sdp), sdpRemotePeerIdentity(firstOffer));
    EXPECT_NE(pc->remoteDescription()->sdp, firstOffer);
    const int frames = renderer.frames();
    const int soundBlocks = device->nonSilentBlocks();
    // Media must keep flowing after the renegotiation: 10 more frames and 50 more sound blocks
    // than at the answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return renderer.frames() >= frames + 10 && device->nonSilentBlocks() >= soundBlocks + 50; }, 10000));
    EXPECT_EQ(client->addedStreams.size(), 1u);
    EXPECT_TRUE(client->removedStreams.empty());
    // The device saw no stop or second start, so playout was not interrupted.
    EXPECT_EQ(device->calls(), (std::vector<std::string>{"initialize", "initializePlayout", "startPlayout"}));
}

TEST_F(RTCPeerConnectionTest, GeneratedCandidatesNameTheirMediaSection)
{
    ASSERT_NO_FATAL_FAILURE(startSender({}));
    ASSERT_NO_FATAL_FAILURE(connectClient());
    // Waits for at least one candidate, so the loop below has something to check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client->generatedCandidates.empty(); }, 5000));

    const QString local = client->peerConnection()->localDescription()->sdp;
    for (const RTCIceCandidate& candidate : client->generatedCandidates) {
        // Every generated candidate must carry a mid; a candidate without one fails the test
        // immediately.
        ASSERT_TRUE(candidate.sdpMid.has_value()) << candidate.sdp.toStdString();
        const QString midLine = QStringLiteral("a=mid:") + *candidate.sdpMid;
        // The mid must name a media section that exists in the local description.
        EXPECT_TRUE(local.contains(midLine));
        EXPECT_TRUE(candidate.sdp.startsWith(QLatin1String("candidate:")));
    }
    // At least one candidate must reach the sender through signalling.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sender->remoteCandidates().isEmpty(); }, 5000)) << "sent to the other side";
}

// Receive checks run against each local stream server.
class RTCPeerConnectionStreamServerTest : public RtcStreamFixture, public ::testing::WithParamInterface<TestStreamServer::Kind> {};

TEST_P(RTCPeerConnectionStreamServerTest, CloseWhileFramesFlowEndsEveryCallback)
{
    ASSERT_NO_FATAL_FAILURE(startServer(GetParam(), {}));
    ASSERT_NO_FATAL_FAILURE(connectClient());
    CountingRenderer renderer;
    stream()->videoTracks().front()->addRenderer(&renderer);
    // Waits for both video frames and audio playout, so close() is tested while both paths are
    // active.
    ASSERT_TRUE(QTest::qWaitFor([&] { return renderer.frames() >= 5 && device->isPlaying(); }, 10000));

    std::atomic<bool> statisticsDelivered{false};
    // The completion may run on an engine thread, hence the atomic flag.
    client->peerConnection()->statisticsWithCompletionHandler([&](const RTCStatisticsReport&) { statisticsDelivered = true; });
    client->peerConnection()->close();
    // The report may come before close() takes over, never after it returned.
    const bool statisticsAtClose = statisticsDelivered;

    // Checked right after close() returns: no frame is being delivered to the renderer at that
    // point.
    EXPECT_FALSE(renderer.inFrame());
    const int framesAtClose = renderer.frames();
    const int delegateCallsAtClose = client->delegateCalls;
    // Runs the event loop for 300 ms, so any late frame, delegate call or statistics completion
    // would have time to arrive.
    QTest::qWait(300);
    EXPECT_EQ(renderer.frames(), framesAtClose);
    EXPECT_EQ(client->delegateCalls, delegateCallsAtClose);
    // Whatever the flag was when close() returned, it must not change afterwards.
    EXPECT_EQ(statisticsDelivered, statisticsAtClose);
    EXPECT_FALSE(device->isPlaying());
    // Closing stops the device's playout as its last call.
    EXPECT_EQ(device->calls().back(), "stopPlayout");
}

TEST_P(RTCPeerConnectionStreamServerTest, NextConnectionOfTheFactoryReceivesAgain)
{
    ASSERT_NO_FATAL_FAILURE(startServer(GetParam(), {}));
    // The first connection runs to media before it is destroyed, so the restart happens while
    // media is flowing.
    ASSERT_NO_FATAL_FAILURE(connectClient());
    CountingRenderer first;
    stream()->videoTracks().front()->addRenderer(&first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.frames() >= 3 && device->nonSilentBlocks() >= 3; }, 10000));
    client.reset(); // closes the first connection, as a restart does

    // A second client on the same factory and the same device.
    ASSERT_NO_FATAL_FAILURE(connectClient());
    CountingRenderer second;
    stream()->videoTracks().front()->addRenderer(&second);
    // Baseline, so only sound produced by the second connection counts.
    const int soundBlocks = device->nonSilentBlocks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.frames() >= 3 && device->nonSilentBlocks() >= soundBlocks + 3; }, 10000));
    // The device is initialised once per factory, while playout is stopped and started again for
    // each connection.
    const std::vector<std::string> expected{"initialize", "initializePlayout", "startPlayout", "stopPlayout", "initializePlayout",
                                            "startPlayout"};
    EXPECT_EQ(device->calls(), expected);
}

TEST_P(RTCPeerConnectionStreamServerTest, DisabledTracksStopPictureAndSound)
{
    ASSERT_NO_FATAL_FAILURE(startServer(GetParam(), {}));
    ASSERT_NO_FATAL_FAILURE(connectClient());
    CountingRenderer renderer;
    auto videoTrack = stream()->videoTracks().front();
    auto audioTrack = stream()->audioTracks().front();
    videoTrack->addRenderer(&renderer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return renderer.frames() >= 5 && device->nonSilentBlocks() >= 5; }, 10000));

    // Both tracks are disabled together, so frame and sound counts can be checked in the same
    // waits.
    videoTrack->setIsEnabled(false);
    audioTrack->setIsEnabled(false);
    QTest::qWait(100); // a frame or block under way may still arrive
    const int frames = renderer.frames();
    const int soundBlocks = device->nonSilentBlocks();
    // Over these 300 ms, neither count may grow.
    QTest::qWait(300);
    EXPECT_EQ(renderer.frames(), frames);
    EXPECT_EQ(device->nonSilentBlocks(), soundBlocks);

    // Re-enabling must bring both back: more than 3 further frames and more than 3 further blocks
    // within 5 s.
    videoTrack->setIsEnabled(true);
    audioTrack->setIsEnabled(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return renderer.frames() > frames + 3 && device->nonSilentBlocks() > soundBlocks + 3; }, 5000));
}

// A new offer asked for on the open WebSocket, as a rejoin asks: the stream server answers it from a
// fresh sending peer (other ICE credentials, certificate and SSRCs; the browser-like server also
// other stream and track ids). Picture and sound come back on the same connection.
TEST_P(RTCPeerConnectionStreamServerTest, AnOfferFromAFreshSendingPeerPlaysOnTheSameConnection)
{
    ASSERT_NO_FATAL_FAILURE(startServer(GetParam(), {}));
    ASSERT_NO_FATAL_FAILURE(connectClient());
    const std::shared_ptr<RTCPeerConnection> pc = client->peerConnection();
    const std::shared_ptr<RTCMediaStream> first = stream();
    CountingRenderer before;
    first->videoTracks().front()->addRenderer(&before);
    // Checks that the first answer has gone out before a second offer is requested.
    ASSERT_TRUE(QTest::qWaitFor([&] { return before.frames() >= 5 && device->nonSilentBlocks() >= 5 && client->answersSent == 1; }, 10000));
    const QString firstOffer = pc->remoteDescription()->sdp;
    // Index of the first ICE state recorded after the new offer, used to slice iceStates later.
    const int iceStatesBefore = int(client->iceStates.size());

    client->requestOffer();
    // Two answers or any error ends the wait, and the next line turns an error into a fatal
    // failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->answersSent == 2 || !client->errors.isEmpty(); }, 10000));
    ASSERT_TRUE(client->errors.isEmpty()) << client->errors.join(QStringLiteral("; ")).toStdString();
    // A different peer identity confirms the second offer came from a fresh sending peer.
    EXPECT_NE(sdpRemotePeerIdentity(pc->remoteDescription()->sdp), sdpRemotePeerIdentity(firstOffer));
    // Only the browser-like server changes stream and track ids, which decides whether streams are
    // replaced.
    const bool newIds = GetParam() == TestStreamServer::Kind::BrowserLike;
    if (newIds) {
        // The old stream leaves and the new one arrives, as a new remote stream does.
        ASSERT_EQ(client->addedStreams.size(), 2u);
        ASSERT_EQ(client->removedStreams.size(), 1u);
        EXPECT_EQ(client->removedStreams.front(), first);
        EXPECT_NE(client->addedStreams.back(), first);
    } else {
        // Same stream and track ids: the renderers stay where they are.
        EXPECT_EQ(client->addedStreams.size(), 1u);
        EXPECT_TRUE(client->removedStreams.empty());
    }
    // The browser-like case gives the new stream, the other case the original one. Either way, it
    // is the stream now carrying media.
    const std::shared_ptr<RTCMediaStream> current = client->addedStreams.back();
    // A fresh renderer, so its frame count covers only frames decoded since the answer.
    CountingRenderer after;
    current->videoTracks().front()->addRenderer(&after);
    const int soundAtAnswer = device->nonSilentBlocks();
    // Measures the time from the answer to media resuming.
    QElapsedTimer sinceAnswer;
    sinceAnswer.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return after.frames() >= 10 && device->nonSilentBlocks() >= soundAtAnswer + 50; }, 15000))
        << "frames since the answer: " << after.frames() << ", sound blocks: " << device->nonSilentBlocks() - soundAtAnswer;
    // RecordProperty stores the measured milliseconds in gtest's test output.
    RecordProperty("answer_to_media_ms", std::to_string(sinceAnswer.elapsed()));
    // The same connection object is kept; nothing recreated it.
    EXPECT_EQ(client->peerConnection(), pc);
    EXPECT_TRUE(device->isPlaying());

    // ICE and DTLS start again with the new peer and settle.
    const QStringList iceAfter = client->iceStates.mid(iceStatesBefore);
    EXPECT_TRUE(iceAfter.contains(QStringLiteral("checking"))) << iceAfter.join(QLatin1Char(' ')).toStdString();
    // Either "completed" or "connected" counts as settled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return client->iceStates.last() == QLatin1String("completed") || client->iceStates.last() == QLatin1String("connected"); }, 5000));
    EXPECT_EQ(client->connectionStates.last(), QStringLiteral("connected"));

    // Statistics read the connection that carries the media now.
    const auto firstReport = fetchStatistics(*pc);
    ASSERT_TRUE(firstReport);
    const int framesSeen = after.frames();
    ASSERT_TRUE(QTest::qWaitFor([&] { return after.frames() >= framesSeen + 5; }, 5000));
    const auto secondReport = fetchStatistics(*pc);
    ASSERT_TRUE(secondReport);
    const RTCStatistics* earlier = inboundEntry(*firstReport, QStringLiteral("video"));
    const RTCStatistics* later = inboundEntry(*secondReport, QStringLiteral("video"));
    ASSERT_TRUE(earlier && later);
    EXPECT_GT(later->values.value(QStringLiteral("framesDecoded")).toLongLong(), earlier->values.value(QStringLiteral("framesDecoded")).toLongLong());
}

// Test names end in TestStreamServer::kindName of the kind.
INSTANTIATE_TEST_SUITE_P(StreamServers, RTCPeerConnectionStreamServerTest,
                         ::testing::Values(TestStreamServer::Kind::GStreamer, TestStreamServer::Kind::BrowserLike),
                         [](const auto& info) { return std::string(TestStreamServer::kindName(info.param)); });

// One ten-bit case: transfer is given to the sender, expected is what the decoded buffer must
// report, and formatWord must appear in the view's format string, e.g. "PQ".
struct TenBitCase {
    const char* name;
    RtcSenderOptions::Transfer transfer;
    RTCTransferFunction expected;
    const char* formatWord;
};

class RTCPeerConnectionTenBitTest : public RtcStreamFixture,
                                    public ::testing::WithParamInterface<TenBitCase> {};

TEST_P(RTCPeerConnectionTenBitTest, DeliversP010WithColourDescription)
{
    RtcSenderOptions options;
    // H.265 Main10 carries 10-bit video, and transfer selects PQ or HLG signalling.
    options.videoCodec = RtcSenderOptions::VideoCodec::H265Main10;
    options.transfer = GetParam().transfer;
    // Audio is off, so this test makes no sound checks.
    options.sendAudio = false;
    ASSERT_NO_FATAL_FAILURE(startSender(options));
    ASSERT_NO_FATAL_FAILURE(connectClient());
    CountingRenderer renderer;
    // A second renderer on the same track, checked for what it reports about the format it
    // receives.
    RTCVideoView view;
    auto track = stream()->videoTracks().front();
    track->addRenderer(&renderer);
    track->addRenderer(&view);
    // Waits until enough frames have been rendered and the view has determined the format.
    ASSERT_TRUE(QTest::qWaitFor([&] { return renderer.frames() >= 3 && view.isVantleFormatKnown(); }, 10000));

    const auto frame = renderer.lastFrame();
    // dynamic_pointer_cast yields null when the buffer is of another type, so the ASSERT requires
    // the decoded frame to be an RTCPixelBuffer.
    const auto pixelBuffer = std::dynamic_pointer_cast<const RTCPixelBuffer>(frame->buffer());
    ASSERT_TRUE(pixelBuffer);
    // The buffer must be two-plane 10-bit YCbCr in video range, with BT.2020 primaries and the
    // case's transfer function.
    EXPECT_EQ(pixelBuffer->pixelFormatType(), kRTCPixelFormat420YpCbCr10BiPlanarVideoRange);
    EXPECT_EQ(pixelBuffer->colorPrimaries(), RTCColorPrimaries::Bt2020);
    EXPECT_EQ(pixelBuffer->transferFunction(), GetParam().expected);
    // Converting to I420 must succeed and keep the 320-pixel width.
    const auto i420 = frame->buffer()->toI420();
    ASSERT_TRUE(i420);
    EXPECT_EQ(i420->width(), 320);
    EXPECT_TRUE(view.isVantleFormat10Bit());
    EXPECT_TRUE(view.vantleFormatString().contains(QLatin1String(GetParam().formatWord)))
        << view.vantleFormatString().toStdString();
    // Detaches the view before it goes out of scope, so the track does not deliver to a destroyed
    // object.
    track->removeRenderer(&view);
}

INSTANTIATE_TEST_SUITE_P(Transfers, RTCPeerConnectionTenBitTest,
                         ::testing::Values(TenBitCase{"PQ", RtcSenderOptions::Transfer::Pq, RTCTransferFunction::Pq, "PQ"},
                                           TenBitCase{"HLG", RtcSenderOptions::Transfer::Hlg, RTCTransferFunction::Hlg, "HLG"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RTCPeerConnectionTest, RejectsUnusableDescriptionsAndCandidates)
{
    NullDelegate delegate;
    // A bare connection with no remote peer, driven only through completions.
    auto pc = factory->peerConnectionWithConfiguration({}, {}, &delegate);
    ASSERT_TRUE(pc);
    // A host candidate on loopback port 50000, reused by several cases below.
    const QString candidateLine = QStringLiteral("candidate:1 1 UDP 2015364095 127.0.0.1 50000 typ host");

    // Passes mLineIndex 0 with no mid.
    auto early = addCandidate(*pc, RTCIceCandidate(candidateLine, 0, std::nullopt));
    ASSERT_TRUE(early);
    // An error (inner set) means the candidate was refused.
    EXPECT_TRUE(early->has_value()) << "a candidate before any remote description is refused";

    // Text that is not SDP must be refused too.
    auto garbage = setRemote(*pc, RTCSessionDescription(RTCSdpType::Offer, QStringLiteral("not a session description")));
    ASSERT_TRUE(garbage);
    EXPECT_TRUE(garbage->has_value());

    // After the failed attempt, a valid offer still applies on the same connection.
    auto applied = setRemote(*pc, RTCSessionDescription(RTCSdpType::Offer, staticTestOffer()));
    ASSERT_TRUE(applied);
    ASSERT_FALSE(applied->has_value()) << (*applied)->description.toStdString();

    struct CandidateCase {
        const char* name;
        QString line;
        int mLineIndex;
        const char* mid; // nullptr: none
        bool accepted;
    };
    // With the static offer applied, index 1 is accepted and index 2 refused, so the offer has two
    // sections, with mid "1" among them. The "by mid" case (index 99, mid "1") is accepted, so a
    // matching mid is enough even when the index is out of range. An empty line is the
    // end-of-candidates marker.
    const CandidateCase cases[] = {
        {"by index", candidateLine, 1, nullptr, true},
        {"by mid", candidateLine, 99, "1", true},
        {"with a= prefix", QStringLiteral("a=") + candidateLine, 0, nullptr, true},
        {"end of candidates", QString(), 0, nullptr, true},
        {"unknown mid", candidateLine, 0, "video7", false},
        {"index past the sections", candidateLine, 2, nullptr, false},
        {"negative index", candidateLine, -1, nullptr, false},
        {"not a candidate line", QStringLiteral("candidate:1 1 UDP"), 0, nullptr, false},
        {"no type", QStringLiteral("candidate:1 1 UDP 2015364095 127.0.0.1 50000 host x"), 0, nullptr, false},
    };
    for (const CandidateCase& c : cases) {
        const std::optional<QString> mid = c.mid ? std::optional<QString>(QString::fromLatin1(c.mid)) : std::nullopt;
        const auto result = addCandidate(*pc, RTCIceCandidate(c.line, c.mLineIndex, mid));
        ASSERT_TRUE(result) << c.name;
        // Accepted means no error: the result must match the case's expectation either way.
        EXPECT_EQ(!result->has_value(), c.accepted) << c.name;
    }
    // Each connection is closed explicitly before the test ends.
    pc->close();
}

TEST_F(RTCPeerConnectionTest, AnswersAServerOfferWithManyCodecs)
{
    NullDelegate delegate;
    auto pc = factory->peerConnectionWithConfiguration({}, {}, &delegate);
    ASSERT_TRUE(pc);
    // The rich offer lists many audio and video codecs, including FEC, RED, RTX, G722 and
    // telephone-event.
    const auto remote = setRemote(*pc, RTCSessionDescription(RTCSdpType::Offer, richTestOffer()));
    ASSERT_TRUE(remote);
    ASSERT_FALSE(remote->has_value()) << (*remote)->description.toStdString();
    const auto answer = await<std::optional<RTCSessionDescription>>(
        [&](auto done) { pc->answerForConstraints({}, [done](const auto& description, const auto&) { done(description); }); });
    ASSERT_TRUE(answer && *answer);
    const QString sdp = (*answer)->sdp;
    // Both media sections are answered.
    EXPECT_TRUE(sdp.contains(QLatin1String("a=mid:0")) && sdp.contains(QLatin1String("a=mid:1")));
    // Matched case-insensitively, so "opus" and "OPUS" both pass. The fmtp line must be carried
    // over unchanged.
    EXPECT_TRUE(sdp.contains(QLatin1String("a=rtpmap:111 OPUS/48000/2"), Qt::CaseInsensitive));
    EXPECT_TRUE(sdp.contains(QLatin1String("a=fmtp:111 minptime=10;useinbandfec=1")));
    EXPECT_TRUE(sdp.contains(QLatin1String("a=rtpmap:96 VP8/90000"))) << "the server's first decodable video codec";
    // None of the auxiliary or extra codecs may appear in the answer, checked ignoring case.
    for (const char* absent : {"ulpfec", "red/", "rtx/", "G722", "telephone-event"})
        EXPECT_FALSE(sdp.contains(QLatin1String(absent), Qt::CaseInsensitive)) << absent;
    // Two recvonly attributes: both sections only receive.
    EXPECT_EQ(sdp.count(QLatin1String("a=recvonly")), 2);
    // The answer must also be accepted as the local description.
    const auto local = await<std::optional<RTCError>>([&](auto done) { pc->setLocalDescription(**answer, done); });
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->has_value());
    pc->close();
}

TEST_F(RTCPeerConnectionTest, RemoteStreamsFollowTheDescription)
{
    NullDelegate delegate;
    // The add and remove callbacks lock a mutex, so recording can run on another thread while the
    // test reads under the same lock.
    struct StreamRecorder : RTCPeerConnectionDelegate {
        std::mutex mutex;
        std::vector<std::shared_ptr<RTCMediaStream>> added;
        std::vector<std::shared_ptr<RTCMediaStream>> removed;
        void peerConnectionDidAddStream(const std::shared_ptr<RTCPeerConnection>&, const std::shared_ptr<RTCMediaStream>& s) override
        {
            std::lock_guard lock(mutex);
            added.push_back(s);
        }
        void peerConnectionDidRemoveStream(const std::shared_ptr<RTCPeerConnection>&, const std::shared_ptr<RTCMediaStream>& s) override
        {
            std::lock_guard lock(mutex);
            removed.push_back(s);
        }
    } recorder;
    auto pc = factory->peerConnectionWithConfiguration({}, {}, &recorder);
    // The checks below run with no wait after this returns, so the add callback must already have
    // been delivered by then.
    ASSERT_TRUE(answerStaticOffer(*pc));
    {
        std::lock_guard lock(recorder.mutex);
        ASSERT_EQ(recorder.added.size(), 1u);
        EXPECT_EQ(recorder.added[0]->streamId(), QStringLiteral("stream-a"));
        ASSERT_EQ(recorder.added[0]->videoTracks().size(), 1u);
        ASSERT_EQ(recorder.added[0]->audioTracks().size(), 1u);
        EXPECT_EQ(recorder.added[0]->videoTracks()[0]->trackId(), QStringLiteral("video-a"));
        EXPECT_EQ(recorder.added[0]->audioTracks()[0]->trackId(), QStringLiteral("audio-a"));
        // The audio source must report a non-empty description.
        EXPECT_FALSE(recorder.added[0]->audioTracks()[0]->source()->description().isEmpty());
    }

    // A new offer that moves both tracks to another stream removes the first.
    QString moved = staticTestOffer();
    // Moves both tracks to stream "stream-b".
    moved.replace(QStringLiteral("a=msid:stream-a"), QStringLiteral("a=msid:stream-b"));
    // Raises the session version in the o= line from 2 to 3, so the text is a newer version of the
    // same session.
    moved.replace(QStringLiteral("o=- 4611731400430051336 2"), QStringLiteral("o=- 4611731400430051336 3"));
    const auto result = setRemote(*pc, RTCSessionDescription(RTCSdpType::Offer, moved));
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->has_value()) << (*result)->description.toStdString();
    {
        // Never held across close(): the delegate takes it under the engine's callback lock.
        std::lock_guard lock(recorder.mutex);
        // The remove callback must have run by the time setRemote completes, reporting "stream-a",
        // followed by a second add for "stream-b".
        ASSERT_EQ(recorder.removed.size(), 1u);
        EXPECT_EQ(recorder.removed[0]->streamId(), QStringLiteral("stream-a"));
        ASSERT_EQ(recorder.added.size(), 2u);
        EXPECT_EQ(recorder.added[1]->streamId(), QStringLiteral("stream-b"));
    }
    pc->close();
}

TEST_F(RTCPeerConnectionTest, TurnCredentialsReachTheServerIntact)
{
    // Both values contain ':', '/', '+' and '=', so any re-encoding on the way would alter them.
    // The username check and the server's integrity check would then fail.
    const QString userName = QStringLiteral("1718000000:viewer-7");
    const QString password = QStringLiteral("q8/Kl+Io9=vUt/Aa+Fa7==");
    FakeTurnServer turn(password);
    ASSERT_TRUE(turn.listen());
    RTCConfiguration configuration;
    // The URL carries the fake server's actual port, and UDP transport is selected in the query.
    configuration.iceServers.emplace_back(QStringList{QStringLiteral("turn:127.0.0.1:%1?transport=udp").arg(turn.port())},
                                          userName, password);
    // The relay policy limits gathering to relay candidates, so the connection must go through the
    // TURN server.
    configuration.iceTransportPolicy = RTCIceTransportPolicy::Relay;
    struct CandidateRecorder : RTCPeerConnectionDelegate {
        std::mutex mutex;
        // Written from the engine's candidate callback under mutex and read under it after the
        // wait.
        QStringList candidates;
        void peerConnectionDidGenerateIceCandidate(const std::shared_ptr<RTCPeerConnection>&, const RTCIceCandidate& c) override
        {
            std::lock_guard lock(mutex);
            candidates.append(c.sdp);
        }
    } recorder;
    auto pc = factory->peerConnectionWithConfiguration(configuration, {}, &recorder);
    ASSERT_TRUE(pc);
    // Setting the local answer starts gathering, which leads to the allocation checked below.
    ASSERT_TRUE(answerStaticOffer(*pc));

    // integrityMatched means a request authenticated with the configured password arrived. The
    // message shows the request count and the last username if it never does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return turn.integrityMatched(); }, 5000))
        << "allocations " << turn.allocateRequests() << ", user " << turn.lastUserName().toStdString();
    EXPECT_EQ(turn.lastUserName(), userName);
    {
        std::lock_guard lock(recorder.mutex);
        // Any candidate recorded so far must not be a host candidate.
        for (const QString& candidate : recorder.candidates)
            EXPECT_FALSE(candidate.contains(QLatin1String(" typ host"))) << "relay policy gathers no host candidates";
    }
    pc->close();
}

TEST_F(RTCPeerConnectionTest, AudioDeviceLivesAsLongAsTheFactoryAndItsConnections)
{
    NullDelegate delegate;
    auto pc = factory->peerConnectionWithConfiguration({}, {}, &delegate);
    ASSERT_TRUE(pc);
    // The factory goes first while a connection still exists.
    factory.reset();
    // Only "initialize" is expected here: the device was not terminated with the factory.
    EXPECT_EQ(device->calls(), std::vector<std::string>{"initialize"}) << "a peer connection still uses the device";
    // Dropping the last connection is what terminates the device.
    pc.reset();
    const std::vector<std::string> expected{"initialize", "terminate"};
    EXPECT_EQ(device->calls(), expected);
}

TEST_F(RTCPeerConnectionTest, AnswerTakesTheOffersFirstReceivableCodec)
{
    // Preconditions for the cases: the expected answers assume AV1 is not receivable while VP9 and
    // Opus are.
    ASSERT_FALSE(isReceivableCodec(QStringLiteral("video"), QStringLiteral("AV1"), 90000)) << "no AV1 RTP depayloader here";
    ASSERT_TRUE(isReceivableCodec(QStringLiteral("video"), QStringLiteral("VP9"), 90000));
    ASSERT_TRUE(isReceivableCodec(QStringLiteral("audio"), QStringLiteral("opus"), 48000));

    // The exact m-lines of the rich offer. replace() changes nothing if the offer's text differs,
    // and the case would then run on the unchanged offer.
    const QString videoLine = QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 98 99 45 46 116 117");
    const QString audioLine = QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126");
    struct Case {
        const char* name;
        const char* videoFormats;
        const char* audioFormats;
        const char* expected; // a line of the answer
    };
    // The answer takes the first receivable format in offer order. With "45 46 98 ...", 45 and 46
    // are skipped and 98 (VP9) is chosen. In "G722 first", 9 is skipped and 0 (PCMU) is taken,
    // even though Opus (111) is offered later. With only 45 and 46 nothing is receivable, so the
    // section is answered inactive.
    const Case cases[] = {
        {"AV1 first", "45 46 98 99 96 97 102 103 116 117", nullptr, "a=rtpmap:98 VP9/90000"},
        {"AV1 then H264", "45 46 102 103 96 97 98 99 116 117", nullptr, "a=rtpmap:102 H264/90000"},
        {"retransmission and FEC first", "116 117 97 96 102", nullptr, "a=rtpmap:96 VP8/90000"},
        {"G722 first", nullptr, "9 0 111 8", "a=rtpmap:0 PCMU/8000"},
        {"only AV1", "45 46", nullptr, "a=inactive"},
    };
    for (const Case& c : cases) {
        QString offer = richTestOffer();
        if (c.videoFormats)
            offer.replace(videoLine, QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF ") + QLatin1String(c.videoFormats));
        if (c.audioFormats)
            offer.replace(audioLine, QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF ") + QLatin1String(c.audioFormats));
        NullDelegate delegate;
        // A fresh connection per case, so one case's descriptions do not affect the next.
        auto pc = factory->peerConnectionWithConfiguration({}, {}, &delegate);
        ASSERT_TRUE(pc) << c.name;
        const auto remote = setRemote(*pc, RTCSessionDescription(RTCSdpType::Offer, offer));
        ASSERT_TRUE(remote && !*remote) << c.name;
        const auto answer = await<std::optional<RTCSessionDescription>>(
            [&](auto done) { pc->answerForConstraints({}, [done](const auto& description, const auto&) { done(description); }); });
        ASSERT_TRUE(answer && *answer) << c.name;
        const QString sdp = (*answer)->sdp;
        EXPECT_TRUE(sdp.contains(QLatin1String(c.expected), Qt::CaseInsensitive)) << c.name << "\n" << sdp.toStdString();
        // The AV1 check applies only to answers with no inactive section.
        if (!sdp.contains(QLatin1String("a=inactive"))) {
            EXPECT_FALSE(sdp.contains(QLatin1String("AV1/"))) << c.name;
        }
        // Each of the two sections is either recvonly or inactive.
        EXPECT_EQ(sdp.count(QLatin1String("a=recvonly")) + sdp.count(QLatin1String("a=inactive")), 2) << c.name;
        const auto local = await<std::optional<RTCError>>([&](auto done) { pc->setLocalDescription(**answer, done); });
        ASSERT_TRUE(local) << c.name;
        EXPECT_FALSE(local->has_value()) << c.name << ": " << (*local)->description.toStdString();
        // Closed at the end of every iteration, before the next case creates its connection.
        pc->close();
    }
}

TEST_F(RTCPeerConnectionTest, StreamingErrorFailsTheConnection)
{
    // The answer takes VP8 (its receive chain was found installed); then decodebin finds no
    // decoder for it, and the streaming thread stops.
    ASSERT_TRUE(isReceivableCodec(QStringLiteral("video"), QStringLiteral("VP8"), 90000));
    // missing stays alive for the whole test, so its effect lasts through connecting and the
    // failure wait. A count of zero would leave nothing to make decoding fail, so the test stops
    // there.
    const DecodersMissing missing("video/x-vp8");
    ASSERT_GT(missing.count(), 0u);
    ASSERT_NO_FATAL_FAILURE(startSender({}));
    ASSERT_NO_FATAL_FAILURE(connectClient());

    // Waits up to 10 s for a "failed" connection state, printing all states seen if it never
    // comes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->connectionStates.contains(QStringLiteral("failed")); }, 10000))
        << client->connectionStates.join(QLatin1Char(' ')).toStdString();
    // The state getter must agree with the recorded state change.
    EXPECT_EQ(client->peerConnection()->connectionState(), RTCPeerConnectionState::Failed);
    QTest::qWait(300);
    // After 300 more ms, no later state has replaced "failed".
    EXPECT_EQ(client->connectionStates.last(), QStringLiteral("failed")) << "failed stays, whatever ICE and DTLS do";
}

TEST_F(RTCPeerConnectionTest, FactoriesCloseWhileIceStatesChange)
{
    // Each connection checks a candidate nobody answers, so ICE states keep changing on
    // webrtcbin's threads while the connection and its factory go.
    for (int round = 0; round < 5; ++round) {
        // Each round gets its own factory and device, so every round repeats the whole tear-down.
        auto roundFactory = std::make_unique<RTCPeerConnectionFactory>(std::make_shared<TestAudioDevice>());
        struct IceRecorder : RTCPeerConnectionDelegate {
            // Atomic because ICE state changes arrive on engine threads.
            std::atomic<int> changes{0};
            void peerConnectionDidChangeIceConnectionState(const std::shared_ptr<RTCPeerConnection>&, RTCIceConnectionState) override
            {
                ++changes;
            }
        } recorder;
        auto pc = roundFactory->peerConnectionWithConfiguration({}, {}, &recorder);
        ASSERT_TRUE(pc);
        ASSERT_TRUE(answerStaticOffer(*pc));
        // Port 9 on loopback does not answer, so ICE keeps checking. The empty completion ignores
        // the result.
        pc->addIceCandidate(RTCIceCandidate(QStringLiteral("candidate:1 1 UDP 2015364095 127.0.0.1 9 typ host"), 0, std::nullopt), {});
        // At least one ICE state change must have happened, so tear-down starts while they are in
        // progress.
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.changes > 0; }, 5000)) << "round " << round;
        // The factory first: the connection keeps what they share until it goes too.
        roundFactory.reset();
        // Dropping the connection last ends what it still shares with the factory.
        pc.reset();
    }
}

TEST_F(RTCPeerConnectionTest, BrowserLikeOfferOfOnlyAv1KeepsTheSound)
{
    // Nothing here depayloads AV1: the video section is answered inactive, so nothing is sent on
    // it, and the sound plays on without a streaming error.
    ASSERT_NO_FATAL_FAILURE(startServer(TestStreamServer::Kind::BrowserLike, {}, {QStringLiteral("AV1")}));
    ASSERT_NO_FATAL_FAILURE(connectClient());
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->answerSent; }, 5000));
    // Exactly one inactive section: the video section, while audio stays receiving.
    EXPECT_EQ(client->createdAnswer.count(QLatin1String("a=inactive")), 1) << client->createdAnswer.toStdString();

    // 50 non-silent blocks within 10 s show the sound plays without the video.
    ASSERT_TRUE(QTest::qWaitFor([&] { return device->nonSilentBlocks() >= 50; }, 10000)) << "sound blocks " << device->nonSilentBlocks();
    EXPECT_NEAR(device->measuredFrequencyHz(), 440.0, 25.0);
    // No failure state was ever recorded, and the current state is not Failed.
    EXPECT_FALSE(client->connectionStates.contains(QStringLiteral("failed")));
    EXPECT_NE(client->peerConnection()->connectionState(), RTCPeerConnectionState::Failed);
}
