#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Fills frameCount frames of interleaved signed 16-bit stereo at 48 kHz into interleaved and
// returns a status (0 for success). Runs on the output's playout thread: it must not block.
using AudioRenderCallback = std::function<int(int16_t* interleaved, int frameCount)>;

// A local audio output that pulls its samples through a render callback, one buffer at a time.
// start() and stop() are called from control threads, never from the render callback itself.
class AudioOutputUnit {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kFramesPerBuffer = kSampleRate / 100;

    virtual ~AudioOutputUnit() = default;

    // Begins pulling; returns 0, or a negative error code when nothing will be pulled.
    virtual int start() = 0;
    // Stops pulling. Once it returns, no render callback runs and none will until start().
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // True when the samples go nowhere and only a clock paces the pulls.
    virtual bool isSilentClock() const = 0;
    // What plays the sound, for the log: the device's name, or why the silent clock is used.
    virtual std::string description() const = 0;
};

// The platform's default output device. When no device can be opened or started, the unit falls
// back to a silent clock that keeps pulling at the same real-time pace.
std::unique_ptr<AudioOutputUnit> openDefaultAudioOutput(AudioRenderCallback render);

// A silent output paced by the steady clock alone; reason says why no device plays.
std::unique_ptr<AudioOutputUnit> openSilentClockOutput(AudioRenderCallback render, std::string reason);
