#pragma once

#include <cstddef>
#include <cstdint>

// Pure pixel functions of the output path: fit, 'v210' pack, black fill, overlay conversion and
// blend ('2vuy' frames are packed by libyuv). Every row kernel has a portable version and, on x86-64
// machines with AVX2 or AVX-512, vector versions with identical results; pixelKernels() picks the
// fastest set the processor runs.

// Where a picture lands in an output frame: scaled size and offset, all even.
struct DeckLinkFit {
    int scaledWidth = 0;
    int scaledHeight = 0;
    int x0 = 0;
    int y0 = 0;
};

// Aspect fit of a width x height picture into an outWidth x outHeight frame, centred on even offsets.
DeckLinkFit fitPictureToOutput(int width, int height, int outWidth, int outHeight);

// Video black: '2vuy' bytes 0x80 0x10 0x80 0x10 as one little-endian word; 'v210' words alternate.
inline constexpr uint32_t kUYVYBlackWord = 0x10801080u;
inline constexpr uint32_t kV210BlackWordEven = 0x20010200u; // Cb 512 | Y 64 << 10 | Cr 512 << 20
inline constexpr uint32_t kV210BlackWordOdd = 0x04080040u;  // Y 64 | Cb 512 << 10 | Y 64 << 20
inline constexpr int kV210LumaBlack = 64;
inline constexpr int kV210ChromaBlack = 512;
// SDI reserves the 10-bit codes 0-3 and 1020-1023 for timing references.
inline constexpr int kV210MinCode = 4;
inline constexpr int kV210MaxCode = 1019;

// How 10-bit samples in the upper bits of 16-bit words are brought to output codes: video range is
// kept (clamped to the legal codes), full range is scaled to video range.
enum class SampleRange { Video, Full };

// One 10-bit output code from a 16-bit P010 sample.
int lumaCodeFromP010(uint16_t sample, SampleRange range);
int chromaCodeFromP010(uint16_t sample, SampleRange range);

// Fills bytes / 4 whole words with the '2vuy' black pattern.
void fillUYVYBlack(uint8_t* dst, size_t bytes);
// Fills bytes / 4 whole words of a 'v210' row, word i taking the black word of its parity.
void fillV210Black(uint8_t* row, size_t bytes);
// Frames above this size are larger than the caches.
inline constexpr size_t kStreamingFrameBytes = size_t(8) << 20;

// Whether the 'v210' packer writes a frame of this size with streaming stores (past the caches),
// as for frames larger than the caches written in turn as a driver hands them out (bench/decklink:
// BM_PackStores); smaller frames take plain stores.
inline constexpr bool streamsV210Frame(size_t frameBytes)
{
    return frameBytes > kStreamingFrameBytes;
}

// Number of bytes that packP010RowToV210 writes for a row of this width: whole groups of 6 pixels.
inline size_t v210PackedRowBytes(int width)
{
    return static_cast<size_t>((width + 5) / 6) * 16;
}

// Converts one row of a premultiplied 8-bit drawing (bytes B, G, R, A per pixel) to '2vuy' samples
// with BT.601 studio-range coefficients. With unpremultiply, colour is divided by alpha first.
// alphaOut, when given, receives one alpha per '2vuy' byte: (A0 + A1) / 2 for the chroma bytes of
// a pair, each pixel's own alpha for its luma byte (0 for the missing pixel of an odd width).
void convertBGRARowToUYVY(const uint8_t* bgra, int width, bool unpremultiply, uint8_t* uyvyOut,
                          uint8_t* alphaOut);

// The row kernels of one instruction set.
struct PixelKernels {
    const char* name;
    // P010 row (luma, interleaved Cb Cr) to whole 'v210' groups; pixels past the width are black.
    void (*packP010RowToV210)(const uint16_t* luma, const uint16_t* chroma, uint8_t* dst, int width,
                              SampleRange range);
    // The same, writing past the caches where the row is 64-byte aligned (frames larger than the caches).
    void (*packP010RowToV210Streaming)(const uint16_t* luma, const uint16_t* chroma, uint8_t* dst, int width,
                                       SampleRange range);
    // Nearest-neighbour gathers: dst[i] = src[map[i]] for i below count, map non-decreasing and
    // below srcCount (16-bit samples, and 32-bit for interleaved chroma pairs).
    void (*gatherSamples)(const uint16_t* src, int srcCount, const int32_t* map, uint16_t* dst, int count);
    void (*gatherPairs)(const uint32_t* src, int srcCount, const int32_t* map, uint32_t* dst, int count);
    // Blends count '2vuy' bytes: out = ((255 - a) * out + a * overlay + 127) / 255.
    void (*blendOntoUYVY)(uint8_t* dst, const uint8_t* overlay, const uint8_t* alpha, int count);
    // Blends 'v210' groups [firstGroup, endGroup) of a row with the '2vuy' overlay scaled to 10 bits;
    // overlay and alpha are in '2vuy' byte order from the row's first pixel. Bits 30-31 are kept.
    void (*blendOntoV210)(uint8_t* dstRow, const uint8_t* overlayRow, const uint8_t* alphaRow, int firstGroup,
                          int endGroup);
};

// Bytes the vector blend may read past the last overlay or alpha byte it uses.
inline constexpr int kOverlayReadSlack = 32;

const PixelKernels& portablePixelKernels();
// Null when the processor or the build has no AVX2.
const PixelKernels* avx2PixelKernels();
// The AVX2 set with an AVX-512 (F, BW) 'v210' packer; null without those.
const PixelKernels* avx512PixelKernels();
// The fastest kernels this processor runs; chosen once.
const PixelKernels& pixelKernels();
