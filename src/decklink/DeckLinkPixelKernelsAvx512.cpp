// AVX-512 kernels: the 'v210' packer, where one two-source word permute places every field of four
// groups and masked loads and stores finish a row without a scalar tail, and the nearest-neighbour
// gathers. The other kernels come from the AVX2 set.
#include "decklink/DeckLinkPixelKernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <array>
#include <cstring>

#define TAVRIX_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace {

// Word k of 24 pixels holds fields 3k, 3k+1 and 3k+2 of the sequence Cb0 Y0 Cr0 Y1 ..., in which
// field 2i is chroma sample i and field 2i+1 luma sample i. Indices below 32 pick luma, from 32 chroma.
constexpr int sourceOfField(int n)
{
    return n % 2 ? (n - 1) / 2 : 32 + n / 2;
}

struct PermuteTables {
    std::array<int16_t, 32> pairs{};  // word k: field 3k in the low half, 3k+1 in the high half
    std::array<int16_t, 32> highs{};  // word k: field 3k+2 in the low half
};

constexpr PermuteTables makeTables()
{
    PermuteTables t;
    for (int k = 0; k < 16; ++k) {
        t.pairs[2 * k] = static_cast<int16_t>(sourceOfField(3 * k));
        t.pairs[2 * k + 1] = static_cast<int16_t>(sourceOfField(3 * k + 1));
        t.highs[2 * k] = static_cast<int16_t>(sourceOfField(3 * k + 2));
    }
    return t;
}

constexpr PermuteTables kTables = makeTables();

template <bool Full>
TAVRIX_AVX512 inline __m512i lumaCodes(__m512i raw)
{
    const __m512i v = _mm512_srli_epi16(raw, 6);
    if constexpr (Full) {
        const __m512i scaled = _mm512_mulhrs_epi16(_mm512_slli_epi16(v, 5), _mm512_set1_epi16(877));
        return _mm512_add_epi16(scaled, _mm512_set1_epi16(kV210LumaBlack));
    } else {
        return _mm512_min_epu16(_mm512_max_epu16(v, _mm512_set1_epi16(kV210MinCode)), _mm512_set1_epi16(kV210MaxCode));
    }
}

template <bool Full>
TAVRIX_AVX512 inline __m512i chromaCodes(__m512i raw)
{
    const __m512i v = _mm512_srli_epi16(raw, 6);
    if constexpr (Full) {
        const __m512i centred = _mm512_sub_epi16(v, _mm512_set1_epi16(kV210ChromaBlack));
        const __m512i scaled = _mm512_mulhrs_epi16(_mm512_slli_epi16(centred, 5), _mm512_set1_epi16(897));
        return _mm512_add_epi16(scaled, _mm512_set1_epi16(kV210ChromaBlack));
    } else {
        return _mm512_min_epu16(_mm512_max_epu16(v, _mm512_set1_epi16(kV210MinCode)), _mm512_set1_epi16(kV210MaxCode));
    }
}

template <bool Full, bool Stream>
TAVRIX_AVX512 void packP010RowToV210Avx512Range(const uint16_t* luma, const uint16_t* chroma, uint8_t* dst, int width)
{
    const __m512i pairIndex = _mm512_loadu_si512(kTables.pairs.data());
    const __m512i highIndex = _mm512_loadu_si512(kTables.highs.data());
    const __m512i joinPair = _mm512_set1_epi32(0x04000001); // low * 1 + mid * 1024
    const __m512i blackY = _mm512_set1_epi16(kV210LumaBlack);
    const __m512i blackC = _mm512_set1_epi16(kV210ChromaBlack);
    constexpr __mmask32 kHighHalvesZero = 0x55555555u;
    auto pack = [&](__m512i y, __m512i c) TAVRIX_AVX512 {
        const __m512i pairs = _mm512_permutex2var_epi16(y, pairIndex, c);
        const __m512i highs = _mm512_maskz_permutex2var_epi16(kHighHalvesZero, y, highIndex, c);
        return _mm512_or_si512(_mm512_madd_epi16(pairs, joinPair), _mm512_maskz_slli_epi32(0xFFFF, highs, 20));
    };
    int x = 0;
    // Plain loads while 32 samples remain in the row (masked loads miss the prefetcher), masked after.
    // Every step writes 64 bytes at a multiple of 64 from the row's start.
    const bool stream = Stream && (reinterpret_cast<uintptr_t>(dst) & 63) == 0;
    for (; x + 32 <= width; x += 24) {
        const __m512i y = lumaCodes<Full>(_mm512_loadu_si512(luma + x));
        const __m512i c = chromaCodes<Full>(_mm512_loadu_si512(chroma + x));
        if (stream)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + x / 6 * 16), pack(y, c));
        else
            _mm512_storeu_si512(dst + x / 6 * 16, pack(y, c));
    }
    if (stream)
        _mm_sfence();
    for (; x + 24 <= width; x += 24) {
        const __m512i y = lumaCodes<Full>(_mm512_maskz_loadu_epi16(0xFFFFFFu, luma + x));
        const __m512i c = chromaCodes<Full>(_mm512_maskz_loadu_epi16(0xFFFFFFu, chroma + x));
        _mm512_storeu_si512(dst + x / 6 * 16, pack(y, c));
    }
    if (x < width) {
        // The last groups: pixels past the width are black, and a pair whose first pixel is inside
        // the width keeps both of its chroma samples.
        const int left = width - x;
        const int chromaLeft = (left + 1) & ~1;
        const __mmask32 lumaMask = (1u << left) - 1;
        const __mmask32 chromaMask = (1u << chromaLeft) - 1;
        const __m512i y = _mm512_mask_mov_epi16(blackY, lumaMask, lumaCodes<Full>(_mm512_maskz_loadu_epi16(lumaMask, luma + x)));
        const __m512i c = _mm512_mask_mov_epi16(blackC, chromaMask,
                                                chromaCodes<Full>(_mm512_maskz_loadu_epi16(chromaMask, chroma + x)));
        const int words = (left + 5) / 6 * 4;
        _mm512_mask_storeu_epi32(dst + x / 6 * 16, static_cast<__mmask16>((1u << words) - 1), pack(y, c));
    }
}

TAVRIX_AVX512 void packP010RowToV210Avx512(const uint16_t* luma, const uint16_t* chroma, uint8_t* dst, int width,
                                           SampleRange range)
{
    if (range == SampleRange::Full)
        packP010RowToV210Avx512Range<true, false>(luma, chroma, dst, width);
    else
        packP010RowToV210Avx512Range<false, false>(luma, chroma, dst, width);
}

TAVRIX_AVX512 void packP010RowToV210Avx512Streaming(const uint16_t* luma, const uint16_t* chroma, uint8_t* dst,
                                                    int width, SampleRange range)
{
    if (range == SampleRange::Full)
        packP010RowToV210Avx512Range<true, true>(luma, chroma, dst, width);
    else
        packP010RowToV210Avx512Range<false, true>(luma, chroma, dst, width);
}

// 32 outputs whose sources lie within 64 samples: the map, made relative to the first source,
// indexes a two-register word permute over the 64 samples from there.
TAVRIX_AVX512 void gatherSamplesAvx512(const uint16_t* src, int srcCount, const int32_t* map, uint16_t* dst, int count)
{
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const int base = map[i];
        if (map[i + 31] - base >= 64 || base + 64 > srcCount) {
            for (int k = i; k < i + 32; ++k)
                std::memcpy(dst + k, src + map[k], 2);
            continue;
        }
        const __m512i first = _mm512_set1_epi32(base);
        const __m256i low = _mm512_maskz_cvtepi32_epi16(0xFFFF, _mm512_sub_epi32(_mm512_loadu_si512(map + i), first));
        const __m256i high = _mm512_maskz_cvtepi32_epi16(0xFFFF, _mm512_sub_epi32(_mm512_loadu_si512(map + i + 16), first));
        const __m512i index = _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(low), high, 1);
        const __m512i samples = _mm512_permutex2var_epi16(_mm512_loadu_si512(src + base), index,
                                                          _mm512_loadu_si512(src + base + 32));
        _mm512_storeu_si512(dst + i, samples);
    }
    for (; i < count; ++i)
        std::memcpy(dst + i, src + map[i], 2);
}

// The same for pairs: 16 outputs whose sources lie within 32 pairs. Chroma rows need not be 4-byte
// aligned, so the scalar loads go through memcpy.
TAVRIX_AVX512 void gatherPairsAvx512(const uint32_t* src, int srcCount, const int32_t* map, uint32_t* dst, int count)
{
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const int base = map[i];
        if (map[i + 15] - base >= 32 || base + 32 > srcCount) {
            for (int k = i; k < i + 16; ++k)
                std::memcpy(dst + k, src + map[k], 4);
            continue;
        }
        const __m512i index = _mm512_sub_epi32(_mm512_loadu_si512(map + i), _mm512_set1_epi32(base));
        const __m512i pairs = _mm512_permutex2var_epi32(_mm512_loadu_si512(src + base), index,
                                                        _mm512_loadu_si512(src + base + 16));
        _mm512_storeu_si512(dst + i, pairs);
    }
    for (; i < count; ++i)
        std::memcpy(dst + i, src + map[i], 4);
}

} // namespace

const PixelKernels* avx512PixelKernels()
{
    static const PixelKernels* kernels = []() -> const PixelKernels* {
        const PixelKernels* avx2 = avx2PixelKernels();
        if (!avx2 || !__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw"))
            return nullptr;
        static PixelKernels set = *avx2;
        set.name = "avx512";
        set.packP010RowToV210 = packP010RowToV210Avx512;
        set.packP010RowToV210Streaming = packP010RowToV210Avx512Streaming;
        set.gatherSamples = gatherSamplesAvx512;
        set.gatherPairs = gatherPairsAvx512;
        return &set;
    }();
    return kernels;
}

#else

const PixelKernels* avx512PixelKernels()
{
    return nullptr;
}

#endif
