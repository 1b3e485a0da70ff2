#pragma once

// Test helpers that read samples back out of '2vuy' and 'v210' rows and build random pictures.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

// Field n of a 'v210' row in the order Cb0 Y0 Cr0 Y1 Cb1 Y2 ... (three fields per word).
inline int v210Field(const uint8_t* row, int n)
{
    uint32_t word;
    std::memcpy(&word, row + (n / 3) * 4, 4);
    return static_cast<int>((word >> ((n % 3) * 10)) & 0x3ff);
}
inline int v210Luma(const uint8_t* row, int x)
{
    return v210Field(row, (x / 6) * 12 + (x % 6) * 2 + 1);
}
inline int v210Cb(const uint8_t* row, int x) // chroma of the pair holding pixel x
{
    return v210Field(row, (x / 6) * 12 + ((x % 6) / 2) * 4);
}
inline int v210Cr(const uint8_t* row, int x)
{
    return v210Field(row, (x / 6) * 12 + ((x % 6) / 2) * 4 + 2);
}

inline std::vector<uint8_t> randomBytes(size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(count);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

inline std::vector<uint16_t> randomSamples(size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint16_t> out(count);
    for (auto& s : out)
        s = static_cast<uint16_t>(rng());
    return out;
}

// The smallest box holding every pixel for which differs(x, y) is true; empty when none does.
struct PixelBox {
    int left = 0, top = 0, right = -1, bottom = -1; // inclusive
    bool empty() const { return right < left; }
};

template <typename Differs>
PixelBox boxWhere(int width, int height, Differs differs)
{
    PixelBox box{width, height, -1, -1};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!differs(x, y))
                continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    if (box.right < 0)
        return PixelBox{};
    return box;
}

// A '2vuy' frame of video black.
inline std::vector<uint8_t> blackUYVYFrame(int width, int height)
{
    std::vector<uint8_t> frame(static_cast<size_t>(width) * 2 * height);
    for (size_t i = 0; i < frame.size(); i += 4) {
        frame[i] = 0x80;
        frame[i + 1] = 0x10;
        frame[i + 2] = 0x80;
        frame[i + 3] = 0x10;
    }
    return frame;
}

// A frame buffer aligned like a driver's (64 bytes), so that aligned-only store paths run.
class AlignedFrame {
public:
    explicit AlignedFrame(size_t bytes, uint8_t fill = 0)
        : bytes_(bytes), data_(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)), &std::free)
    {
        std::memset(data_.get(), fill, bytes);
    }
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return bytes_; }
    std::vector<uint8_t> bytes() const { return {data_.get(), data_.get() + bytes_}; }

private:
    size_t bytes_;
    std::unique_ptr<uint8_t, decltype(&std::free)> data_;
};
