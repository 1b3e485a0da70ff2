#pragma once

// Decoded sound of one received track on its way to the audio device: interleaved 16-bit stereo at
// 48 kHz, written by the decoding thread and read by the device's playout thread
// (not for use outside this folder).

#include <cstdint>
#include <mutex>
#include <vector>

class AudioRingBuffer {
public:
    static constexpr int kChannels = 2;

    // capacityFrames: the most that is kept; older sound is dropped to make room.
    // prebufferFrames: after running dry, reading resumes once this much is buffered again, so
    // that a late packet does not cut the sound into 10 ms pieces.
    AudioRingBuffer(int capacityFrames, int prebufferFrames);

    void write(const int16_t* interleaved, int frameCount);
    // Adds up to frameCount frames to out (saturating) and returns how many were there; while
    // refilling after running dry it adds nothing and returns 0.
    int mixInto(int16_t* out, int frameCount);
    // Drops up to frameCount frames (a disabled track keeps its buffer current).
    void discard(int frameCount);
    int bufferedFrames() const;
    // Frames dropped because the buffer was full, and reads that found it dry.
    int64_t overflowFrames() const;
    int64_t underruns() const;

private:
    int readableLocked() const;

    const int capacityFrames_;
    const int prebufferFrames_;
    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::vector<int16_t> samples_;
    int64_t writeFrame_ = 0;
    int64_t readFrame_ = 0;
    bool refilling_ = true;
    int64_t overflowFrames_ = 0;
    int64_t underruns_ = 0;
};
