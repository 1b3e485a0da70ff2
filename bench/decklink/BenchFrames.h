/*
 * Provides the pictures and destination frame the output benchmarks share: I420 and P010 source
 * planes filled from fixed-seed generators, so every run sees the same bytes, a page-aligned
 * target frame, and the row sizes of UYVY and v210 destinations.
 */
#pragma once

// Test pictures and frames shared by the output benchmarks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

// An output frame as a driver hands it out: page aligned, written before first use.
class PageAlignedFrame {
public:
    explicit PageAlignedFrame(size_t bytes)
        : bytes_(bytes), data_(static_cast<uint8_t*>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096)), &std::free)
    {
        std::memset(data_.get(), 1, bytes);
    }
    uint8_t* data() { return data_.get(); }
    size_t size() const { return bytes_; }

private:
    size_t bytes_;
    std::unique_ptr<uint8_t, decltype(&std::free)> data_;
};

struct BenchI420 {
    int width, height;
    std::vector<uint8_t> y, u, v;
    BenchI420(int w, int h) : width(w), height(h), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size())
    {
        std::mt19937 rng(1);
        for (auto* plane : {&y, &u, &v})
            for (auto& b : *plane)
                b = uint8_t(rng());
    }
};

struct BenchP010 {
    int width, height;
    std::vector<uint16_t> luma, chroma;
    BenchP010(int w, int h) : width(w), height(h), luma(size_t(w) * h), chroma(size_t(w) * (h / 2))
    {
        std::mt19937 rng(2);
        for (auto& s : luma)
            s = uint16_t(rng() & 0xffc0);
        for (auto& s : chroma)
            s = uint16_t(rng() & 0xffc0);
    }
};

inline int uyvyRowBytes(int width)
{
    return width * 2;
}

inline int v210RowBytes(int width)
{
    // v210 packs 48 pixels into 128 bytes per whole group: 1920 gives 40 groups, 5120 bytes.
    return (width + 47) / 48 * 128;
}
