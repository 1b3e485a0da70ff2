#pragma once

#include "decklink/DeckLinkAudioSink.h"
#include "platform/audio/AudioOutputUnit.h"
#include "platform/rtc/RTCAudioDevice.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The audio device of the peer-connection factory. It pulls the received sound from the engine's
// delegate in 10 ms blocks, hands every block at full level to the DeckLink output while
// forwarding is on, then applies the local volume and plays it on the default output.
// It never captures sound.
class DeckLinkAudioDevice final : public RTCAudioDevice {
public:
    // Opens the local output for a render callback; null when no output can be made.
    using OutputFactory = std::function<std::unique_ptr<AudioOutputUnit>(AudioRenderCallback)>;

    // The one device of the process, playing on the default output.
    static std::shared_ptr<DeckLinkAudioDevice> shared();

    explicit DeckLinkAudioDevice(OutputFactory outputFactory = openDefaultAudioOutput);
    ~DeckLinkAudioDevice() override;
    DeckLinkAudioDevice(const DeckLinkAudioDevice&) = delete;
    DeckLinkAudioDevice& operator=(const DeckLinkAudioDevice&) = delete;

    // Forward blocks to the sink; off after creation. Takes effect from the next block.
    bool deckLinkOutputEnabled() const { return deckLinkOutputEnabled_.load(std::memory_order_relaxed); }
    void setDeckLinkOutputEnabled(bool enabled) { deckLinkOutputEnabled_.store(enabled, std::memory_order_relaxed); }

    // Gain of the local output, 1.0 after creation: 0.999 and above plays the samples as they are,
    // below 0.001 plays silence. Takes effect from the next block.
    float localVolume() const { return localVolume_.load(std::memory_order_relaxed); }
    void setLocalVolume(float volume) { localVolume_.store(volume, std::memory_order_relaxed); }

    // The DeckLink output's audio input. Set once the output exists; it must stay alive for as long
    // as it is set here (the output is a process-wide object). Null forwards nothing.
    void setAudioSink(DeckLinkAudioSink* sink) { sink_.store(sink, std::memory_order_release); }

    bool initializeWithDelegate(std::shared_ptr<RTCAudioDeviceDelegate> delegate) override;
    bool terminateDevice() override;
    bool initializePlayout() override;
    bool startPlayout() override;
    bool stopPlayout() override;
    bool initializeRecording() override;
    bool startRecording() override;
    bool stopRecording() override;

    double deviceInputSampleRate() const override { return AudioOutputUnit::kSampleRate; }
    double inputIOBufferDuration() const override { return 0.01; }
    int inputNumberOfChannels() const override { return AudioOutputUnit::kChannels; }
    double inputLatency() const override { return 0.0; }
    double deviceOutputSampleRate() const override { return AudioOutputUnit::kSampleRate; }
    double outputIOBufferDuration() const override { return 0.01; }
    int outputNumberOfChannels() const override { return AudioOutputUnit::kChannels; }
    double outputLatency() const override { return 0.0; }

    bool isInitialized() const override { return initialized_.load(); }
    bool isPlayoutInitialized() const override { return playoutInitialized_.load(); }
    bool isPlaying() const override { return playing_.load(); }
    bool isRecordingInitialized() const override { return recordingInitialized_.load(); }
    bool isRecording() const override { return recording_.load(); }

private:
    // The output's render callback: delegate, forwarding, local volume. Takes no lock.
    int renderFrames(int16_t* interleaved, int frameCount);
    // Under controlMutex_.
    bool createOutputUnit();
    void destroyOutputUnit();
    bool stopPlayoutLocked();

    const OutputFactory outputFactory_;

    // Read by the render callback without a lock.
    std::atomic<RTCAudioDeviceDelegate*> renderDelegate_{nullptr};
    std::atomic<DeckLinkAudioSink*> sink_{nullptr};
    std::atomic<bool> deckLinkOutputEnabled_{false};
    std::atomic<float> localVolume_{1.0f};

    // Guarded by controlMutex_, which the render callback never takes. The flags are atomics so that
    // they can be read without it.
    std::mutex controlMutex_;
    std::shared_ptr<RTCAudioDeviceDelegate> delegate_;
    std::unique_ptr<AudioOutputUnit> outputUnit_;
    std::atomic<bool> initialized_{false};
    std::atomic<bool> playoutInitialized_{false};
    std::atomic<bool> playing_{false};
    std::atomic<bool> recordingInitialized_{false};
    std::atomic<bool> recording_{false};
};

