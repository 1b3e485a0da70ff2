// Receives the local test stream over 127.0.0.1 through a peer connection whose audio device is a
// DeckLink audio device on the default output, and checks what reaches the DeckLink audio input.
#include "RtcTestSender.h"
#include "SignalingTestClient.h"

#include "decklink/DeckLinkAudioDevice.h"
#include "decklink/DeckLinkAudioSink.h"
#include "platform/rtc/RTCConfiguration.h"
#include "platform/rtc/RTCPeerConnection.h"
#include "platform/rtc/RTCPeerConnectionFactory.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChannels = AudioOutputUnit::kChannels;
// A block whose left channel peaks below this is silence.
constexpr int kSilencePeak = 300;
// The test sender's tone: a sine at half of full scale.
const double kSentToneRms = 0.5 * 32767.0 / std::numbers::sqrt2;

struct ReceivedBlock {
    Clock::time_point receivedAt;
    uint32_t frameCount = 0;
    std::vector<int16_t> samples;

    int leftPeak() const
    {
        int peak = 0;
        for (size_t i = 0; i < samples.size(); i += kChannels)
            peak = std::max(peak, std::abs(int(samples[i])));
        return peak;
    }
    bool silent() const { return leftPeak() < kSilencePeak; }
};

// Keeps every forwarded block with the time it arrived.
class TimedRecordingSink final : public DeckLinkAudioSink {
public:
    bool writeAudioSamples(const int16_t* interleaved, uint32_t frameCount) override
    {
        ReceivedBlock block{Clock::now(), frameCount, std::vector<int16_t>(interleaved, interleaved + frameCount * kChannels)};
        std::lock_guard lock(mutex_);
        if (!firstSoundAt_ && !block.silent())
            firstSoundAt_ = block.receivedAt;
        lastAt_ = block.receivedAt;
        blocks_.push_back(std::move(block));
        return true;
    }

    std::vector<ReceivedBlock> blocks() const
    {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    // How long blocks have been arriving since the first that was not silent.
    std::optional<Clock::duration> soundingFor() const
    {
        std::lock_guard lock(mutex_);
        if (!firstSoundAt_)
            return std::nullopt;
        return lastAt_ - *firstSoundAt_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ReceivedBlock> blocks_;
    std::optional<Clock::time_point> firstSoundAt_;
    Clock::time_point lastAt_;
};

} // namespace

class DeckLinkAudioDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1"); }

    TimedRecordingSink sink; // outlives the device
    std::shared_ptr<DeckLinkAudioDevice> device = std::make_shared<DeckLinkAudioDevice>();
};

TEST_F(DeckLinkAudioDeviceTest, ForwardsTheReceivedToneAtFullLevelAndRealTimePace)
{
    constexpr auto kWindow = 5s;
    device->setAudioSink(&sink);
    device->setDeckLinkOutputEnabled(true);
    device->setLocalVolume(0.5f);

    auto factory = std::make_unique<RTCPeerConnectionFactory>(device);
    RtcTestSender sender(RtcSenderOptions{});
    ASSERT_TRUE(sender.listen()) << sender.errorString().toStdString();
    QObject::connect(&sender, &RtcTestSender::failed, [](const QString& reason) { ADD_FAILURE() << reason.toStdString(); });
    auto client = std::make_unique<SignalingTestClient>(*factory, RTCConfiguration{});
    ASSERT_TRUE(client->peerConnection());
    client->connectTo(sender.url());

    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.soundingFor().has_value() || !client->errors.isEmpty(); }, 15000))
        << "blocks forwarded: " << sink.blocks().size();
    ASSERT_TRUE(client->errors.isEmpty()) << client->errors.join(QStringLiteral("; ")).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *sink.soundingFor() > kWindow + 50ms; }, 20000));
    EXPECT_TRUE(device->isPlaying());

    client.reset();
    factory.reset();
    EXPECT_FALSE(device->isInitialized()) << "the factory terminates its device";
    const std::vector<ReceivedBlock> blocks = sink.blocks();

    // Every forwarded block is 10 ms of interleaved stereo.
    for (const ReceivedBlock& block : blocks) {
        ASSERT_EQ(block.frameCount, uint32_t(AudioOutputUnit::kFramesPerBuffer));
        ASSERT_EQ(block.samples.size(), size_t(AudioOutputUnit::kFramesPerBuffer * kChannels));
    }

    // The window runs from the first block with sound to the first block kWindow later.
    size_t first = 0;
    while (first < blocks.size() && blocks[first].silent())
        ++first;
    size_t end = first;
    while (end < blocks.size() && blocks[end].receivedAt - blocks[first].receivedAt < kWindow)
        ++end;
    ASSERT_LT(end, blocks.size());

    // Real-time pace, by the sink's own receipt times: the blocks before the window's last one
    // hold exactly the frames of the time between the first and the last.
    const double elapsed = std::chrono::duration<double>(blocks[end].receivedAt - blocks[first].receivedAt).count();
    const double expectedFrames = elapsed * AudioOutputUnit::kSampleRate;
    const double frames = double(end - first) * AudioOutputUnit::kFramesPerBuffer;
    EXPECT_NEAR(frames, expectedFrames, expectedFrames * 0.03) << "over " << elapsed << " s";

    // The tone keeps sounding, at 440 Hz, at the level it was sent with although the local volume is 0.5.
    std::vector<int16_t> left;
    int silentBlocks = 0;
    for (size_t i = first; i < end; ++i) {
        if (blocks[i].silent()) {
            ++silentBlocks;
            continue;
        }
        for (size_t s = 0; s < blocks[i].samples.size(); s += kChannels)
            left.push_back(blocks[i].samples[s]);
    }
    EXPECT_LE(silentBlocks, int(end - first) / 50) << "silent blocks in " << (end - first);

    // Rising crossings of a band around zero, so that noise near zero adds none.
    const int band = kSilencePeak / 2;
    int rising = 0;
    bool below = false;
    double energy = 0.0;
    for (int16_t sample : left) {
        if (sample < -band)
            below = true;
        else if (sample > band && below) {
            ++rising;
            below = false;
        }
        energy += double(sample) * double(sample);
    }
    ASSERT_FALSE(left.empty());
    const double seconds = double(left.size()) / AudioOutputUnit::kSampleRate;
    EXPECT_NEAR(rising / seconds, 440.0, 5.0);
    const double rms = std::sqrt(energy / double(left.size()));
    EXPECT_NEAR(rms, kSentToneRms, kSentToneRms * 0.15) << "a forwarded level of half points at the local volume";
}
