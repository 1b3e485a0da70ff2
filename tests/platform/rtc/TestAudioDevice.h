#pragma once

#include "platform/rtc/RTCAudioDevice.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An audio device that pulls 10 ms blocks on its own thread at real-time pace and measures them,
// standing in for a sound card.
class TestAudioDevice final : public RTCAudioDevice {
public:
    ~TestAudioDevice() override;

    bool initializeWithDelegate(std::shared_ptr<RTCAudioDeviceDelegate> delegate) override;
    bool terminateDevice() override;
    bool initializePlayout() override;
    bool startPlayout() override;
    bool stopPlayout() override;
    bool initializeRecording() override { return true; }
    bool startRecording() override { return true; }
    bool stopRecording() override { return true; }
    double deviceInputSampleRate() const override { return 48000.0; }
    double inputIOBufferDuration() const override { return 0.01; }
    int inputNumberOfChannels() const override { return 2; }
    double inputLatency() const override { return 0.0; }
    double deviceOutputSampleRate() const override { return 48000.0; }
    double outputIOBufferDuration() const override { return 0.01; }
    int outputNumberOfChannels() const override { return 2; }
    double outputLatency() const override { return 0.0; }
    bool isInitialized() const override { return initialized_; }
    bool isPlayoutInitialized() const override { return playoutInitialized_; }
    bool isPlaying() const override { return playing_; }
    bool isRecordingInitialized() const override { return false; }
    bool isRecording() const override { return false; }

    // The calls made, in order ("initialize", "initializePlayout", ...).
    std::vector<std::string> calls() const;
    int nonSilentBlocks() const { return nonSilentBlocks_; }
    int peakAmplitude() const { return peak_; }
    // Frequency of the left channel over the non-silent blocks pulled, from its zero crossings.
    double measuredFrequencyHz() const;

private:
    void record(const std::string& call);
    void pullLoop();

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::shared_ptr<RTCAudioDeviceDelegate> delegate_;
    std::atomic<bool> initialized_{false};
    std::atomic<bool> playoutInitialized_{false};
    std::atomic<bool> playing_{false};
    std::thread puller_;

    std::atomic<int> nonSilentBlocks_{0};
    std::atomic<int> peak_{0};
    std::atomic<int64_t> crossings_{0};
    std::atomic<int64_t> measuredFrames_{0};
};
