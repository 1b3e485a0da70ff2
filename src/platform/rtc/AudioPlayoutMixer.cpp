/*
 * Mixes the playout of all received audio tracks. addSource gives each track a ring buffer that
 * the receive branch fills, and getPlayoutData, called by the audio device, sums the buffers of
 * live, enabled tracks into one block. mutex_ guards sources_ between add and remove calls and the
 * device's calls.
 */
#include "platform/rtc/AudioPlayoutMixer.h"

#include "platform/rtc/RTCAudioTrack.h"

#include <algorithm>
#include <cstring>

std::shared_ptr<AudioRingBuffer> AudioPlayoutMixer::addSource(const std::shared_ptr<RTCAudioTrack>& track)
{
    auto buffer = std::make_shared<AudioRingBuffer>(kCapacityFrames, kPrebufferFrames);
    std::lock_guard lock(mutex_);
    sources_.push_back(Source{track, buffer});
    return buffer;
}

void AudioPlayoutMixer::removeSource(const std::shared_ptr<AudioRingBuffer>& buffer)
{
    std::lock_guard lock(mutex_);
    sources_.erase(std::remove_if(sources_.begin(), sources_.end(), [&](const Source& s) { return s.buffer == buffer; }),
                   sources_.end());
}

int AudioPlayoutMixer::sourceCount() const
{
    std::lock_guard lock(mutex_);
    return int(sources_.size());
}

int AudioPlayoutMixer::getPlayoutData(int16_t* interleaved, int frameCount)
{
    if (!interleaved || frameCount <= 0)
        return 0;
    // The block is zeroed first, so silence plays when no source is mixed. A source whose track is
    // gone or disabled is not mixed; its buffer gets discard for the same frame count instead.
    std::memset(interleaved, 0, size_t(frameCount) * kChannels * sizeof(int16_t));
    std::lock_guard lock(mutex_);
    for (const Source& source : sources_) {
        const auto track = source.track.lock();
        if (track && track->isEnabled())
            source.buffer->mixInto(interleaved, frameCount);
        else
            source.buffer->discard(frameCount);
    }
    return 0;
}
