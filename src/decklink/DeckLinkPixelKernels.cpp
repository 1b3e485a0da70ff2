/*
 * Provides the scalar pixel routines of the output path and the portable kernel table. The
 * routines cover aspect fitting, P010-to-'v210' code mapping, black fills, and BGRA overlay
 * conversion to '2vuy' samples with per-byte alpha, alongside row packers, gathers and blends.
 * pixelKernels() picks once among the AVX-512, AVX2 and portable tables. The AVX2 kernels hand
 * their row tails back to the portable entries, so those entries fix the results the vector
 * kernels must reproduce.
 */
#include "decklink/DeckLinkPixelKernels.h"

#include <algorithm>
#include <cstring>

DeckLinkFit fitPictureToOutput(int width, int height, int outWidth, int outHeight)
{
    DeckLinkFit fit;
    // Any non-positive size returns an all-zero fit.
    if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0)
        return fit;
    const double scale = std::min(static_cast<double>(outWidth) / width, static_cast<double>(outHeight) / height);
    // The smaller ratio keeps the whole picture inside the frame, and sizes and offsets are
    // rounded down to even so chroma pairs are never split. Example: 720x576 into 1920x1080 gives
    // scale 1.875 and 1350x1080, with x0 = 570 / 2 = 285 rounded down to 284 and y0 = 0.
    fit.scaledWidth = static_cast<int>(scale * width) & ~1;
    fit.scaledHeight = static_cast<int>(scale * height) & ~1;
    fit.x0 = ((outWidth - fit.scaledWidth) / 2) & ~1;
    fit.y0 = ((outHeight - fit.scaledHeight) / 2) & ~1;
    return fit;
}

int lumaCodeFromP010(uint16_t sample, SampleRange range)
{
    // Drops the six padding bits of the P010 word to leave the 10-bit value.
    const int v = sample >> 6;
    // Full range uses the factor 877/1024 with rounding, e.g. 1023 gives (897171 + 512) >> 10 =
    // 876, plus 64 = 940.
    if (range == SampleRange::Full)
        return kV210LumaBlack + ((v * 877 + 512) >> 10); // 0..1023 -> 64..940
    return std::clamp(v, kV210MinCode, kV210MaxCode);
}

int chromaCodeFromP010(uint16_t sample, SampleRange range)
{
    const int v = sample >> 6;
    // Scaling is about 512 so neutral chroma stays at 512; negative offsets shift arithmetically,
    // e.g. 0 gives -458752 >> 10 = -448, plus 512 = 64.
    if (range == SampleRange::Full)
        return kV210ChromaBlack + (((v - kV210ChromaBlack) * 897 + 512) >> 10); // 0..1023 -> 64..960
    return std::clamp(v, kV210MinCode, kV210MaxCode);
}

void fillUYVYBlack(uint8_t* dst, size_t bytes)
{
    // Bytes after the last whole word are left untouched.
    const size_t words = bytes / 4;
    for (size_t i = 0; i < words; ++i)
        std::memcpy(dst + i * 4, &kUYVYBlackWord, 4);
}

void fillV210Black(uint8_t* row, size_t bytes)
{
    // Words 0 and 2 of a group hold chroma-luma-chroma and words 1 and 3 hold luma-chroma-luma;
    // since Cb and Cr black are both 512, the two chroma-first words are equal, so alternating two
    // words works when the row starts on a group.
    const size_t words = bytes / 4;
    const uint32_t pair[2] = {kV210BlackWordEven, kV210BlackWordOdd};
    size_t i = 0;
    for (; i + 2 <= words; i += 2)
        std::memcpy(row + i * 4, pair, 8);
    // An odd word count ends on an even-parity word.
    if (i < words)
        std::memcpy(row + i * 4, &pair[0], 4);
}

namespace {

struct Rgb {
    int r, g, b, a;
};

Rgb readPixel(const uint8_t* p, bool unpremultiply)
{
    Rgb c{p[2], p[1], p[0], p[3]};
    // Alpha 0 would divide by zero and alpha 255 leaves colour unchanged, so both pass through;
    // the min clamps colour that exceeds its alpha.
    if (unpremultiply && c.a >= 1 && c.a <= 254) {
        c.r = std::min(c.r * 255 / c.a, 255);
        c.g = std::min(c.g * 255 / c.a, 255);
        c.b = std::min(c.b * 255 / c.a, 255);
    }
    return c;
}

int lumaOf(const Rgb& c)
{
    // Black gives 16; white gives (220 * 255 + 128) >> 8 = 219, plus 16 = 235.
    return ((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16;
}

} // namespace

void convertBGRARowToUYVY(const uint8_t* bgra, int width, bool unpremultiply, uint8_t* uyvyOut, uint8_t* alphaOut)
{
    for (int x = 0; x < width; x += 2) {
        const bool second = x + 1 < width;
        const Rgb p0 = readPixel(bgra + x * 4, unpremultiply);
        // With an odd width the last pair repeats its only pixel and still writes four bytes, so
        // the output needs room for (width + 1) / 2 pairs.
        const Rgb p1 = second ? readPixel(bgra + (x + 1) * 4, unpremultiply) : p0;
        // Both pixels share one chroma sample, taken from their averaged colour.
        const int r = (p0.r + p1.r) >> 1;
        const int g = (p0.g + p1.g) >> 1;
        const int b = (p0.b + p1.b) >> 1;
        uint8_t* out = uyvyOut + x * 2;
        out[0] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
        out[1] = static_cast<uint8_t>(lumaOf(p0));
        out[2] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        out[3] = static_cast<uint8_t>(lumaOf(p1));
        if (alphaOut) {
            const int a0 = p0.a;
            const int a1 = second ? p1.a : 0;
            const auto ac = static_cast<uint8_t>((a0 + a1) >> 1);
            uint8_t* a = alphaOut + x * 2;
            a[0] = ac;
            a[1] = static_cast<uint8_t>(a0);
            a[2] = ac;
            a[3] = static_cast<uint8_t>(a1);
        }
    }
}

namespace {

void packP010RowToV210Portable(const uint16_t* luma, const uint16_t* chroma, uint8_t* dst, int width,
                               SampleRange range)
{
    // Each step builds one 16-byte group of six pixels and always writes it whole, so dst needs
    // v210PackedRowBytes(width) bytes.
    for (int x = 0; x < width; x += 6, dst += 16) {
        uint32_t yv[6];
        uint32_t cb[3];
        uint32_t cr[3];
        for (int k = 0; k < 6; ++k)
            yv[k] = x + k < width ? static_cast<uint32_t>(lumaCodeFromP010(luma[x + k], range)) : kV210LumaBlack;
        for (int j = 0; j < 3; ++j) {
            // Pair j covers pixels 2j and 2j+1 and counts when its first pixel is inside, so an
            // odd width still reads the Cr of the last half pair: the chroma row must hold (width
            // + 1) / 2 pairs.
            const bool inside = x + 2 * j < width;
            cb[j] = inside ? static_cast<uint32_t>(chromaCodeFromP010(chroma[x + 2 * j], range)) : kV210ChromaBlack;
            cr[j] = inside ? static_cast<uint32_t>(chromaCodeFromP010(chroma[x + 2 * j + 1], range)) : kV210ChromaBlack;
        }
        const uint32_t words[4] = {
            cb[0] | yv[0] << 10 | cr[0] << 20,
            yv[1] | cb[1] << 10 | yv[2] << 20,
            cr[1] | yv[3] << 10 | cb[2] << 20,
            yv[4] | cr[2] << 10 | yv[5] << 20,
        };
        std::memcpy(dst, words, 16);
    }
}

// srcCount is unused here; the AVX-512 gathers use it to bound their wide loads.
void gatherSamplesPortable(const uint16_t* src, int, const int32_t* map, uint16_t* dst, int count)
{
    for (int i = 0; i < count; ++i)
        dst[i] = src[map[i]];
}

void gatherPairsPortable(const uint32_t* src, int, const int32_t* map, uint32_t* dst, int count)
{
    // Chroma rows need not be 4-byte aligned.
    for (int i = 0; i < count; ++i)
        std::memcpy(dst + i, src + map[i], 4);
}

void blendOntoUYVYPortable(uint8_t* dst, const uint8_t* overlay, const uint8_t* alpha, int count)
{
    for (int i = 0; i < count; ++i) {
        const int a = alpha[i];
        // Zero alpha leaves the byte as it is; alpha 255 gives (255 * o + 127) / 255 = o exactly.
        if (a != 0)
            dst[i] = static_cast<uint8_t>(((255 - a) * dst[i] + a * overlay[i] + 127) / 255);
    }
}

void blendOntoV210Portable(uint8_t* dstRow, const uint8_t* overlayRow, const uint8_t* alphaRow, int firstGroup,
                           int endGroup)
{
    for (int g = firstGroup; g < endGroup; ++g) {
        // A group spans twelve '2vuy' bytes of overlay and alpha but sixteen bytes of 'v210'.
        const uint8_t* o = overlayRow + g * 12;
        const uint8_t* a = alphaRow + g * 12;
        uint32_t words[4];
        std::memcpy(words, dstRow + g * 16, 16);
        // The twelve fields of a group in order Cb0 Y0 Cr0 Y1 Cb1 ... are the '2vuy' bytes of its pixels.
        for (int n = 0; n < 12; ++n) {
            const int an = a[n];
            if (an == 0)
                continue;
            uint32_t& w = words[n / 3];
            const int shift = (n % 3) * 10;
            const int field = static_cast<int>((w >> shift) & 0x3ff);
            // The 8-bit overlay is scaled by 4 to 10 bits, e.g. alpha 255 and overlay 235 give
            // 940; the field mask on the next line leaves bits 30-31 alone.
            const int blended = (an * 4 * o[n] + (255 - an) * field + 127) / 255;
            w = (w & ~(0x3ffu << shift)) | static_cast<uint32_t>(blended) << shift;
        }
        std::memcpy(dstRow + g * 16, words, 16);
    }
}

// The streaming slot reuses the plain packer, since this set has no streaming stores.
const PixelKernels kPortable{
    "portable",
    packP010RowToV210Portable,
    packP010RowToV210Portable,
    gatherSamplesPortable,
    gatherPairsPortable,
    blendOntoUYVYPortable,
    blendOntoV210Portable,
};

} // namespace

const PixelKernels& portablePixelKernels()
{
    return kPortable;
}

const PixelKernels& pixelKernels()
{
    // Chosen on first call and kept; a function-local static is initialised once even with
    // concurrent callers. AVX-512 is preferred, then AVX2, then portable.
    static const PixelKernels* chosen = [] {
        if (const PixelKernels* avx512 = avx512PixelKernels())
            return avx512;
        const PixelKernels* avx2 = avx2PixelKernels();
        return avx2 ? avx2 : &kPortable;
    }();
    return *chosen;
}
