#pragma once

#include <cstdint>

// Where the audio device forwards received sound for the DeckLink output: 10 ms blocks of
// interleaved signed 16-bit stereo at 48 kHz, at full level (before the local volume).
class DeckLinkAudioSink {
public:
    virtual ~DeckLinkAudioSink() = default;

    // Called on the audio device's playout thread for every block while forwarding is on. Must not
    // block or wait for a lock held for long. The samples are only valid during the call. Returns
    // whether the block was scheduled; the audio device does not look at the result.
    virtual bool writeAudioSamples(const int16_t* interleaved, uint32_t frameCount) = 0;
};
