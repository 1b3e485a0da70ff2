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

#include <functional>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gst/gst.h>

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

    // Answers the offer and trickles candidates both ways until both channels are open.
    static ::testing::AssertionResult connect(DataChannelOfferer& offerer, const std::shared_ptr<RTCPeerConnection>& pc,
                                              const RecordingDelegate& delegate)
    {
        const auto applied = await<std::optional<RTCError>>(
            [&](auto done) { pc->setRemoteDescription(RTCSessionDescription(RTCSdpType::Offer, offerer.offerSdp()), done); });
        if (!applied || *applied)
            return ::testing::AssertionFailure() << "the offer was not applied";
        const auto answer = await<std::optional<RTCSessionDescription>>(
            [&](auto done) { pc->answerForConstraints({}, [done](const auto& description, const auto&) { done(description); }); });
        if (!answer || !*answer)
            return ::testing::AssertionFailure() << "no answer";
        const auto set = await<std::optional<RTCError>>([&](auto done) { pc->setLocalDescription(**answer, done); });
        if (!set || *set || !offerer.setAnswer((*answer)->sdp))
            return ::testing::AssertionFailure() << "the answer was not applied";
        if (!trickleUntilOpen(offerer, pc, delegate))
            return ::testing::AssertionFailure() << "the channels did not open";
        return ::testing::AssertionSuccess();
    }

    // Trickles candidates both ways until both channels are open (and whatever else is asked holds).
    static bool trickleUntilOpen(DataChannelOfferer& offerer, const std::shared_ptr<RTCPeerConnection>& pc,
                                 const RecordingDelegate& delegate, const std::function<bool()>& andAlso = {})
    {
        size_t sentToOfferer = 0;
        size_t sentToEngine = 0;
        return QTest::qWaitFor(
            [&] {
                const auto ours = delegate.candidatesSeen();
                for (; sentToOfferer < ours.size(); ++sentToOfferer)
                    offerer.addRemoteCandidate(ours[sentToOfferer].sdpMLineIndex, ours[sentToOfferer].sdp);
                const auto theirs = offerer.localCandidates();
                for (; sentToEngine < theirs.size(); ++sentToEngine)
                    pc->addIceCandidate(RTCIceCandidate(theirs[sentToEngine].second, theirs[sentToEngine].first, std::nullopt), {});
                return offerer.openChannels().size() == 2 && delegate.channelsSeen().size() == 2 && (!andAlso || andAlso());
            },
            10000);
    }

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

    const bool open = trickleUntilOpen(offerer, pc, delegate, [&] { return pc->connectionState() == RTCPeerConnectionState::Connected; });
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

// The answerer's SCTP decoder (the sctpdec of a pipeline other than the offerer's), found as it is
// added, with holds on its streaming thread at the points where a close can meet a new stream: the
// packet that opens a stream, and the moment between the stream's pad being added and its task
// starting. Holds end when the close gets to them, or when the decoder's input is shut.
class SctpDecoderHold {
public:
    explicit SctpDecoderHold(GstElement* offererPipeline)
        : offererPipeline_(offererPipeline)
        , signal_(g_signal_lookup("deep-element-added", GST_TYPE_BIN))
    {
        hook_ = g_signal_add_emission_hook(signal_, 0, &SctpDecoderHold::onDeepElementAdded, this, nullptr);
    }

    ~SctpDecoderHold()
    {
        g_signal_remove_emission_hook(signal_, hook_);
        if (decoder_) {
            g_signal_handlers_disconnect_by_data(decoder_, this);
            if (probe_)
                gst_pad_remove_probe(sink_, probe_);
            if (newPad_)
                gst_object_unref(newPad_);
            if (sink_)
                gst_object_unref(sink_);
            gst_object_unref(decoder_);
        }
    }

    // Holds from now on: new streams' pads, and (when asked) the packet that opens one.
    bool arm(bool holdPacket)
    {
        std::lock_guard lock(mutex_);
        if (!decoder_)
            return false;
        sink_ = gst_element_get_static_pad(decoder_, "sink");
        GstIterator* it = gst_element_iterate_src_pads(decoder_);
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            knownPads_.push_back(GST_PAD(g_value_get_object(&item)));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        g_signal_connect(decoder_, "pad-added", G_CALLBACK(&SctpDecoderHold::onPadAdded), this);
        g_signal_connect(decoder_, "pad-removed", G_CALLBACK(&SctpDecoderHold::onPadRemoved), this);
        if (holdPacket)
            probe_ = gst_pad_add_probe(sink_, GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
                                       &SctpDecoderHold::onPacket, this, nullptr);
        return true;
    }

    bool packetHeld() const
    {
        std::lock_guard lock(mutex_);
        return packetHeld_;
    }
    bool streamPadHeld() const
    {
        std::lock_guard lock(mutex_);
        return newPad_ != nullptr;
    }
    bool timedOut() const
    {
        std::lock_guard lock(mutex_);
        return timedOut_;
    }
    // Whether the pad made for the new stream still has a task (its stop ends and drops it).
    bool streamTaskLeft() const
    {
        std::lock_guard lock(mutex_);
        if (!newPad_)
            return false;
        GST_OBJECT_LOCK(newPad_);
        const bool left = GST_PAD_TASK(newPad_) != nullptr;
        GST_OBJECT_UNLOCK(newPad_);
        return left;
    }

private:
    // Guards against a hold that nothing ends; the test then fails instead of hanging.
    static constexpr auto kHoldLimit = std::chrono::seconds(20);

    static gboolean onDeepElementAdded(GSignalInvocationHint*, guint, const GValue* values, gpointer data)
    {
        auto* self = static_cast<SctpDecoderHold*>(data);
        auto* bin = g_value_get_object(&values[0]);
        auto* element = GST_ELEMENT(g_value_get_object(&values[2]));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (GST_IS_PIPELINE(bin) && bin != self->offererPipeline_ && factory
            && g_str_equal(GST_OBJECT_NAME(factory), "sctpdec")) {
            std::lock_guard lock(self->mutex_);
            if (!self->decoder_)
                self->decoder_ = GST_ELEMENT(gst_object_ref(element));
        }
        return TRUE;
    }

    bool inputShut() const
    {
        GST_OBJECT_LOCK(sink_);
        const bool shut = GST_PAD_IS_FLUSHING(sink_);
        GST_OBJECT_UNLOCK(sink_);
        return shut;
    }

    // Waits for a condition set by another thread, or for the decoder's input being shut, which
    // nothing announces.
    template <typename Condition>
    void holdUntil(std::unique_lock<std::mutex>& lock, Condition done)
    {
        const auto limit = std::chrono::steady_clock::now() + kHoldLimit;
        while (!done() && !inputShut()) {
            if (std::chrono::steady_clock::now() > limit) {
                timedOut_ = true;
                return;
            }
            changed_.wait_for(lock, std::chrono::milliseconds(2));
        }
    }

    // A packet with a data-channel control message (DATA chunk, payload id 50): only the opening of
    // a stream sends one once the first channels are open.
    static bool opensStream(GstBuffer* buffer)
    {
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return false;
        bool control = false;
        for (gsize at = 12; at + 16 <= map.size && !control;) {
            const guint16 length = GST_READ_UINT16_BE(map.data + at + 2);
            control = map.data[at] == 0 && GST_READ_UINT32_BE(map.data + at + 12) == 50;
            if (length < 4)
                break;
            at += (length + 3u) & ~3u;
        }
        gst_buffer_unmap(buffer, &map);
        return control;
    }

    // Streaming thread: blocks the packet until the probe is removed or the input shut.
    static GstPadProbeReturn onPacket(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* self = static_cast<SctpDecoderHold*>(data);
        if (!opensStream(GST_PAD_PROBE_INFO_BUFFER(info)))
            return GST_PAD_PROBE_PASS;
        std::lock_guard lock(self->mutex_);
        self->packetHeld_ = true;
        self->changed_.notify_all();
        return GST_PAD_PROBE_OK;
    }

    // Streaming thread, between a new stream's pad being added and its task starting.
    static void onPadAdded(GstElement*, GstPad* pad, gpointer data)
    {
        auto* self = static_cast<SctpDecoderHold*>(data);
        std::unique_lock lock(self->mutex_);
        if (std::find(self->knownPads_.begin(), self->knownPads_.end(), pad) != self->knownPads_.end() || self->newPad_)
            return;
        self->newPad_ = GST_PAD(gst_object_ref(pad));
        self->changed_.notify_all();
        self->holdUntil(lock, [self] { return self->newPadRemoved_; });
    }

    // The closing thread: the first pad it removes lets the held packet through and waits until it
    // has made its stream's pad, unless the input is shut already; the removal of that pad lets
    // the streaming thread go on.
    static void onPadRemoved(GstElement*, GstPad* pad, gpointer data)
    {
        auto* self = static_cast<SctpDecoderHold*>(data);
        std::unique_lock lock(self->mutex_);
        if (pad == self->newPad_) {
            self->newPadRemoved_ = true;
            self->changed_.notify_all();
            return;
        }
        if (!self->probe_)
            return;
        gst_pad_remove_probe(self->sink_, self->probe_);
        self->probe_ = 0;
        self->holdUntil(lock, [self] { return self->newPad_ != nullptr; });
    }

    GstElement* const offererPipeline_;
    const guint signal_;
    gulong hook_ = 0;

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    GstElement* decoder_ = nullptr;
    GstPad* sink_ = nullptr;
    std::vector<GstPad*> knownPads_;
    gulong probe_ = 0;
    bool packetHeld_ = false;
    GstPad* newPad_ = nullptr;
    bool newPadRemoved_ = false;
    bool timedOut_ = false;
};

// A message that opens a stream while the connection closes: read just before the close, or held
// until the close has begun. The decoder makes the stream's pad on its streaming thread and starts
// the pad's task only after adding it; a close that removes the pad in between must not leave the
// task running on a pad without its element.
TEST_F(RTCPeerConnectionDataChannelTest, ClosingWhileAMessageOpensAStreamDoesNotCrash)
{
    const struct {
        const char* name;
        bool holdPacket;
    } cases[] = {{"message read before the close", false}, {"message arriving during the close", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataChannelOfferer offerer;
        ASSERT_TRUE(offerer.start()) << offerer.problem().toStdString();
        SctpDecoderHold hold(offerer.pipeline());
        RecordingDelegate caseDelegate;
        const auto pc = factory.peerConnectionWithConfiguration({}, {}, &caseDelegate);
        ASSERT_TRUE(pc);
        ASSERT_TRUE(connect(offerer, pc, caseDelegate));
        ASSERT_TRUE(hold.arm(c.holdPacket));

        ASSERT_TRUE(offerer.openChannel(QStringLiteral("late")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.holdPacket ? hold.packetHeld() : hold.streamPadHeld(); }, 10000));
        pc->close();
        EXPECT_EQ(pc->connectionState(), RTCPeerConnectionState::Closed);
        EXPECT_FALSE(hold.timedOut());
        EXPECT_FALSE(hold.streamTaskLeft());
    }
}

} // namespace
