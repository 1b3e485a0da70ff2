/*
 * A DeckLinkAudioSink that takes interleaved 16-bit stereo frames and keeps measurements under one
 * mutex, so readers on another thread see them whole. It records when the first non-silent block
 * came, how many blocks sound on both channels, and up to about one second of left-channel
 * samples. frequencyHz derives a pitch from those samples. A block counts as silent only when both
 * channel peaks stay below kSilencePeak.
 */
#pragma once

#include "decklink/DeckLinkAudioSink.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

// Takes what the audio device forwards to the DeckLink output and measures the tone in it.
class ToneSink final : public DeckLinkAudioSink {
public:
    using Clock = std::chrono::steady_clock;
    // A peak threshold on the 16-bit sample scale of ±32767.
    static constexpr int kSilencePeak = 300;

    // Even indices hold the left channel and odd indices the right; every path returns true.
    bool writeAudioSamples(const int16_t* interleaved, uint32_t frameCount) override
    {
        int leftPeak = 0;
        int rightPeak = 0;
        for (uint32_t i = 0; i < frameCount; ++i) {
            // Converts to int before abs, so −32768 gives 32768 instead of overflowing int16_t.
            leftPeak = std::max(leftPeak, std::abs(int(interleaved[2 * i])));
            rightPeak = std::max(rightPeak, std::abs(int(interleaved[2 * i + 1])));
        }
        std::lock_guard lock(mutex_);
        // Silent blocks leave the start time, the counter and the samples untouched.
        if (leftPeak < kSilencePeak && rightPeak < kSilencePeak)
            return true;
        if (!firstSoundAt_)
            firstSoundAt_ = Clock::now();
        if (leftPeak >= kSilencePeak && rightPeak >= kSilencePeak)
            ++stereoBlocks_;
        // Whole blocks are appended until 48000 samples are stored, so the buffer can end slightly
        // above that size. Later blocks only update the counters.
        if (left_.size() < 48000) {
            for (uint32_t i = 0; i < frameCount; ++i)
                left_.push_back(interleaved[2 * i]);
        }
        return true;
    }

    // Blocks in which both channels sound.
    int stereoBlocks() const
    {
        std::lock_guard lock(mutex_);
        return stereoBlocks_;
    }
    std::optional<Clock::time_point> firstSoundAt() const
    {
        std::lock_guard lock(mutex_);
        return firstSoundAt_;
    }
    // The frequency of the left channel from its rising zero crossings, at 48 kHz.
    double frequencyHz() const
    {
        std::lock_guard lock(mutex_);
        int crossings = 0;
        for (size_t i = 1; i < left_.size(); ++i)
            crossings += (left_[i - 1] < 0 && left_[i] >= 0) ? 1 : 0;
        // Rising crossings happen once per cycle. For example, 440 crossings in 48000 samples give
        // 440 × 48000 / 48000 = 440 Hz. An empty buffer gives 0.
        return left_.empty() ? 0.0 : crossings * 48000.0 / double(left_.size());
    }

private:
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> firstSoundAt_;
    int stereoBlocks_ = 0;
    std::vector<int16_t> left_;
};
