#pragma once

// Test helpers that read samples back out of '2vuy' and 'v210' rows and build random pictures.
#include <cstdint>
#include <cstring>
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
