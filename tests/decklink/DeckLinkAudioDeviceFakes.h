#pragma once

#include "decklink/DeckLinkAudioSink.h"
#include "platform/audio/AudioOutputUnit.h"
#include "platform/rtc/RTCAudioDevice.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

// A local output that a test drives by hand: pull() runs the render callback as the playout
// thread would, and the buffer it returns is what would have been played.
class ManualAudioOutput final : public AudioOutputUnit {
public:
    struct Record {
        int created = 0;
        int destroyed = 0;
        int starts = 0;
        int stops = 0;
        int startStatus = 0; // what start() answers
        ManualAudioOutput* current = nullptr;
    };

    ManualAudioOutput(AudioRenderCallback render, std::shared_ptr<Record> record)
        : render_(std::move(render))
        , record_(std::move(record))
    {
        ++record_->created;
        record_->current = this;
    }
    ~ManualAudioOutput() override
    {
        ++record_->destroyed;
        record_->current = nullptr;
    }

    int start() override
    {
        ++record_->starts;
        running_ = record_->startStatus == 0;
        return record_->startStatus;
    }
    void stop() override
    {
        ++record_->stops;
        running_ = false;
    }
    bool isRunning() const override { return running_; }
    bool isSilentClock() const override { return true; }
    std::string description() const override { return "manual test output"; }

    // One pull of frameCount frames into a buffer first filled with fill; returns the status.
    int pull(std::vector<int16_t>& played, int frameCount = kFramesPerBuffer, int16_t fill = 0x5A5A)
    {
        played.assign(static_cast<size_t>(frameCount) * kChannels, fill);
        return render_(played.data(), frameCount);
    }

private:
    AudioRenderCallback render_;
    std::shared_ptr<Record> record_;
    bool running_ = false;
};

// Repeats a fixed run of samples over every buffer it is asked for.
class PatternDelegate final : public RTCAudioDeviceDelegate {
public:
    explicit PatternDelegate(std::vector<int16_t> pattern)
        : pattern_(std::move(pattern))
    {
    }
    int getPlayoutData(int16_t* interleaved, int frameCount) override
    {
        ++calls;
        for (int i = 0; i < frameCount * kChannels; ++i)
            interleaved[i] = pattern_[static_cast<size_t>(i) % pattern_.size()];
        return 0;
    }
    std::atomic<int> calls{0};

private:
    std::vector<int16_t> pattern_;
};

// A continuous sine tone on both channels.
class ToneDelegate final : public RTCAudioDeviceDelegate {
public:
    ToneDelegate(double frequency, double amplitude)
        : step_(2.0 * std::numbers::pi * frequency / kSampleRate)
        , amplitude_(amplitude)
    {
    }
    int getPlayoutData(int16_t* interleaved, int frameCount) override
    {
        for (int frame = 0; frame < frameCount; ++frame) {
            const auto sample = static_cast<int16_t>(std::lround(amplitude_ * std::sin(phase_)));
            interleaved[2 * frame] = sample;
            interleaved[2 * frame + 1] = sample;
            phase_ = std::fmod(phase_ + step_, 2.0 * std::numbers::pi);
        }
        return 0;
    }

private:
    const double step_;
    const double amplitude_;
    double phase_ = 0.0;
};

// Keeps a copy of every forwarded block.
class RecordingAudioSink final : public DeckLinkAudioSink {
public:
    bool writeAudioSamples(const int16_t* interleaved, uint32_t frameCount) override
    {
        std::lock_guard lock(mutex_);
        blocks_.emplace_back(interleaved, interleaved + frameCount * AudioOutputUnit::kChannels);
        return true;
    }
    std::vector<std::vector<int16_t>> blocks() const
    {
        std::lock_guard lock(mutex_);
        return blocks_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<int16_t>> blocks_;
};
