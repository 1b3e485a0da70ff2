/*
 * Keeps frames in one fixed array indexed by two frame counters, writeFrame_ and readFrame_, that
 * only grow. Their difference is the buffered amount, and their remainder by the capacity is the
 * slot. Each method takes mutex_, so the decoding thread can write while the playout thread reads.
 * write drops the oldest frames when the buffer is full, and it clears the refilling flag once the
 * prebuffer is reached. mixInto adds frames to the caller's mix only while not refilling, and a
 * short read sets the flag again.
 */
#include "platform/rtc/AudioRingBuffer.h"

#include <algorithm>

// The prebuffer is clamped to the capacity, so a refill can always end: capacity 0 with prebuffer
// 10 becomes capacity 1 with prebuffer 1.
AudioRingBuffer::AudioRingBuffer(int capacityFrames, int prebufferFrames)
    : capacityFrames_(std::max(capacityFrames, 1))
    , prebufferFrames_(std::clamp(prebufferFrames, 0, std::max(capacityFrames, 1)))
    , samples_(size_t(capacityFrames_) * kChannels)
{
}

int AudioRingBuffer::readableLocked() const
{
    // write never lets the counters drift more than capacityFrames_ apart, so their 64-bit
    // difference always fits an int.
    return int(writeFrame_ - readFrame_);
}

void AudioRingBuffer::write(const int16_t* interleaved, int frameCount)
{
    if (frameCount <= 0)
        return;
    std::lock_guard lock(mutex_);
    // A write larger than the whole buffer keeps only its newest frames: with capacity 960 and
    // 1000 frames, the first 40 are skipped and counted as overflow.
    if (frameCount > capacityFrames_) {
        const int skipped = frameCount - capacityFrames_;
        interleaved += size_t(skipped) * kChannels;
        overflowFrames_ += skipped;
        frameCount = capacityFrames_;
    }
    // Makes room by moving the reader past the oldest frames: 900 buffered plus 100 new in a
    // capacity of 960 drops the 40 oldest.
    const int overflow = readableLocked() + frameCount - capacityFrames_;
    if (overflow > 0) {
        readFrame_ += overflow;
        overflowFrames_ += overflow;
    }
    // Copies in at most two runs, split where the slot index wraps past the end of samples_.
    for (int done = 0; done < frameCount;) {
        const int position = int(writeFrame_ % capacityFrames_);
        const int run = std::min(frameCount - done, capacityFrames_ - position);
        std::copy_n(interleaved + size_t(done) * kChannels, size_t(run) * kChannels,
                    samples_.begin() + ptrdiff_t(position) * kChannels);
        done += run;
        writeFrame_ += run;
    }
    // Reading resumes only after prebufferFrames_ are buffered; with a prebuffer of 0 the first
    // write ends the refill.
    if (refilling_ && readableLocked() >= prebufferFrames_)
        refilling_ = false;
}

int AudioRingBuffer::mixInto(int16_t* out, int frameCount)
{
    std::lock_guard lock(mutex_);
    // Leaves out untouched, so the caller keeps whatever it already mixed from other tracks.
    if (refilling_)
        return 0;
    const int available = std::min(readableLocked(), frameCount);
    for (int done = 0; done < available;) {
        const int position = int(readFrame_ % capacityFrames_);
        const int run = std::min(available - done, capacityFrames_ - position);
        const int16_t* source = samples_.data() + size_t(position) * kChannels;
        int16_t* target = out + size_t(done) * kChannels;
        for (int i = 0; i < run * kChannels; ++i)
            target[i] = int16_t(std::clamp(int(target[i]) + int(source[i]), -32768, 32767));
        done += run;
        readFrame_ += run;
    }
    // Frames already mixed stay in out. A short read counts one underrun and, with a nonzero
    // prebuffer, holds reads back until write has refilled it.
    if (available < frameCount) {
        ++underruns_;
        refilling_ = prebufferFrames_ > 0;
    }
    return available;
}

void AudioRingBuffer::discard(int frameCount)
{
    std::lock_guard lock(mutex_);
    // A negative count drops nothing, and a count past what is buffered drops only what is there.
    readFrame_ += std::min(readableLocked(), std::max(frameCount, 0));
}

int AudioRingBuffer::bufferedFrames() const
{
    std::lock_guard lock(mutex_);
    return readableLocked();
}

int64_t AudioRingBuffer::overflowFrames() const
{
    std::lock_guard lock(mutex_);
    return overflowFrames_;
}

int64_t AudioRingBuffer::underruns() const
{
    std::lock_guard lock(mutex_);
    return underruns_;
}
