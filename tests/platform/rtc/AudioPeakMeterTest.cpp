#include "platform/rtc/AudioReceiveBranch.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Interleaved stereo frames of the given left and right values.
std::vector<int16_t> stereo(int count, int16_t left, int16_t right)
{
    std::vector<int16_t> samples;
    for (int i = 0; i < count; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    return samples;
}

} // namespace

TEST(AudioPeakMeterTest, ReportsTheLoudestSampleOfEachFullInterval)
{
    struct Case {
        const char* name;
        int16_t left;
        int16_t right;
        double level;
    };
    const Case cases[] = {
        {"silence", 0, 0, 0.0},
        {"left channel loudest", 16384, -8192, 0.5},
        {"right channel loudest", 100, -16384, 0.5},
        {"negative full scale", 0, -32768, 1.0},
        {"positive full scale", 32767, 0, 32767.0 / 32768.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioPeakMeter meter(480);
        const auto samples = stereo(480, c.left, c.right);
        const std::optional<double> level = meter.add(samples.data(), 480, 2);
        ASSERT_TRUE(level.has_value());
        EXPECT_DOUBLE_EQ(*level, c.level);
    }
}

TEST(AudioPeakMeterTest, IntervalsFollowTheFrameCountAcrossBufferBoundaries)
{
    AudioPeakMeter meter(100);
    // 60 quiet frames and 60 loud ones: the first interval ends after 40 of the loud frames.
    const auto quiet = stereo(60, 1000, -1000);
    const auto loud = stereo(60, 20000, 0);
    EXPECT_FALSE(meter.add(quiet.data(), 60, 2).has_value());
    const std::optional<double> first = meter.add(loud.data(), 60, 2);
    ASSERT_TRUE(first.has_value());
    EXPECT_DOUBLE_EQ(*first, 20000.0 / 32768.0);

    // The 20 loud frames past the boundary belong to the second interval, and its peak starts
    // afresh: quieter frames after them do not lower it, and the first peak does not carry over.
    const auto softer = stereo(80, 0, 3000);
    const std::optional<double> second = meter.add(softer.data(), 80, 2);
    ASSERT_TRUE(second.has_value());
    EXPECT_DOUBLE_EQ(*second, 20000.0 / 32768.0);
    const std::optional<double> third = meter.add(softer.data(), 80, 2);
    EXPECT_FALSE(third.has_value());
    const std::optional<double> fourth = meter.add(softer.data(), 20, 2);
    ASSERT_TRUE(fourth.has_value());
    EXPECT_DOUBLE_EQ(*fourth, 3000.0 / 32768.0);
}

TEST(AudioPeakMeterTest, OneBufferSpanningSeveralIntervalsReportsTheLast)
{
    AudioPeakMeter meter(10);
    std::vector<int16_t> samples = stereo(25, 0, 0);
    samples[2 * 3] = 30000;      // first interval
    samples[2 * 15 + 1] = -6000; // second interval
    const std::optional<double> level = meter.add(samples.data(), 25, 2);
    ASSERT_TRUE(level.has_value());
    EXPECT_DOUBLE_EQ(*level, 6000.0 / 32768.0);
    // The five frames left over start the third interval.
    const auto rest = stereo(5, 10, 10);
    const std::optional<double> third = meter.add(rest.data(), 5, 2);
    ASSERT_TRUE(third.has_value());
    EXPECT_DOUBLE_EQ(*third, 10.0 / 32768.0);
}
