// A data-channel-only offer, as a media-room server sends for its subscriber transport, answered by
// the engine over 127.0.0.1: the answer keeps the data section, the remote channels open and are
// reported, and the connection state follows ICE and DTLS to connected.
#include "DataChannelOfferer.h"

#include "diagnostics/MainThread.h"
#include "platform/rtc/RTCDataChannel.h"
#include "platform/rtc/RTCPeerConnection.h"
#include "platform/rtc/RTCPeerConnectionDelegate.h"
#include "platform/rtc/RTCPeerConnectionFactory.h"

#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Records what the engine reports on its signalling thread.
class RecordingDelegate : public RTCPeerConnectionDelegate {
public:
    void peerConnectionDidChangeConnectionState(const std::shared_ptr<RTCPeerConnection>&, RTCPeerConnectionState state) override
    {
        std::lock_guard lock(mutex);
        states.push_back(state);
    }
    void peerConnectionDidGenerateIceCandidate(const std::shared_ptr<RTCPeerConnection>&, const RTCIceCandidate& candidate) override
    {
        std::lock_guard lock(mutex);
        candidates.push_back(candidate);
    }
    void peerConnectionDidOpenDataChannel(const std::shared_ptr<RTCPeerConnection>&, const std::shared_ptr<RTCDataChannel>& channel) override
    {
        std::lock_guard lock(mutex);
        channels.append(channel->label());
    }

    std::vector<RTCPeerConnectionState> statesSeen() const
    {
        std::lock_guard lock(mutex);
        return states;
    }
    QStringList channelsSeen() const
    {
        std::lock_guard lock(mutex);
        return channels;
    }
    std::vector<RTCIceCandidate> candidatesSeen() const
    {
        std::lock_guard lock(mutex);
        return candidates;
    }

private:
    mutable std::mutex mutex;
    std::vector<RTCPeerConnectionState> states;
    std::vector<RTCIceCandidate> candidates;
    QStringList channels;
};

template <typename Result, typename Start>
std::optional<Result> await(Start start, int timeoutMs = 5000)
{
    QObject context;
    std::optional<Result> result;
    start([&context, &result](Result value) {
        postToMain(&context, [&result, value] { result = value; });
    });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, timeoutMs);
    return result;
}

class RTCPeerConnectionDataChannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1"); }

    RTCPeerConnectionFactory factory{nullptr};
    RecordingDelegate delegate;
};

TEST_F(RTCPeerConnectionDataChannelTest, AnswersADataChannelOfferAndConnects)
{
    DataChannelOfferer offerer;
    ASSERT_TRUE(offerer.start()) << offerer.problem().toStdString();
    ASSERT_TRUE(offerer.offerSdp().contains(QStringLiteral("m=application")));
    const auto pc = factory.peerConnectionWithConfiguration({}, {}, &delegate);
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->connectionState(), RTCPeerConnectionState::New);

    const auto applied = await<std::optional<RTCError>>(
        [&](auto done) { pc->setRemoteDescription(RTCSessionDescription(RTCSdpType::Offer, offerer.offerSdp()), done); });
    ASSERT_TRUE(applied && !*applied);
    const auto answer = await<std::optional<RTCSessionDescription>>(
        [&](auto done) { pc->answerForConstraints({}, [done](const auto& description, const auto&) { done(description); }); });
    ASSERT_TRUE(answer && *answer);
    EXPECT_TRUE((*answer)->sdp.contains(QStringLiteral("m=application")));
    EXPECT_TRUE((*answer)->sdp.contains(QStringLiteral("webrtc-datachannel")));
    const auto set = await<std::optional<RTCError>>([&](auto done) { pc->setLocalDescription(**answer, done); });
    ASSERT_TRUE(set && !*set);
    ASSERT_TRUE(offerer.setAnswer((*answer)->sdp));

    // Trickle both ways until the channels are open.
    size_t sentToOfferer = 0;
    size_t sentToEngine = 0;
    const bool open = QTest::qWaitFor(
        [&] {
            const auto ours = delegate.candidatesSeen();
            for (; sentToOfferer < ours.size(); ++sentToOfferer)
                offerer.addRemoteCandidate(ours[sentToOfferer].sdpMLineIndex, ours[sentToOfferer].sdp);
            const auto theirs = offerer.localCandidates();
            for (; sentToEngine < theirs.size(); ++sentToEngine)
                pc->addIceCandidate(RTCIceCandidate(theirs[sentToEngine].second, theirs[sentToEngine].first, std::nullopt), {});
            return offerer.openChannels().size() == 2 && delegate.channelsSeen().size() == 2
                && pc->connectionState() == RTCPeerConnectionState::Connected;
        },
        10000);
    ASSERT_TRUE(open) << "offerer open: " << offerer.openChannels().join(QLatin1Char(',')).toStdString()
                      << ", reported: " << delegate.channelsSeen().join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(offerer.connected());
    QStringList labels = delegate.channelsSeen();
    labels.sort();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("_lossy"), QStringLiteral("_reliable")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.statesSeen().empty() && delegate.statesSeen().back() == RTCPeerConnectionState::Connected; }, 2000));
    // Each state once, in order; connecting before connected.
    const auto states = delegate.statesSeen();
    EXPECT_EQ(std::count(states.begin(), states.end(), RTCPeerConnectionState::Connected), 1);
    EXPECT_LT(std::find(states.begin(), states.end(), RTCPeerConnectionState::Connecting) - states.begin(),
              std::find(states.begin(), states.end(), RTCPeerConnectionState::Connected) - states.begin());

    pc->close();
    EXPECT_EQ(pc->connectionState(), RTCPeerConnectionState::Closed);
    const size_t reported = delegate.statesSeen().size();
    QTest::qWait(200);
    EXPECT_EQ(delegate.statesSeen().size(), reported);
}

} // namespace
