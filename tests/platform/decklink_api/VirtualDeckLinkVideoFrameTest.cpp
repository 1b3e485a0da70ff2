#include "platform/decklink_api/VirtualDeckLinkVideoFrame.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A released buffer goes to the next frame of its size; a buffer still held (a recorded frame's
// bytes) is never handed out, and a new size drops the buffers kept for the old one.
TEST(VirtualDeckLinkFrameMemoryTest, ReusesReleasedBuffersOfTheSameSizeOnly)
{
    auto memory = std::make_shared<VirtualDeckLinkFrameMemory>();
    std::shared_ptr<uint8_t[]> first = memory->take(4096);
    const uint8_t* firstAt = first.get();
    std::memset(first.get(), 0x5A, 4096);
    std::shared_ptr<uint8_t[]> held = memory->take(4096);
    EXPECT_NE(held.get(), firstAt);

    first.reset();
    std::shared_ptr<uint8_t[]> again = memory->take(4096);
    EXPECT_EQ(again.get(), firstAt) << "the released buffer comes back";
    EXPECT_EQ(again[4095], 0x5A) << "holding what it held, as frame memory does";
    EXPECT_NE(memory->take(4096).get(), held.get()) << "a held buffer is never handed out";

    again.reset();
    std::shared_ptr<uint8_t[]> larger = memory->take(8192);
    larger[8191] = 1;
    held.reset();
    larger.reset();
    std::shared_ptr<uint8_t[]> other = memory->take(8192);
    other[8191] = 2;

    // Released at disable, with a buffer still in use that comes back afterwards.
    memory->release();
    other.reset();
    std::shared_ptr<uint8_t[]> afterRelease = memory->take(8192);
    afterRelease[0] = 4;

    // Buffers outlive the memory they came from.
    std::shared_ptr<uint8_t[]> orphan = memory->take(8192);
    memory.reset();
    orphan[0] = 3;
    orphan.reset();
    SUCCEED();
}

} // namespace
