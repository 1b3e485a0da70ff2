/*
 * Tests DeckLinkPictureConverter's two conversions, P010 to 'v210' and I420 to '2vuy', against
 * frames built the long way in this file, against libyuv's own packing and against the portable
 * pixel kernels. Random source planes with padded strides go in. Output buffers start filled with
 * a marker byte, so a test catches both wrong bytes and bytes left unwritten. Parameterised suites
 * cover letterboxing, pillarboxing, up- and downscaling and offsets that split a 'v210' group.
 * Plain tests cover same-size paths, row padding, legal output codes, the row observer, buffer
 * release and pictures too small to show.
 */
#include "decklink/DeckLinkPictureConverter.h"
#include "decklink/DeckLinkPixelKernels.h"

#include "decklink/DeckLinkFrameProbe.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <string>
#include <tuple>

namespace {

// Marker byte for output buffers: a byte still equal to it after a conversion was never written,
// so it mismatches any reference that writes that byte.
constexpr uint8_t kUntouched = 0xA5;

size_t uyvyRowBytes(int width)
{
    // Two bytes per pixel, so 1920 pixels give 3840 bytes.
    return static_cast<size_t>(width) * 2;
}

size_t v210RowBytes(int width)
{
    // Rounds the width up to whole 48-pixel blocks of 128 bytes: 1920 gives 40 blocks (5120
    // bytes), and 1280 gives 27 blocks (3456 bytes), which is 32 bytes more than its 214 packed
    // six-pixel groups fill.
    return static_cast<size_t>((width + 47) / 48) * 128;
}

// An I420 picture with deliberately odd strides.
struct I420Source {
    int width, height;
    std::vector<uint8_t> y, u, v;
    // The strides exceed the row widths by 3 luma bytes and 5 chroma bytes, so a converter that
    // assumes tightly packed rows reads the wrong samples. The chroma planes hold h / 2 rows.
    int yStride, cStride;

    I420Source(int w, int h, uint32_t seed)
        : width(w), height(h), yStride(w + 3), cStride(w / 2 + 5)
    {
        // Each plane gets its own seed so that Y, U and V differ.
        y = randomBytes(static_cast<size_t>(yStride) * h, seed);
        u = randomBytes(static_cast<size_t>(cStride) * (h / 2), seed + 1);
        v = randomBytes(static_cast<size_t>(cStride) * (h / 2), seed + 2);
    }
    I420Picture picture() const
    {
        // The returned picture points into this object's vectors, so it is valid only while the
        // source lives.
        return {y.data(), yStride, u.data(), cStride, v.data(), cStride, width, height};
    }
};

// A P010 picture whose rows are padded; strides in bytes.
struct P010Source {
    int width, height;
    int lumaStride, chromaStride;
    std::vector<uint16_t> luma, chroma;
    bool fullRange;

    // Luma rows carry 64 bytes of padding and chroma rows 32. The samples are 16-bit, so sample
    // indexes use half the byte stride.
    P010Source(int w, int h, uint32_t seed, bool full = false)
        : width(w), height(h), lumaStride(w * 2 + 64), chromaStride(w * 2 + 32), fullRange(full)
    {
        luma = randomSamples(static_cast<size_t>(lumaStride / 2) * h, seed);
        // A chroma row interleaves Cb and Cr, one pair per two pixels, so it holds w samples, as a
        // luma row does.
        chroma = randomSamples(static_cast<size_t>(chromaStride / 2) * (h / 2), seed + 1);
    }
    // Row r begins r * (stride / 2) samples into its vector.
    const uint16_t* lumaRow(int r) const { return luma.data() + static_cast<size_t>(r) * (lumaStride / 2); }
    const uint16_t* chromaRow(int r) const { return chroma.data() + static_cast<size_t>(r) * (chromaStride / 2); }
    P010Picture picture() const
    {
        return {luma.data(), lumaStride, chroma.data(), chromaStride, width, height, fullRange};
    }
};

// The 'v210' frame written the long way: black everywhere, the picture scaled by nearest neighbour
// into whole scaled planes, each scaled row packed on its own and then copied (offset a multiple of
// six) or merged field by field into the black row.
std::vector<uint8_t> referenceV210Frame(const P010Source& src, int outW, int outH, size_t rowBytes)
{
    const SampleRange range = src.fullRange ? SampleRange::Full : SampleRange::Video;
    std::vector<uint8_t> frame(rowBytes * outH);
    // Every word of every row, including words past the last packed group, starts as the
    // alternating pair of words that fillV210Black writes, so the converter must write whole rows
    // too.
    for (int r = 0; r < outH; ++r) {
        for (size_t i = 0; i < rowBytes / 4; ++i) {
            const uint32_t black = i % 2 ? 0x04080040u : 0x20010200u;
            std::memcpy(&frame[r * rowBytes + i * 4], &black, 4);
        }
    }
    // The loops below rely on x0 and scaledWidth being even, as the fit cases in the kernel tests
    // expect.
    const DeckLinkFit fit = fitPictureToOutput(src.width, src.height, outW, outH);
    const int sw = fit.scaledWidth, sh = fit.scaledHeight;
    std::vector<uint16_t> scaledY(static_cast<size_t>(sw) * sh), scaledC(static_cast<size_t>(sw) * (sh / 2));
    // Nearest neighbour by truncating division: scaling 1280 to 1920 maps output column 3 to
    // source column 3 * 1280 / 1920 = 2.
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            scaledY[y * sw + x] = src.lumaRow((y * src.height) / sh)[(x * src.width) / sw];
    // Chroma is scaled per pair: output pair x takes source pair x * (width / 2) / (sw / 2) and
    // copies its Cb and Cr together, so a pair is never split. Scaled chroma rows keep sw samples,
    // as in P010.
    for (int y = 0; y < sh / 2; ++y) {
        for (int x = 0; x < sw / 2; ++x) {
            const uint16_t* pair = src.chromaRow((y * (src.height / 2)) / (sh / 2)) + 2 * ((x * (src.width / 2)) / (sw / 2));
            scaledC[y * sw + 2 * x] = pair[0];
            scaledC[y * sw + 2 * x + 1] = pair[1];
        }
    }
    // A 'v210' word holds three 10-bit fields at bits 0, 10 and 20, so field n sits in word n / 3
    // at shift (n % 3) * 10. This lambda replaces that one field and keeps the other two.
    auto setField = [](uint8_t* row, int n, int value) {
        uint32_t w;
        std::memcpy(&w, row + (n / 3) * 4, 4);
        w = (w & ~(0x3ffu << ((n % 3) * 10))) | uint32_t(value) << ((n % 3) * 10);
        std::memcpy(row + (n / 3) * 4, &w, 4);
    };
    std::vector<uint8_t> temp(v210PackedRowBytes(sw));
    for (int y = 0; y < sh; ++y) {
        // Packs the scaled row with no offset. Chroma row y >> 1 serves two luma rows.
        portablePixelKernels().packP010RowToV210(&scaledY[y * sw], &scaledC[(y >> 1) * sw], temp.data(), sw, range);
        uint8_t* row = &frame[(fit.y0 + y) * rowBytes];
        // An offset that is a multiple of six lands on a group boundary, and each six-pixel group
        // is 16 bytes, so the packed row copies straight in.
        if (fit.x0 % 6 == 0) {
            std::memcpy(row + (fit.x0 / 6) * 16, temp.data(), temp.size());
            continue;
        }
        // Otherwise each pixel pair is four fields (Cb, Y, Cr, Y) and a group is twelve fields.
        // Pair i moves from field (i / 6) * 12 + (i % 6 / 2) * 4 to the same formula applied to x0
        // + i: with x0 = 2, pair 0 goes to field 4 and pair 4 to field 12. Black fields that share
        // a word with the picture are kept.
        for (int i = 0; i < sw; i += 2) {
            const int to = ((fit.x0 + i) / 6) * 12 + (((fit.x0 + i) % 6) / 2) * 4;
            const int from = (i / 6) * 12 + ((i % 6) / 2) * 4;
            for (int f = 0; f < 4; ++f)
                setField(row, to + f, v210Field(temp.data(), from + f));
        }
    }
    return frame;
}

// The '2vuy' frame written the long way: black everywhere, then the planes scaled with the same
// scaler and packed at the offset.
std::vector<uint8_t> referenceUYVYFrame(const I420Source& src, int outW, int outH, size_t rowBytes)
{
    std::vector<uint8_t> frame(rowBytes * outH);
    // fillUYVYBlack fills whole 4-byte words only, and twice an even width is a multiple of four,
    // so every byte turns black.
    fillUYVYBlack(frame.data(), frame.size());
    const DeckLinkFit fit = fitPictureToOutput(src.width, src.height, outW, outH);
    const int sw = fit.scaledWidth, sh = fit.scaledHeight;
    std::vector<uint8_t> y(sw * sh), u((sw / 2) * (sh / 2)), v((sw / 2) * (sh / 2));
    const I420Picture p = src.picture();
    // Each plane is scaled separately with box filtering; the chroma planes are half size both
    // ways.
    libyuv::ScalePlane(p.y, p.yStride, p.width, p.height, y.data(), sw, sw, sh, libyuv::kFilterBox);
    libyuv::ScalePlane(p.u, p.uStride, p.width / 2, p.height / 2, u.data(), sw / 2, sw / 2, sh / 2, libyuv::kFilterBox);
    libyuv::ScalePlane(p.v, p.vStride, p.width / 2, p.height / 2, v.data(), sw / 2, sw / 2, sh / 2, libyuv::kFilterBox);
    // Packs directly into the frame at row y0 and byte x0 * 2, using the frame's stride, so the
    // margins stay black.
    libyuv::I420ToUYVY(y.data(), sw, u.data(), sw / 2, v.data(), sw / 2, &frame[fit.y0 * rowBytes + fit.x0 * 2],
                       int(rowBytes), sw, sh);
    return frame;
}

// One scaling case: source size, output size and whether the P010 source is full range. The name
// becomes the test-name suffix.
struct SizeCase {
    const char* name;
    int w, h, outW, outH;
    bool fullRange = false;
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string sizeCaseName(const ::testing::TestParamInfo<SizeCase>& info)
{
    return info.param.name;
}

// gtest builds a new fixture for each test, so each test converts with a freshly constructed
// converter.
class DeckLinkPictureConverterTest : public ::testing::TestWithParam<SizeCase> {
protected:
    DeckLinkPictureConverter converter;
};

using DeckLinkPictureConverterV210Test = DeckLinkPictureConverterTest;

// The output starts as kUntouched. The row-by-row comparison stops at the first bad row and names
// it.
TEST_P(DeckLinkPictureConverterV210Test, FrameMatchesReference)
{
    const SizeCase& c = GetParam();
    const P010Source src(c.w, c.h, 100, c.fullRange);
    const size_t rowBytes = v210RowBytes(c.outW);
    std::vector<uint8_t> frame(rowBytes * c.outH, kUntouched);
    converter.convertP010ToV210(src.picture(), frame.data(), int(rowBytes), c.outW, c.outH);
    const auto expected = referenceV210Frame(src, c.outW, c.outH, rowBytes);
    for (int r = 0; r < c.outH; ++r) {
        ASSERT_EQ(0, std::memcmp(&frame[r * rowBytes], &expected[r * rowBytes], rowBytes)) << "row " << r;
    }
}

// Whole-frame comparison: margins, picture and any unwritten byte must all match the libyuv-built
// reference.
TEST_P(DeckLinkPictureConverterTest, UYVYFrameMatchesReference)
{
    const SizeCase& c = GetParam();
    const I420Source src(c.w, c.h, 200);
    const size_t rowBytes = uyvyRowBytes(c.outW);
    std::vector<uint8_t> frame(rowBytes * c.outH, kUntouched);
    converter.convertI420ToUYVY(src.picture(), frame.data(), int(rowBytes), c.outW, c.outH);
    EXPECT_EQ(frame, referenceUYVYFrame(src, c.outW, c.outH, rowBytes));
}

// OffsetTwoMerged and OffsetFourMerged centre at x0 = 2 and 4, which takes the field-merging path.
// PartialLastGroup starts at x0 = 6 but ends at 1274, inside a group. OddPicture becomes
// 1920x1078, and Portrait is pillarboxed to 606 wide.
const auto kScaledSizes = ::testing::Values(
    SizeCase{"Pillarbox1440", 1440, 1080, 1920, 1080},
    SizeCase{"Letterbox800", 1920, 800, 1920, 1080},
    SizeCase{"Up720To1080", 1280, 720, 1920, 1080},
    SizeCase{"Up720To2160", 1280, 720, 3840, 2160},
    SizeCase{"Down2160To720", 3840, 2160, 1280, 720},
    SizeCase{"OffsetTwoMerged", 1916, 1080, 1920, 1080},
    SizeCase{"OffsetFourMerged", 1912, 1080, 1920, 1080},
    SizeCase{"PartialLastGroup", 1268, 720, 1280, 720},
    SizeCase{"OddPicture", 1279, 719, 1920, 1080},
    SizeCase{"Portrait", 1080, 1920, 1920, 1080});

// Both instantiations share the prefix "Scaled"; they run on different fixtures, so the test names
// still differ.
INSTANTIATE_TEST_SUITE_P(Scaled, DeckLinkPictureConverterTest, kScaledSizes, sizeCaseName);
INSTANTIATE_TEST_SUITE_P(Scaled, DeckLinkPictureConverterV210Test, kScaledSizes, sizeCaseName);
// The full-range sources repeat one group-aligned case and one merged case.
INSTANTIATE_TEST_SUITE_P(ScaledFullRange, DeckLinkPictureConverterV210Test, ::testing::Values(
    SizeCase{"Pillarbox1440", 1440, 1080, 1920, 1080, true},
    SizeCase{"OffsetTwoMerged", 1916, 1080, 1920, 1080, true}),
    sizeCaseName);

// The driver may pad rows; a UHD frame is large enough to be written past the caches.
TEST(DeckLinkPictureConverterSameSizeTest, UYVYMatchesLibyuvAndLeavesRowPadding)
{
    // Each output row has 12 bytes of padding except at UHD. Both buffers start as kUntouched, so
    // equality also shows that the padding was never written.
    DeckLinkPictureConverter converter;
    for (auto [w, h, padding] : {std::tuple{1920, 1080, 12}, std::tuple{1280, 720, 12}, std::tuple{720, 486, 12},
                                 std::tuple{3840, 2160, 0}}) {
        SCOPED_TRACE(w);
        const I420Source src(w, h, 300);
        const size_t rowBytes = uyvyRowBytes(w) + padding;
        AlignedFrame frame(rowBytes * h, kUntouched);
        std::vector<uint8_t> expected(rowBytes * h, kUntouched);
        converter.convertI420ToUYVY(src.picture(), frame.data(), int(rowBytes), w, h);
        const I420Picture p = src.picture();
        libyuv::I420ToUYVY(p.y, p.yStride, p.u, p.uStride, p.v, p.vStride, expected.data(), int(rowBytes), w, h);
        EXPECT_TRUE(frame.bytes() == expected);
    }
}

// Pictures of any width and height: every row as libyuv packs it, except that the last pair of an
// odd width repeats its luma; nothing is written past the last pair. Widths around the vector steps,
// heights across the bands the rows are written in.
TEST(DeckLinkPictureConverterSameSizeTest, UYVYRowsOfAnyWidthAndHeight)
{
    // The widths include odd values and values on both sides of 32 and 64. The odd heights use (h
    // + 1) / 2 chroma rows.
    DeckLinkPictureConverter converter;
    for (int w : {1, 2, 4, 5, 30, 32, 33, 34, 62, 64, 66, 719, 720, 1280, 1920, 3840}) {
        for (int h : {1, 2, 3, 16, 17, 33}) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h);
            // The chroma width rounds up: w = 5 gives 3 chroma samples.
            const int cw = (w + 1) / 2;
            const int yStride = w + 3, cStride = cw + 5;
            const auto y = randomBytes(static_cast<size_t>(yStride) * h, 900u + w);
            const auto u = randomBytes(static_cast<size_t>(cStride) * ((h + 1) / 2), 901u + w);
            const auto v = randomBytes(static_cast<size_t>(cStride) * ((h + 1) / 2), 902u + w);
            // Every pair, a final half pair included, takes four bytes, so w = 5 packs 12 bytes.
            // Six kUntouched bytes follow each row and must survive.
            const size_t packed = static_cast<size_t>(cw) * 4;
            const size_t rowBytes = packed + 6;
            AlignedFrame frame(rowBytes * h, kUntouched);
            converter.convertI420ToUYVY({y.data(), yStride, u.data(), cStride, v.data(), cStride, w, h}, frame.data(),
                                        int(rowBytes), w, h);
            std::vector<uint8_t> expected(rowBytes * h, kUntouched);
            // Hand-built reference: chroma row r / 2 and chroma column x / 2, and for an odd width
            // the last Y repeats the lone pixel.
            for (int r = 0; r < h; ++r) {
                const uint8_t* yr = &y[static_cast<size_t>(r) * yStride];
                for (int x = 0; x < w; x += 2) {
                    uint8_t* out = &expected[r * rowBytes + x * 2];
                    out[0] = u[(r / 2) * cStride + x / 2];
                    out[1] = yr[x];
                    out[2] = v[(r / 2) * cStride + x / 2];
                    out[3] = x + 1 < w ? yr[x + 1] : yr[x];
                }
            }
            ASSERT_TRUE(frame.bytes() == expected);
        }
    }
}

// Rows end in padding past the last group (32 bytes at 1280 and 1282, 112 at 1926), written as
// zeros so that nothing stale goes out; a UHD frame is large enough to be written past the caches.
TEST(DeckLinkPictureConverterSameSizeTest, V210PacksEveryRowAndZeroesItsPadding)
{
    // 1282 leaves a partial last group. At 1926 the 321 groups fill 5136 bytes of a 5248-byte row,
    // leaving 112 bytes of padding.
    DeckLinkPictureConverter converter;
    for (auto [w, h, full] : {std::tuple{1280, 720, false}, std::tuple{1280, 720, true}, std::tuple{1282, 8, false},
                              std::tuple{1926, 6, false}, std::tuple{3840, 2160, false}}) {
        SCOPED_TRACE(::testing::Message() << w << " full " << full);
        const P010Source src(w, h, 400, full);
        const size_t rowBytes = v210RowBytes(w);
        // Bytes from packed up to rowBytes are padding, and every one of them must read zero.
        const size_t packed = v210PackedRowBytes(w);
        AlignedFrame frame(rowBytes * h, kUntouched);
        converter.convertP010ToV210(src.picture(), frame.data(), int(rowBytes), w, h);
        std::vector<uint8_t> expectedRow(packed);
        for (int r = 0; r < h; ++r) {
            // The portable kernel is the reference for each row, with chroma row r >> 1.
            portablePixelKernels().packP010RowToV210(src.lumaRow(r), src.chromaRow(r >> 1), expectedRow.data(), w,
                                                     full ? SampleRange::Full : SampleRange::Video);
            ASSERT_EQ(0, std::memcmp(frame.data() + r * rowBytes, expectedRow.data(), packed)) << "row " << r;
            for (size_t i = packed; i < rowBytes; ++i)
                ASSERT_EQ(frame.data()[r * rowBytes + i], 0) << "row " << r << " byte " << i;
        }
    }
}

// A picture of width w centred in a row of outW, with the pixel span it must cover.
struct EdgeCase {
    const char* name;
    int w, outW;
    int firstPictureX;  // first pixel of the picture
    int endPictureX;    // one past its last pixel
};

void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeckLinkPictureConverterEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

// Pixels beside the picture, even those sharing a word with it, stay video black.
TEST_P(DeckLinkPictureConverterEdgeTest, NeighboursOfThePictureStayBlack)
{
    // Eight rows in and out, so only the horizontal placement changes.
    const EdgeCase& c = GetParam();
    P010Source src(c.w, 8, 500);
    // P010 keeps the 10-bit code in the top bits, so shifting by six gives codes 700 and 300.
    // These come out unchanged and differ from black's 64 and 512.
    std::fill(src.luma.begin(), src.luma.end(), uint16_t(700 << 6));
    std::fill(src.chroma.begin(), src.chroma.end(), uint16_t(300 << 6));
    const size_t rowBytes = v210RowBytes(c.outW);
    std::vector<uint8_t> frame(rowBytes * 8, kUntouched);
    DeckLinkPictureConverter converter;
    converter.convertP010ToV210(src.picture(), frame.data(), int(rowBytes), c.outW, 8);
    // Rounds the output width up to whole groups, so the pixels of a partial last group are
    // checked as well: 64 becomes 66.
    const int groupsEnd = ((c.outW + 5) / 6) * 6;
    for (int r = 0; r < 8; ++r) {
        const uint8_t* row = &frame[r * rowBytes];
        for (int x = 0; x < groupsEnd; ++x) {
            // Every pixel outside the span must read black, including pixels in the same word as a
            // picture pixel.
            const bool inside = x >= c.firstPictureX && x < c.endPictureX;
            ASSERT_EQ(v210Luma(row, x), inside ? 700 : 64) << "row " << r << " x " << x;
            ASSERT_EQ(v210Cb(row, x), inside ? 300 : 512) << "row " << r << " x " << x;
            ASSERT_EQ(v210Cr(row, x), inside ? 300 : 512) << "row " << r << " x " << x;
        }
    }
}

// CentredNarrow keeps the 20-pixel picture at its own size and starts it at 22 in a 64-pixel row.
INSTANTIATE_TEST_SUITE_P(Edges, DeckLinkPictureConverterEdgeTest, ::testing::Values(
    EdgeCase{"OffsetTwo", 1916, 1920, 2, 1918},
    EdgeCase{"OffsetFour", 1912, 1920, 4, 1916},
    EdgeCase{"OffsetSixEndsInsideAGroup", 1268, 1280, 6, 1274},
    EdgeCase{"CentredNarrow", 20, 64, 22, 42}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeckLinkPictureConverterRangeTest, ExtremeCodesLeaveAsLegalVideoCodes)
{
    struct Case {
        bool full;
        int inY, inC, outY, outC;
    };
    // In video range the extremes clamp to 4 and 1019. In full range, 0 maps to 64, and 1023 maps
    // to 940 for luma and 960 for chroma.
    for (const Case& c : {Case{false, 0, 0, 4, 4}, Case{false, 1023, 1023, 1019, 1019},
                          Case{true, 0, 0, 64, 64}, Case{true, 1023, 1023, 940, 960}}) {
        for (int w : {1920, 1440}) { // direct and scaled paths
            P010Source src(w, 1080, 600, c.full);
            std::fill(src.luma.begin(), src.luma.end(), uint16_t(c.inY << 6));
            std::fill(src.chroma.begin(), src.chroma.end(), uint16_t(c.inC << 6));
            const size_t rowBytes = v210RowBytes(1920);
            std::vector<uint8_t> frame(rowBytes * 1080);
            DeckLinkPictureConverter converter;
            converter.convertP010ToV210(src.picture(), frame.data(), int(rowBytes), 1920, 1080);
            // Column 960 of row 540 lies inside the picture at both widths. Column 10 is in the
            // 240-pixel left margin of the 1440 case.
            const uint8_t* row = &frame[540 * rowBytes];
            EXPECT_EQ(v210Luma(row, 960), c.outY) << "full " << c.full << " width " << w;
            EXPECT_EQ(v210Cb(row, 960), c.outC) << "full " << c.full << " width " << w;
            if (w == 1440) {
                EXPECT_EQ(v210Luma(row, 10), 64) << "margins are black in either range";
                EXPECT_EQ(v210Cb(row, 10), 512);
            }
        }
    }
}

// Records the bands it is told of and asks for some of them to be kept in the caches.
class BandRecorder final : public DeckLinkPictureConverter::RowObserver {
public:
    // Asks for every band that starts at a multiple of 48, so one run mixes kept and unkept bands.
    bool readsRows(int firstRow, int) const override { return firstRow % 48 == 0; }
    // Records each reported band in call order for checking later.
    void rowsWritten(int firstRow, int endRow) override { bands.emplace_back(firstRow, endRow); }
    std::vector<std::pair<int, int>> bands;
};

// Every row is told once, in order, after it is written; which bands are kept in the caches never
// changes the bytes. Sizes: same size (2160p is written past the caches), and scaled.
TEST(DeckLinkPictureConverterObserverTest, TellsEveryRowOnceAndWritesTheSameBytes)
{
    // The sizes cover same size, an upscale, and 1282x38, whose width splits a group and whose
    // height is not a multiple of 48.
    for (auto [w, h, outW, outH] : {std::tuple{3840, 2160, 3840, 2160}, std::tuple{1920, 1080, 1920, 1080},
                                    std::tuple{1280, 720, 1920, 1080}, std::tuple{1282, 38, 1282, 38}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " -> " << outW << "x" << outH);
        // The bands must start at 0, follow each other with no gap or overlap, each hold at least
        // one row, and end at outH.
        auto checkBands = [&](const std::vector<std::pair<int, int>>& bands) {
            int next = 0;
            for (auto [first, end] : bands) {
                EXPECT_EQ(first, next);
                EXPECT_GT(end, first);
                next = end;
            }
            EXPECT_EQ(next, outH);
        };
        const I420Source i420(w, h, 500);
        const size_t uyvyBytes = uyvyRowBytes(outW) * outH;
        AlignedFrame plain(uyvyBytes, kUntouched), observed(uyvyBytes, kUntouched);
        // The observed run follows a plain run on the same converter, and the two must produce
        // equal bytes.
        DeckLinkPictureConverter converter;
        converter.convertI420ToUYVY(i420.picture(), plain.data(), int(uyvyRowBytes(outW)), outW, outH);
        BandRecorder uyvyBands;
        converter.convertI420ToUYVY(i420.picture(), observed.data(), int(uyvyRowBytes(outW)), outW, outH, &uyvyBands);
        EXPECT_TRUE(plain.bytes() == observed.bytes());
        checkBands(uyvyBands.bands);

        const P010Source p010(w, h, 600);
        const size_t v210Bytes = v210RowBytes(outW) * outH;
        AlignedFrame plain10(v210Bytes, kUntouched), observed10(v210Bytes, kUntouched);
        converter.convertP010ToV210(p010.picture(), plain10.data(), int(v210RowBytes(outW)), outW, outH);
        BandRecorder v210Bands;
        converter.convertP010ToV210(p010.picture(), observed10.data(), int(v210RowBytes(outW)), outW, outH, &v210Bands);
        EXPECT_TRUE(plain10.bytes() == observed10.bytes());
        checkBands(v210Bands.bands);
    }
}

TEST(DeckLinkPictureConverterBuffersTest, ConvertsAgainAfterReleaseAndSizeChanges)
{
    DeckLinkPictureConverter converter;
    const size_t rowBytes = v210RowBytes(1920);
    std::vector<uint8_t> frame(rowBytes * 1080);
    // The source switches from pillarbox to upscale and back, with buffers released after each
    // conversion, and every frame must match the reference.
    for (const auto& [w, h] : {std::pair{1440, 1080}, std::pair{1280, 720}, std::pair{1440, 1080}}) {
        const P010Source src(w, h, 700);
        converter.convertP010ToV210(src.picture(), frame.data(), int(rowBytes), 1920, 1080);
        EXPECT_EQ(frame, referenceV210Frame(src, 1920, 1080, rowBytes)) << w;
        converter.releaseBuffers();
    }
    // For UYVY, converting again after releaseBuffers must produce the same reference frame.
    const I420Source small(640, 360, 800);
    const size_t uyvyBytes = uyvyRowBytes(1920);
    std::vector<uint8_t> uyvy(uyvyBytes * 1080);
    converter.convertI420ToUYVY(small.picture(), uyvy.data(), int(uyvyBytes), 1920, 1080);
    converter.releaseBuffers();
    converter.convertI420ToUYVY(small.picture(), uyvy.data(), int(uyvyBytes), 1920, 1080);
    EXPECT_EQ(uyvy, referenceUYVYFrame(small, 1920, 1080, uyvyBytes));
}

// A picture that scales to less than a pixel pair, or has no chroma sample, leaves a black frame.
TEST(DeckLinkPictureConverterBuffersTest, PicturesTooSmallToShowGiveBlackFrames)
{
    // The planes are allocated for 4x1080; below, only the declared width and height shrink.
    DeckLinkPictureConverter converter;
    const I420Source i420(4, 1080, 900);
    const P010Source p010(4, 1080, 901);
    std::vector<uint8_t> blackUYVY(uyvyRowBytes(1920) * 1080);
    fillUYVYBlack(blackUYVY.data(), blackUYVY.size());
    const size_t v210Bytes = v210RowBytes(1920);
    std::vector<uint8_t> blackV210(v210Bytes * 1080);
    fillV210Black(blackV210.data(), blackV210.size());
    // 1x1080 scales to width 0, like TooThinForAPixelPair. 1x1 and 2x1 have height / 2 equal to
    // zero, so they have no chroma row. The output starts as kUntouched, so every byte must be
    // written black.
    for (auto [w, h] : {std::pair{1, 1080}, std::pair{1, 1}, std::pair{2, 1}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        std::vector<uint8_t> uyvy(blackUYVY.size(), kUntouched);
        I420Picture small = i420.picture();
        small.width = w;
        small.height = h;
        converter.convertI420ToUYVY(small, uyvy.data(), int(uyvyRowBytes(1920)), 1920, 1080);
        EXPECT_EQ(uyvy, blackUYVY);

        std::vector<uint8_t> v210(blackV210.size(), kUntouched);
        P010Picture tiny = p010.picture();
        tiny.width = w;
        tiny.height = h;
        converter.convertP010ToV210(tiny, v210.data(), int(v210Bytes), 1920, 1080);
        EXPECT_EQ(v210, blackV210);
    }
}

} // namespace
