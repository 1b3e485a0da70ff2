// AVX2 versions of the row kernels; results are identical to the portable ones, which also finish
// each row's tail.
#include "decklink/DeckLinkPixelKernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

// Enables AVX2 per function so the file builds without a global AVX2 flag; these functions are
// reached through kAvx2, which avx2PixelKernels returns only after the CPU check.
#define TAVRIX_AVX2 __attribute__((target("avx2")))

namespace {

// Makes two unaligned 16-byte loads, the first into the low 128-bit lane and the second into the
// high one; the two sources need not be adjacent.
TAVRIX_AVX2 inline __m256i loadTwoHalves(const void* low, const void* high)
{
    const __m128i lo = _mm_loadu_si128(static_cast<const __m128i*>(low));
    const __m128i hi = _mm_loadu_si128(static_cast<const __m128i*>(high));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

template <bool Full>
TAVRIX_AVX2 inline __m256i lumaCodes(__m256i raw)
{
    const __m256i v = _mm256_srli_epi16(raw, 6);
    if constexpr (Full) {
        // mulhrs gives (a * b + 2^14) >> 15, so (v << 5) * 877 rounds exactly as the portable (v *
        // 877 + 512) >> 10; v << 5 stays below 32768.
        const __m256i scaled = _mm256_mulhrs_epi16(_mm256_slli_epi16(v, 5), _mm256_set1_epi16(877));
        return _mm256_add_epi16(scaled, _mm256_set1_epi16(kV210LumaBlack));
    } else {
        // Unsigned max and min clamp to 4..1019, as std::clamp does in the portable version.
        return _mm256_min_epu16(_mm256_max_epu16(v, _mm256_set1_epi16(kV210MinCode)),
                                _mm256_set1_epi16(kV210MaxCode));
    }
}

template <bool Full>
TAVRIX_AVX2 inline __m256i chromaCodes(__m256i raw)
{
    const __m256i v = _mm256_srli_epi16(raw, 6);
    if constexpr (Full) {
        const __m256i centred = _mm256_sub_epi16(v, _mm256_set1_epi16(kV210ChromaBlack));
        // Centred values from -512 to 511, shifted left by 5, still fit in signed 16 bits, and the
        // rounding shift is arithmetic as in the portable negative case.
        const __m256i scaled = _mm256_mulhrs_epi16(_mm256_slli_epi16(centred, 5), _mm256_set1_epi16(897));
        return _mm256_add_epi16(scaled, _mm256_set1_epi16(kV210ChromaBlack));
    } else {
        return _mm256_min_epu16(_mm256_max_epu16(v, _mm256_set1_epi16(kV210MinCode)),
                                _mm256_set1_epi16(kV210MaxCode));
    }
}

// Per 128-bit lane, six pixels: word k = low | mid << 10 | high << 20. The (low, mid) pairs are
// gathered as 16-bit halves of each word and joined by one multiply-add; the high fields shift in.
// Lane 0 loads samples x..x+7 and uses the first six; lane 1 loads x+4..x+11 and uses the last six,
// so no load reaches past the twelve pixels of a step.
template <bool Full>
TAVRIX_AVX2 void packP010RowToV210Avx2Range(const uint16_t* luma, const uint16_t* chroma, uint8_t* dst, int width)
{
    // Byte shuffles stay within each 128-bit lane, which is why each lane loads its own six
    // pixels.
    const __m256i pairFromY = _mm256_setr_epi8(-1, -1, 0, 1, 2, 3, -1, -1, -1, -1, 6, 7, 8, 9, -1, -1,
                                               -1, -1, 4, 5, 6, 7, -1, -1, -1, -1, 10, 11, 12, 13, -1, -1);
    const __m256i pairFromC = _mm256_setr_epi8(0, 1, -1, -1, -1, -1, 4, 5, 6, 7, -1, -1, -1, -1, 10, 11,
                                               4, 5, -1, -1, -1, -1, 8, 9, 10, 11, -1, -1, -1, -1, 14, 15);
    const __m256i highFromY = _mm256_setr_epi8(-1, -1, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1,
                                               -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, -1, -1, 14, 15, -1, -1);
    const __m256i highFromC = _mm256_setr_epi8(2, 3, -1, -1, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, -1, -1,
                                               6, 7, -1, -1, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1);
    const __m256i joinPair = _mm256_set1_epi32(0x04000001); // low * 1 + mid * 1024
    auto packTwelve = [&](int x) TAVRIX_AVX2 {
        const __m256i y = lumaCodes<Full>(loadTwoHalves(luma + x, luma + x + 4));
        const __m256i c = chromaCodes<Full>(loadTwoHalves(chroma + x, chroma + x + 4));
        const __m256i pairs = _mm256_or_si256(_mm256_shuffle_epi8(y, pairFromY), _mm256_shuffle_epi8(c, pairFromC));
        const __m256i highs = _mm256_or_si256(_mm256_shuffle_epi8(y, highFromY), _mm256_shuffle_epi8(c, highFromC));
        // madd multiplies signed 16-bit halves, so low + mid * 1024 stays below 2^21; the high
        // field shifted by 20 lands in bits 20-29.
        const __m256i words = _mm256_or_si256(_mm256_madd_epi16(pairs, joinPair), _mm256_slli_epi32(highs, 20));
        // x is a multiple of 12, so the 32-byte store covers exactly two groups starting at group
        // x / 6.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x / 6 * 16), words);
    };
    int x = 0;
    // Two steps run per iteration, then one more if twelve pixels remain. Fewer than twelve go to
    // the portable packer, which starts on a group boundary and blackens pixels past the width.
    // Example: width 1350 runs 56 double steps to 1344 and no single step, and the portable packer
    // does the last six pixels.
    for (; x + 24 <= width; x += 24) {
        packTwelve(x);
        packTwelve(x + 12);
    }
    if (x + 12 <= width) {
        packTwelve(x);
        x += 12;
    }
    if (x < width)
        portablePixelKernels().packP010RowToV210(luma + x, chroma + x, dst + x / 6 * 16, width - x,
                                                 Full ? SampleRange::Full : SampleRange::Video);
}

TAVRIX_AVX2 void packP010RowToV210Avx2(const uint16_t* luma, const uint16_t* chroma, uint8_t* dst, int width,
                                       SampleRange range)
{
    // The range is resolved once per row, so the inner steps carry no branch on it.
    if (range == SampleRange::Full)
        packP010RowToV210Avx2Range<true>(luma, chroma, dst, width);
    else
        packP010RowToV210Avx2Range<false>(luma, chroma, dst, width);
}

// x / 255 for x below 65536, as (x * 0x8081) >> 23.
TAVRIX_AVX2 inline __m256i divide255Small(__m256i x)
{
    // mulhi keeps the top 16 bits of x * 0x8081, and the shift by 7 brings the total shift to 23.
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

TAVRIX_AVX2 void blendOntoUYVYAvx2(uint8_t* dst, const uint8_t* overlay, const uint8_t* alpha, int count)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi16(255);
    const __m256i round = _mm256_set1_epi16(127);
    int i = 0;
    // An all-zero alpha block skips 32 bytes without touching dst, as the portable loop leaves
    // zero-alpha bytes alone.
    for (; i + 32 <= count; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(alpha + i));
        if (_mm256_testz_si256(a, a))
            continue;
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(overlay + i));
        // Unpacking and packus both work per 128-bit lane, so the bytes come back in their own
        // order. The 16-bit products wrap as signed, but each sum is at most 65025 + 127 and the
        // divide reads it unsigned.
        const __m256i aLo = _mm256_unpacklo_epi8(a, zero);
        const __m256i aHi = _mm256_unpackhi_epi8(a, zero);
        const __m256i lo = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(f, zero), _mm256_sub_epi16(full, aLo)),
                             _mm256_mullo_epi16(_mm256_unpacklo_epi8(o, zero), aLo)),
            round);
        const __m256i hi = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(f, zero), _mm256_sub_epi16(full, aHi)),
                             _mm256_mullo_epi16(_mm256_unpackhi_epi8(o, zero), aHi)),
            round);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_packus_epi16(divide255Small(lo), divide255Small(hi)));
    }
    // The last count % 32 bytes use the portable loop, so no vector load runs past count here.
    if (i < count)
        portablePixelKernels().blendOntoUYVY(dst + i, overlay + i, alpha + i, count - i);
}

// One field of eight words: (alpha * 4 * overlay + (255 - alpha) * field + 127) / 255, exact for
// sums below 2^18.
TAVRIX_AVX2 inline __m256i blendField(__m256i field, __m256i overlay, __m256i alpha)
{
    // The field sits in the low 16 bits and overlay << 18 puts overlay * 4 in the high 16 bits.
    // Against weights 255 - alpha and alpha, one madd forms the whole numerator.
    const __m256i fieldAndOverlay = _mm256_or_si256(field, _mm256_slli_epi32(overlay, 18));
    const __m256i weights = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(255), alpha),
                                            _mm256_slli_epi32(alpha, 16));
    const __m256i x = _mm256_add_epi32(_mm256_madd_epi16(fieldAndOverlay, weights), _mm256_set1_epi32(127));
    const __m256i one = _mm256_set1_epi32(1);
    // Divides by 255 in two shift steps, e.g. x = 255 * 940 + 127 = 239827 gives t = (239828 +
    // 936) >> 8 = 940, then (239828 + 940) >> 8 = 940.
    const __m256i t = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(x, one), _mm256_srli_epi32(x, 8)), 8);
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(x, one), t), 8);
}

TAVRIX_AVX2 void blendOntoV210Avx2(uint8_t* dstRow, const uint8_t* overlayRow, const uint8_t* alphaRow,
                                   int firstGroup, int endGroup)
{
    // Field j of word k in a lane is '2vuy' byte 3k + j of the lane's six pixels.
    const __m256i pick0 = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,
                                           0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m256i pick1 = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1,
                                           1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    const __m256i pick2 = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,
                                           2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    // Each lane uses the first 12 of its 16 alpha bytes; the mask ignores the last four, which
    // belong to the next group.
    const __m256i used = _mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0);
    const __m256i fieldMask = _mm256_set1_epi32(0x3ff);
    const __m256i topBits = _mm256_set1_epi32(static_cast<int>(0xC0000000u));
    int g = firstGroup;
    for (; g + 2 <= endGroup; g += 2) {
        // Reads 16 bytes for each group's 12, so up to four bytes past the last group are read
        // (kOverlayReadSlack).
        const __m256i a = loadTwoHalves(alphaRow + g * 12, alphaRow + g * 12 + 12);
        if (_mm256_testz_si256(a, used))
            continue;
        const __m256i o = loadTwoHalves(overlayRow + g * 12, overlayRow + g * 12 + 12);
        __m256i* wordsAt = reinterpret_cast<__m256i*>(dstRow + g * 16);
        const __m256i w = _mm256_loadu_si256(wordsAt);
        const __m256i f0 = blendField(_mm256_and_si256(w, fieldMask), _mm256_shuffle_epi8(o, pick0),
                                      _mm256_shuffle_epi8(a, pick0));
        const __m256i f1 = blendField(_mm256_and_si256(_mm256_srli_epi32(w, 10), fieldMask),
                                      _mm256_shuffle_epi8(o, pick1), _mm256_shuffle_epi8(a, pick1));
        const __m256i f2 = blendField(_mm256_and_si256(_mm256_srli_epi32(w, 20), fieldMask),
                                      _mm256_shuffle_epi8(o, pick2), _mm256_shuffle_epi8(a, pick2));
        // Bits 30-31 of the old word are carried over; blended fields are at most 1023, so they do
        // not spill into the next field.
        const __m256i out = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(w, topBits), f0),
            _mm256_or_si256(_mm256_slli_epi32(f1, 10), _mm256_slli_epi32(f2, 20)));
        _mm256_storeu_si256(wordsAt, out);
    }
    // A leftover odd group goes to the portable blend, which takes the same group indices.
    if (g < endGroup)
        portablePixelKernels().blendOntoV210(dstRow, overlayRow, alphaRow, g, endGroup);
}

PixelKernels makeAvx2Kernels()
{
    // Starts from the portable table, so the gathers stay portable; the streaming slot gets the
    // plain AVX2 packer, which has no streaming stores.
    PixelKernels k = portablePixelKernels();
    k.name = "avx2";
    k.packP010RowToV210 = packP010RowToV210Avx2;
    k.packP010RowToV210Streaming = packP010RowToV210Avx2;
    k.blendOntoUYVY = blendOntoUYVYAvx2;
    k.blendOntoV210 = blendOntoV210Avx2;
    return k;
}

const PixelKernels kAvx2 = makeAvx2Kernels();

} // namespace

const PixelKernels* avx2PixelKernels()
{
    // The CPU is checked once, on first call.
    static const bool available = __builtin_cpu_supports("avx2");
    return available ? &kAvx2 : nullptr;
}

#else

// Other compilers or architectures get no AVX2 set, so pixelKernels falls back to the portable
// table.
const PixelKernels* avx2PixelKernels()
{
    return nullptr;
}

#endif
