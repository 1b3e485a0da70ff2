#pragma once

// The engine's audio-device delegate: mixes every received audio track's buffer into the blocks
// the device asks for (not for use outside this folder).

#include "platform/rtc/AudioRingBuffer.h"
#include "platform/rtc/RTCAudioDevice.h"

#include <memory>
#include <mutex>
#include <vector>

class RTCAudioTrack;

class AudioPlayoutMixer final : public RTCAudioDeviceDelegate {
public:
    static constexpr int kCapacityFrames = kSampleRate * 150 / 1000;
    static constexpr int kPrebufferFrames = kSampleRate * 20 / 1000;

    // A new buffer for track, mixed in while the track exists and is enabled.
    std::shared_ptr<AudioRingBuffer> addSource(const std::shared_ptr<RTCAudioTrack>& track);
    void removeSource(const std::shared_ptr<AudioRingBuffer>& buffer);
    int sourceCount() const;

    int getPlayoutData(int16_t* interleaved, int frameCount) override;

private:
    struct Source {
        std::weak_ptr<RTCAudioTrack> track;
        std::shared_ptr<AudioRingBuffer> buffer;
    };
    // Guarded by mutex_; held while a block is mixed (short, never across other locks but the buffers').
    mutable std::mutex mutex_;
    std::vector<Source> sources_;
};
