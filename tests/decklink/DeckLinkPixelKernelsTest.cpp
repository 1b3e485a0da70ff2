/*
 * Tests each available PixelKernels set and the free pixel functions. The pixel kernels covered
 * are 'v210' row packing against a word layout built here, gathers along nearest-neighbour maps,
 * and UYVY and 'v210' blending against their formulas. The free functions covered are picture
 * fitting, 10-bit code conversion, black fills and BGRA-to-UYVY overlay conversion. The kernel
 * tests run once for each set that kernelSets returns, so every set meets the same expectations as
 * the portable one. Output buffers carry a sentinel slot or fill pattern past their end, so a
 * write past the end shows.
 */
#include "decklink/DeckLinkPixelKernels.h"

#include "decklink/DeckLinkFrameProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

// Shows a kernel set by its name whenever gtest prints the parameter.
void PrintTo(const PixelKernels* kernels, std::ostream* os)
{
    *os << kernels->name;
}

namespace {

// The portable set is always tested. The AVX2 and AVX-512 sets join only when their getters return
// non-null.
std::vector<const PixelKernels*> kernelSets()
{
    std::vector<const PixelKernels*> sets{&portablePixelKernels()};
    if (const PixelKernels* avx2 = avx2PixelKernels())
        sets.push_back(avx2);
    if (const PixelKernels* avx512 = avx512PixelKernels())
        sets.push_back(avx512);
    return sets;
}

std::string kernelName(const ::testing::TestParamInfo<const PixelKernels*>& info)
{
    // The set's name becomes the test-name suffix.
    return info.param->name;
}

// The 'v210' words of one row, built from the word layout with black beyond the width.
std::vector<uint32_t> referenceV210Row(const uint16_t* luma, const uint16_t* chroma, int width, SampleRange range)
{
    // One group of four words per six pixels, so width 8 gives two groups, and pixels 8 to 11 of
    // the second group get the black codes 64 and 512.
    std::vector<uint32_t> words;
    for (int x = 0; x < width; x += 6) {
        auto y = [&](int k) { return x + k < width ? uint32_t(lumaCodeFromP010(luma[x + k], range)) : 64u; };
        // Chroma interleaves Cb and Cr per pixel pair, so pair j of the group at x has Cb at x +
        // 2j and Cr right after it.
        auto cb = [&](int j) { return x + 2 * j < width ? uint32_t(chromaCodeFromP010(chroma[x + 2 * j], range)) : 512u; };
        auto cr = [&](int j) {
            return x + 2 * j < width ? uint32_t(chromaCodeFromP010(chroma[x + 2 * j + 1], range)) : 512u;
        };
        // Across the four words the field order is Cb0 Y0 Cr0, Y1 Cb1 Y2, Cr1 Y3 Cb2, Y4 Cr2 Y5.
        words.push_back(cb(0) | y(0) << 10 | cr(0) << 20);
        words.push_back(y(1) | cb(1) << 10 | y(2) << 20);
        words.push_back(cr(1) | y(3) << 10 | cb(2) << 20);
        words.push_back(y(4) | cr(2) << 10 | y(5) << 20);
    }
    return words;
}

class DeckLinkPixelKernelsTest : public ::testing::TestWithParam<const PixelKernels*> {
protected:
    // The kernel set under test.
    const PixelKernels& k() const { return *GetParam(); }
};

TEST_P(DeckLinkPixelKernelsTest, V210RowMatchesWordLayout)
{
    for (SampleRange range : {SampleRange::Video, SampleRange::Full}) {
        // Widths that are not multiples of six (2, 8, 14, 26, 38, 1268, 1918) end in a partial
        // group.
        for (int width : {2, 6, 8, 12, 14, 16, 24, 26, 38, 720, 1268, 1280, 1918, 1920, 3840}) {
            SCOPED_TRACE(::testing::Message() << "width " << width << " full " << (range == SampleRange::Full));
            const auto luma = randomSamples(width, 7u + width);
            const auto chroma = randomSamples(width, 9u + width);
            const auto expected = referenceV210Row(luma.data(), chroma.data(), width, range);
            EXPECT_EQ(v210PackedRowBytes(width), expected.size() * 4);
            // The normal and streaming packs must both produce the reference words.
            for (auto pack : {k().packP010RowToV210, k().packP010RowToV210Streaming}) {
                // One spare word filled with 0xEE follows the packed row and must come back
                // unchanged.
                AlignedFrame out((expected.size() + 1) * 4, 0xEE);
                pack(luma.data(), chroma.data(), out.data(), width, range);
                std::vector<uint32_t> words(expected.size() + 1);
                std::memcpy(words.data(), out.data(), out.size());
                EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.end() - 1), expected);
                EXPECT_EQ(words.back(), 0xEEEEEEEEu) << "wrote past the last group";
            }
        }
    }
}

// Nearest-neighbour maps of upscales, downscales and uneven steps, as the converter builds them.
TEST_P(DeckLinkPixelKernelsTest, GathersFollowTheMap)
{
    struct Ratio {
        int from, to;
    };
    for (Ratio r : {Ratio{1280, 3840}, Ratio{1280, 1920}, Ratio{720, 1350}, Ratio{1920, 1920}, Ratio{3840, 1920},
                    Ratio{3840, 1280}, Ratio{100, 70}, Ratio{33, 1000}}) {
        SCOPED_TRACE(::testing::Message() << r.from << " -> " << r.to);
        std::vector<int32_t> map(r.to);
        // Truncating map computed in 64 bits: 1280 to 1920 maps x = 3 to 2, and 3840 to 1280 maps
        // x = 1 to 3.
        for (int x = 0; x < r.to; ++x)
            map[x] = int32_t(int64_t(x) * r.from / r.to);
        const auto samples = randomSamples(r.from, 21u + r.to);
        // An extra 0xBEEF slot catches a write past r.to outputs.
        std::vector<uint16_t> gathered(r.to + 1, 0xBEEF);
        k().gatherSamples(samples.data(), r.from, map.data(), gathered.data(), r.to);
        for (int x = 0; x < r.to; ++x)
            ASSERT_EQ(gathered[x], samples[map[x]]) << x;
        EXPECT_EQ(gathered[r.to], 0xBEEF);

        std::vector<uint32_t> pairs(r.from);
        for (size_t i = 0; i < pairs.size(); ++i)
            pairs[i] = uint32_t(samples[i]) * 65599u;
        // A chroma row is 16-bit aligned only: the pairs also start two bytes into a word.
        std::vector<uint8_t> unaligned(pairs.size() * 4 + 2);
        std::memcpy(unaligned.data() + 2, pairs.data(), pairs.size() * 4);
        const uint8_t* aligned = reinterpret_cast<const uint8_t*>(pairs.data());
        // The same check runs from an aligned source and from one offset by two bytes.
        for (const uint8_t* source : {aligned, const_cast<const uint8_t*>(unaligned.data()) + 2}) {
            std::vector<uint32_t> gatheredPairs(r.to + 1, 0xDEADBEEF);
            k().gatherPairs(reinterpret_cast<const uint32_t*>(source), r.from, map.data(), gatheredPairs.data(), r.to);
            for (int x = 0; x < r.to; ++x)
                ASSERT_EQ(gatheredPairs[x], pairs[map[x]]) << x;
            EXPECT_EQ(gatheredPairs[r.to], 0xDEADBEEFu);
        }
    }
}

TEST_P(DeckLinkPixelKernelsTest, UYVYBlendFollowsFormula)
{
    // Five 32-byte blocks plus a 12-byte tail, 172 bytes in all.
    const int count = 32 * 5 + 12;
    auto frame = randomBytes(count, 11);
    // Overlay and alpha carry kOverlayReadSlack extra bytes past count, room for the kernel's
    // reads.
    const auto overlay = randomBytes(count + kOverlayReadSlack, 12);
    auto alpha = randomBytes(count + kOverlayReadSlack, 13);
    std::fill(alpha.begin(), alpha.begin() + 32, 0);       // skipped block
    std::fill(alpha.begin() + 32, alpha.begin() + 48, 255); // opaque run
    std::vector<uint8_t> expected(frame);
    // Rounded blend: alpha 128, frame 0 and overlay 255 give (128 * 255 + 127) / 255 = 128.
    for (int i = 0; i < count; ++i)
        expected[i] = uint8_t(((255 - alpha[i]) * frame[i] + alpha[i] * overlay[i] + 127) / 255);
    k().blendOntoUYVY(frame.data(), overlay.data(), alpha.data(), count);
    EXPECT_EQ(frame, expected);
}

TEST_P(DeckLinkPixelKernelsTest, V210BlendFollowsFormulaInsideTheGroupRange)
{
    // Thirteen 16-byte groups; each group uses 12 overlay bytes and 12 alpha bytes, one per field.
    const int groups = 13;
    std::mt19937 rng(5);
    std::vector<uint32_t> words(groups * 4);
    for (auto& w : words)
        w = rng(); // random fields and top bits
    const auto overlay = randomBytes(groups * 12 + kOverlayReadSlack, 14);
    auto alpha = randomBytes(groups * 12 + kOverlayReadSlack, 15);
    std::fill(alpha.begin() + 24, alpha.begin() + 48, 0); // groups 2 and 3 untouched
    // Only groups 1 to 11 are blended, so groups 0 and 12 must keep their random words.
    const int first = 1;
    const int end = 12;
    std::vector<uint32_t> expected(words);
    for (int g = first; g < end; ++g) {
        for (int n = 0; n < 12; ++n) {
            const int a = alpha[g * 12 + n];
            uint32_t& w = expected[g * 4 + n / 3];
            const int shift = (n % 3) * 10;
            const int field = int((w >> shift) & 0x3ff);
            // The 8-bit overlay is multiplied by four onto the 10-bit scale: alpha 255 with
            // overlay 200 gives (255 * 800 + 127) / 255 = 800.
            const int blended = (a * 4 * overlay[g * 12 + n] + (255 - a) * field + 127) / 255;
            // Only the field's bits change, so the top two bits of each word must survive.
            w = (w & ~(0x3ffu << shift)) | uint32_t(blended) << shift;
        }
    }
    k().blendOntoV210(reinterpret_cast<uint8_t*>(words.data()), overlay.data(), alpha.data(), first, end);
    EXPECT_EQ(words, expected);
}

INSTANTIATE_TEST_SUITE_P(Kernels, DeckLinkPixelKernelsTest, ::testing::ValuesIn(kernelSets()), kernelName);

struct FitCase {
    const char* name;
    int w, h, outW, outH;
    DeckLinkFit expected;
};

void PrintTo(const FitCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeckLinkPixelKernelsFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(DeckLinkPixelKernelsFitTest, FitsAndCentresOnEvenOffsets)
{
    const FitCase& c = GetParam();
    // Compares each of the four fields separately, so a failure names the field that is wrong.
    const DeckLinkFit fit = fitPictureToOutput(c.w, c.h, c.outW, c.outH);
    EXPECT_EQ(fit.scaledWidth, c.expected.scaledWidth);
    EXPECT_EQ(fit.scaledHeight, c.expected.scaledHeight);
    EXPECT_EQ(fit.x0, c.expected.x0);
    EXPECT_EQ(fit.y0, c.expected.y0);
}

// The offsets stay even: Portrait scales to 606 wide and starts at 656, and a 1-pixel-wide picture
// gets width 0 but is still placed at 960. An empty picture gives all zeros.
INSTANTIATE_TEST_SUITE_P(Geometry, DeckLinkPixelKernelsFitTest, ::testing::Values(
    FitCase{"SameSize", 1920, 1080, 1920, 1080, {1920, 1080, 0, 0}},
    FitCase{"Pillarbox", 1440, 1080, 1920, 1080, {1440, 1080, 240, 0}},
    FitCase{"Letterbox", 1920, 800, 1920, 1080, {1920, 800, 0, 140}},
    FitCase{"TripleUp", 1280, 720, 3840, 2160, {3840, 2160, 0, 0}},
    FitCase{"HalfDown", 3840, 2160, 1920, 1080, {1920, 1080, 0, 0}},
    FitCase{"OffsetTwo", 1916, 1080, 1920, 1080, {1916, 1080, 2, 0}},
    FitCase{"OffsetFour", 1912, 1080, 1920, 1080, {1912, 1080, 4, 0}},
    FitCase{"OddPicture", 1279, 719, 1920, 1080, {1920, 1078, 0, 0}},
    FitCase{"Portrait", 1080, 1920, 1920, 1080, {606, 1080, 656, 0}},
    FitCase{"TooThinForAPixelPair", 1, 1000, 1920, 1080, {0, 1080, 960, 0}},
    FitCase{"EmptyPicture", 0, 1080, 1920, 1080, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CodeCase {
    const char* name;
    bool chroma;
    SampleRange range;
    int code; // 10-bit input
    int expected;
};

void PrintTo(const CodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeckLinkPixelKernelsCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(DeckLinkPixelKernelsCodeTest, KeepsOutputCodesLegal)
{
    const CodeCase& c = GetParam();
    for (int low : {0, 63}) { // the six low bits of a P010 sample never count
        // The code goes in the top ten bits and noise in the low six.
        const auto sample = uint16_t(c.code << 6 | low);
        EXPECT_EQ(c.chroma ? chromaCodeFromP010(sample, c.range) : lumaCodeFromP010(sample, c.range), c.expected);
    }
}

// Video range clamps luma and chroma alike to 4..1019. Full range scales luma onto 64..940, and
// chroma onto 64..960 around 512.
INSTANTIATE_TEST_SUITE_P(Codes, DeckLinkPixelKernelsCodeTest, ::testing::Values(
    CodeCase{"VideoLumaZeroClamped", false, SampleRange::Video, 0, 4},
    CodeCase{"VideoLumaThreeClamped", false, SampleRange::Video, 3, 4},
    CodeCase{"VideoLumaFourKept", false, SampleRange::Video, 4, 4},
    CodeCase{"VideoLumaBlackKept", false, SampleRange::Video, 64, 64},
    CodeCase{"VideoLumaWhiteKept", false, SampleRange::Video, 940, 940},
    CodeCase{"VideoLumaTopKept", false, SampleRange::Video, 1019, 1019},
    CodeCase{"VideoLumaMaxClamped", false, SampleRange::Video, 1023, 1019},
    CodeCase{"VideoChromaZeroClamped", true, SampleRange::Video, 0, 4},
    CodeCase{"VideoChromaMaxClamped", true, SampleRange::Video, 1020, 1019},
    CodeCase{"FullLumaZeroToBlack", false, SampleRange::Full, 0, 64},
    CodeCase{"FullLumaMaxToWhite", false, SampleRange::Full, 1023, 940},
    CodeCase{"FullChromaCentreKept", true, SampleRange::Full, 512, 512},
    CodeCase{"FullChromaZeroToFloor", true, SampleRange::Full, 0, 64},
    CodeCase{"FullChromaMaxToCeiling", true, SampleRange::Full, 1023, 960}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeckLinkPixelKernelsRangeTest, FullRangeScalesWithinOneCodeOfExact)
{
    int previousLuma = 0;
    int previousChroma = 0;
    // Every 10-bit code is checked against the exact scale and against its predecessor: the
    // results may never decrease, and luma code 1023 should come out near 64 + 876 = 940.
    for (int v = 0; v < 1024; ++v) {
        const int luma = lumaCodeFromP010(uint16_t(v << 6), SampleRange::Full);
        const int chroma = chromaCodeFromP010(uint16_t(v << 6), SampleRange::Full);
        EXPECT_NEAR(luma, 64 + v * 876.0 / 1023.0, 1.0) << v;
        EXPECT_NEAR(chroma, 512 + (v - 512) * 896.0 / 1023.0, 1.0) << v;
        EXPECT_GE(luma, previousLuma);
        EXPECT_GE(chroma, previousChroma);
        previousLuma = luma;
        previousChroma = chroma;
    }
}

TEST(DeckLinkPixelKernelsBlackTest, FillsWholeWordsOnly)
{
    // Ten bytes hold two whole 4-byte words, so the last two bytes must stay 0xEE.
    std::vector<uint8_t> uyvy(10, 0xEE);
    fillUYVYBlack(uyvy.data(), uyvy.size());
    EXPECT_EQ(uyvy, (std::vector<uint8_t>{0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0xEE, 0xEE}));

    std::vector<uint32_t> words(6, 0xDEADBEEF);
    // 23 bytes hold five whole words, so the partial sixth word must stay unchanged.
    fillV210Black(reinterpret_cast<uint8_t*>(words.data()), 5 * 4 + 3);
    EXPECT_EQ(words, (std::vector<uint32_t>{0x20010200, 0x04080040, 0x20010200, 0x04080040, 0x20010200, 0xDEADBEEF}));
}

struct ConversionCase {
    const char* name;
    std::vector<uint32_t> argb; // 0xAARRGGBB, premultiplied
    bool unpremultiply;
    std::vector<uint8_t> uyvy;
    // One alpha byte per UYVY byte.
    std::vector<uint8_t> alpha;
};

void PrintTo(const ConversionCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeckLinkPixelKernelsConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(DeckLinkPixelKernelsConversionTest, ConvertsDrawingToUYVYAndAlpha)
{
    const ConversionCase& c = GetParam();
    std::vector<uint8_t> bgra(c.argb.size() * 4);
    for (size_t i = 0; i < c.argb.size(); ++i)
        std::memcpy(&bgra[i * 4], &c.argb[i], 4); // little-endian: B, G, R, A
    const int width = int(c.argb.size());
    // (width + 1) / 2 pairs of four bytes, prefilled with 0xEE, so every byte must be written.
    std::vector<uint8_t> uyvy((width + 1) / 2 * 4, 0xEE);
    std::vector<uint8_t> alpha(uyvy.size(), 0xEE);
    convertBGRARowToUYVY(bgra.data(), width, c.unpremultiply, uyvy.data(), alpha.data());
    EXPECT_EQ(uyvy, c.uyvy);
    EXPECT_EQ(alpha, c.alpha);
}

// Y follows ((220 * v + 128) >> 8) + 16, so HalfAlphaGreyAsIs gives ((220 * 64 + 128) >> 8) + 16 =
// 71. U and V take the average of the pair's two alphas: 255 and 0 give 127. An odd last pixel is
// paired with a transparent one, which gives Y 16 and alpha 0.
INSTANTIATE_TEST_SUITE_P(Overlay, DeckLinkPixelKernelsConversionTest, ::testing::Values(
    ConversionCase{"OpaqueWhite", {0xFFFFFFFF, 0xFFFFFFFF}, true, {128, 235, 128, 235}, {255, 255, 255, 255}},
    ConversionCase{"Transparent", {0, 0}, true, {128, 16, 128, 16}, {0, 0, 0, 0}},
    // 64 * 255 / 128 = 127 after un-premultiplying: Y = ((220 * 127 + 128) >> 8) + 16.
    ConversionCase{"HalfAlphaGreyUnpremultiplied", {0x80404040, 0x80404040}, true, {128, 125, 128, 125},
                   {128, 128, 128, 128}},
    ConversionCase{"HalfAlphaGreyAsIs", {0x80404040, 0x80404040}, false, {128, 71, 128, 71}, {128, 128, 128, 128}},
    ConversionCase{"OpaqueRed", {0xFFFF0000, 0xFFFF0000}, true, {90, 82, 240, 82}, {255, 255, 255, 255}},
    ConversionCase{"SlateBackground", {0xFF00000F, 0xFF00000F}, false, {135, 17, 127, 17}, {255, 255, 255, 255}},
    ConversionCase{"PairAlphasAveraged", {0xFFFFFFFF, 0}, true, {128, 235, 128, 16}, {127, 255, 127, 0}},
    ConversionCase{"OddWidthLastPixelAlone", {0, 0, 0xFFFFFFFF}, true, {128, 16, 128, 16, 128, 235, 128, 235},
                   {0, 0, 0, 0, 127, 255, 127, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
