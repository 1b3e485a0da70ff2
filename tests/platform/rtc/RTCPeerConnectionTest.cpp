// Receives a real stream from the local test sender over 127.0.0.1: signalling, ICE, DTLS,
// decoding, renderers, the audio device and statistics.
#include "CountingRenderer.h"
#include "SignalingTestClient.h"
#include "TestAudioDevice.h"

#include "RtcTestSender.h"

#include "platform/rtc/RTCConfiguration.h"
#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RTCPeerConnection.h"
#include "platform/rtc/RTCPeerConnectionFactory.h"
#include "platform/rtc/RTCPixelBuffer.h"

#include <QTest>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

struct StreamCase {
    const char* name;
    RtcSenderOptions::VideoCodec codec;
    const char* mimeType;
};

std::optional<RTCStatisticsReport> fetchStatistics(RTCPeerConnection& pc)
{
    QObject context;
    std::optional<RTCStatisticsReport> result;
    pc.statisticsWithCompletionHandler([&context, &result](const RTCStatisticsReport& report) {
        QMetaObject::invokeMethod(&context, [&result, report] { result = report; }, Qt::QueuedConnection);
    });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, 5000);
    return result;
}

const RTCStatistics* inboundEntry(const RTCStatisticsReport& report, const QString& kind)
{
    for (const RTCStatistics& entry : report.statistics) {
        if (entry.type == QLatin1String("inbound-rtp") && entry.values.value(QStringLiteral("kind")).toString() == kind)
            return &entry;
    }
    return nullptr;
}

} // namespace

class RTCPeerConnectionTest : public ::testing::TestWithParam<StreamCase> {
protected:
    static void SetUpTestSuite() { qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1"); }

    void startSender(RtcSenderOptions options)
    {
        sender = std::make_unique<RtcTestSender>(options);
        ASSERT_TRUE(sender->listen()) << sender->errorString().toStdString();
        QObject::connect(sender.get(), &RtcTestSender::failed, [](const QString& reason) { ADD_FAILURE() << reason.toStdString(); });
    }

    // Connects a client and waits until its stream is added.
    void connectClient(const RTCConfiguration& configuration = {})
    {
        client = std::make_unique<SignalingTestClient>(*factory, configuration);
        ASSERT_TRUE(client->peerConnection());
        client->connectTo(sender->url());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !client->addedStreams.empty() || !client->errors.isEmpty(); }, 10000));
        ASSERT_TRUE(client->errors.isEmpty()) << client->errors.join(QStringLiteral("; ")).toStdString();
    }

    std::shared_ptr<TestAudioDevice> device = std::make_shared<TestAudioDevice>();
    std::unique_ptr<RTCPeerConnectionFactory> factory = std::make_unique<RTCPeerConnectionFactory>(device);
    std::unique_ptr<RtcTestSender> sender;
    std::unique_ptr<SignalingTestClient> client;
};

TEST_P(RTCPeerConnectionTest, ReceivesPictureToneAndStatistics)
{
    RtcSenderOptions options;
    options.videoCodec = GetParam().codec;
    startSender(options);
    connectClient();

    const auto stream = client->addedStreams.front();
    EXPECT_EQ(client->addedStreamAudioTracks, 1) << "the stream is complete when it is reported";
    ASSERT_EQ(stream->videoTracks().size(), 1u);
    CountingRenderer renderer;
    stream->videoTracks().front()->addRenderer(&renderer);

    ASSERT_TRUE(QTest::qWaitFor([&] { return renderer.frames() >= 15 && device->nonSilentBlocks() >= 30; }, 10000))
        << "frames " << renderer.frames() << ", sound blocks " << device->nonSilentBlocks();
    EXPECT_EQ(renderer.width(), 320);
    EXPECT_EQ(renderer.height(), 240);
    EXPECT_EQ(renderer.sizeCalls(), 1);
    EXPECT_NEAR(device->measuredFrequencyHz(), 440.0, 25.0);
    const std::vector<std::string> expectedCalls{"initialize", "initializePlayout", "startPlayout"};
    EXPECT_EQ(device->calls(), expectedCalls);
    EXPECT_TRUE(client->iceStates.contains(QStringLiteral("connected"))) << client->iceStates.join(QLatin1Char(',')).toStdString();

    const auto first = fetchStatistics(*client->peerConnection());
    QTest::qWait(400);
    const auto second = fetchStatistics(*client->peerConnection());
    ASSERT_TRUE(first && second);
    const RTCStatistics* video = inboundEntry(*second, QStringLiteral("video"));
    const RTCStatistics* earlierVideo = inboundEntry(*first, QStringLiteral("video"));
    ASSERT_TRUE(video && earlierVideo);
    EXPECT_EQ(video->values.value(QStringLiteral("frameWidth")).toLongLong(), 320);
    EXPECT_EQ(video->values.value(QStringLiteral("frameHeight")).toLongLong(), 240);
    EXPECT_GT(video->values.value(QStringLiteral("bytesReceived")).toLongLong(),
              earlierVideo->values.value(QStringLiteral("bytesReceived")).toLongLong());
    EXPECT_GT(video->values.value(QStringLiteral("framesDecoded")).toLongLong(), 10);
    EXPECT_GT(video->values.value(QStringLiteral("framesPerSecond")).toDouble(), 10.0);
    const QString codecId = video->values.value(QStringLiteral("codecId")).toString();
    ASSERT_TRUE(second->statistics.contains(codecId));
    EXPECT_EQ(second->statistics.value(codecId).values.value(QStringLiteral("mimeType")).toString(), QString::fromLatin1(GetParam().mimeType));
    const RTCStatistics* audio = inboundEntry(*second, QStringLiteral("audio"));
    ASSERT_TRUE(audio);
    EXPECT_GT(audio->values.value(QStringLiteral("audioLevel")).toDouble(), 0.1);
    EXPECT_GT(audio->values.value(QStringLiteral("packetsReceived")).toLongLong(), 10);

    bool nominatedPair = false;
    for (const RTCStatistics& entry : second->statistics) {
        if (entry.type != QLatin1String("candidate-pair") || !entry.values.value(QStringLiteral("nominated")).toBool())
            continue;
        nominatedPair = true;
        const QString local = entry.values.value(QStringLiteral("localCandidateId")).toString();
        EXPECT_EQ(second->statistics.value(local).values.value(QStringLiteral("candidateType")).toString(), QStringLiteral("host"));
    }
    EXPECT_TRUE(nominatedPair);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RTCPeerConnectionTest,
                         ::testing::Values(StreamCase{"VP8", RtcSenderOptions::VideoCodec::VP8, "video/VP8"},
                                           StreamCase{"H264", RtcSenderOptions::VideoCodec::H264, "video/H264"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RTCPeerConnectionTest, DebugAnswer)
{
    QElapsedTimer t; t.start();
    startSender({});
    QObject::connect(sender.get(), &RtcTestSender::offerSent, [&] { printf("offer at %lld\n", t.elapsed()); });
    connectClient();
    printf("stream at %lld\n", t.elapsed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->answerSent; }, 5000));
    printf("answer at %lld\n", t.elapsed());
    printf("CREATED:\n%s\nLOCAL:\n%s\n", qPrintable(client->createdAnswer), qPrintable(client->peerConnection()->localDescription()->sdp));
    t.restart(); client.reset(); printf("client gone %lld\n", t.elapsed());
    t.restart(); sender.reset(); printf("sender gone %lld\n", t.elapsed());
    t.restart(); factory.reset(); printf("factory gone %lld\n", t.elapsed());
    return;
    for (auto& c : client->generatedCandidates) printf("cand %s mid %s\n", qPrintable(c.sdp), c.sdpMid ? qPrintable(*c.sdpMid) : "none");
}
