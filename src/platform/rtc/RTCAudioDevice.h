#pragma once

#include <cstdint>
#include <memory>

// The engine's side of an audio device: the mix of every enabled received audio track,
// as interleaved signed 16-bit stereo at 48 kHz.
class RTCAudioDeviceDelegate {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kFramesPer10Ms = kSampleRate / 100;

    virtual ~RTCAudioDeviceDelegate() = default;

    // Fills frameCount frames (frameCount * kChannels samples) into interleaved; where less is
    // buffered the rest is silence. Devices normally ask for 10 ms (kFramesPer10Ms) at a time.
    // Called on the device's playout thread; takes no lock that the engine holds for long and
    // never waits for another thread. Returns 0, the status the device passes on.
    virtual int getPlayoutData(int16_t* interleaved, int frameCount) = 0;
};

// An audio device injected into the peer-connection factory; it plays what the delegate hands out.
// The engine calls, in this order over a factory's life:
//   initializeWithDelegate (factory created, any thread)
//   initializePlayout, startPlayout (a received audio stream begins, signalling thread)
//   stopPlayout (the last peer connection with audio closed, signalling or calling thread)
//   terminateDevice (the factory and its peer connections are gone)
// The recording operations are never called by a receive-only engine. The device holds the
// delegate strongly until terminateDevice.
class RTCAudioDevice {
public:
    virtual ~RTCAudioDevice() = default;

    virtual bool initializeWithDelegate(std::shared_ptr<RTCAudioDeviceDelegate> delegate) = 0;
    virtual bool terminateDevice() = 0;
    virtual bool initializePlayout() = 0;
    virtual bool startPlayout() = 0;
    virtual bool stopPlayout() = 0;
    virtual bool initializeRecording() = 0;
    virtual bool startRecording() = 0;
    virtual bool stopRecording() = 0;

    virtual double deviceInputSampleRate() const = 0;
    virtual double inputIOBufferDuration() const = 0;
    virtual int inputNumberOfChannels() const = 0;
    virtual double inputLatency() const = 0;
    virtual double deviceOutputSampleRate() const = 0;
    virtual double outputIOBufferDuration() const = 0;
    virtual int outputNumberOfChannels() const = 0;
    virtual double outputLatency() const = 0;

    virtual bool isInitialized() const = 0;
    virtual bool isPlayoutInitialized() const = 0;
    virtual bool isPlaying() const = 0;
    virtual bool isRecordingInitialized() const = 0;
    virtual bool isRecording() const = 0;
};
