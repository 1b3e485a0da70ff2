#include "decklink/DeckLinkPictureConverter.h"

#include "decklink/DeckLinkPixelKernels.h"

#include <libyuv.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

// Rows written before the overlays are blended onto them: few enough to stay in the caches.
constexpr int kRowBand = 16;

template <typename T>
const T* rowAt(const T* base, int strideBytes, int row)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(base) + static_cast<ptrdiff_t>(strideBytes) * row);
}

void freeVector(auto& v)
{
    std::remove_reference_t<decltype(v)>().swap(v);
}

// Packs picture rows [firstRow, endRow) to '2vuy' at dst, rows rowBytes apart; firstRow is even.
// libyuv packs as fast as any packer of ours did (bench/decklink: BM_UYVYBesideLibyuv). The last
// pair of an odd width repeats its luma, where libyuv writes 0.
void packI420Rows(const I420Picture& picture, int firstRow, int endRow, uint8_t* dst, int rowBytes)
{
    const int width = picture.width;
    const uint8_t* y = rowAt(picture.y, picture.yStride, firstRow);
    libyuv::I420ToUYVY(y, picture.yStride, rowAt(picture.u, picture.uStride, firstRow / 2), picture.uStride,
                       rowAt(picture.v, picture.vStride, firstRow / 2), picture.vStride, dst, rowBytes, width,
                       endRow - firstRow);
    if (width % 2 == 0)
        return;
    for (int r = 0; r < endRow - firstRow; ++r)
        dst[static_cast<ptrdiff_t>(rowBytes) * r + (width - 1) * 2 + 3] = rowAt(y, picture.yStride, r)[width - 1];
}

} // namespace

void DeckLinkPictureConverter::convertI420ToUYVY(const I420Picture& picture, uint8_t* frame, int rowBytes, int outWidth,
                                                 int outHeight, RowObserver* observer)
{
    if (!frame || outWidth <= 0 || outHeight <= 0 || rowBytes <= 0)
        return;
    if (picture.width == outWidth && picture.height == outHeight) {
        for (int band = 0; band < outHeight; band += kRowBand) {
            const int end = std::min(band + kRowBand, outHeight);
            packI420Rows(picture, band, end, frame + static_cast<ptrdiff_t>(rowBytes) * band, rowBytes);
            if (observer)
                observer->rowsWritten(band, end);
        }
        return;
    }
    convertScaledI420ToUYVY(picture, frame, rowBytes, outWidth, outHeight);
    if (observer)
        observer->rowsWritten(0, outHeight);
}

void DeckLinkPictureConverter::convertScaledI420ToUYVY(const I420Picture& picture, uint8_t* frame, int rowBytes,
                                                       int outWidth, int outHeight)
{
    const DeckLinkFit fit = fitPictureToOutput(picture.width, picture.height, outWidth, outHeight);
    const int sw = fit.scaledWidth;
    const int sh = fit.scaledHeight;
    // A picture needs a chroma sample to scale; one too small or too thin to show leaves black.
    if (sw <= 0 || sh <= 0 || picture.width < 2 || picture.height < 2 || !picture.y || !picture.u || !picture.v) {
        fillUYVYBlack(frame, static_cast<size_t>(rowBytes) * outHeight);
        return;
    }
    ensureScaleBuffers(sw, sh);
    // Upscales (720p -> 1080p) are bilinear: measured beside libyuv's other filters (bench/decklink,
    // BM_UpscaleFilters), nearest-neighbour and horizontal-only filtering cost the picture's quality and
    // the box filter gives the same bytes at the same cost. Downscales average boxes of pixels.
    const libyuv::FilterMode filter =
        sw >= picture.width && sh >= picture.height ? libyuv::kFilterBilinear : libyuv::kFilterBox;
    libyuv::ScalePlane(picture.y, picture.yStride, picture.width, picture.height, scaleY_.data(), sw, sw, sh, filter);
    const int cw = sw / 2;
    const int ch = sh / 2;
    libyuv::ScalePlane(picture.u, picture.uStride, picture.width / 2, picture.height / 2, scaleU_.data(), cw, cw, ch,
                       filter);
    libyuv::ScalePlane(picture.v, picture.vStride, picture.width / 2, picture.height / 2, scaleV_.data(), cw, cw, ch,
                       filter);

    // Black only where the picture is not: bands above and below, margins beside it.
    const size_t leftBytes = static_cast<size_t>(fit.x0) * 2;
    const size_t pictureEnd = static_cast<size_t>(fit.x0 + sw) * 2;
    for (int r = 0; r < outHeight; ++r) {
        uint8_t* row = frame + static_cast<ptrdiff_t>(rowBytes) * r;
        const int sr = r - fit.y0;
        if (sr < 0 || sr >= sh) {
            fillUYVYBlack(row, rowBytes);
            continue;
        }
        fillUYVYBlack(row, leftBytes);
        if (pictureEnd < static_cast<size_t>(rowBytes))
            fillUYVYBlack(row + pictureEnd, rowBytes - pictureEnd);
    }
    const I420Picture scaled{scaleY_.data(), sw, scaleU_.data(), cw, scaleV_.data(), cw, sw, sh};
    packI420Rows(scaled, 0, sh, frame + static_cast<ptrdiff_t>(rowBytes) * fit.y0 + leftBytes, rowBytes);
}

void DeckLinkPictureConverter::convertP010ToV210(const P010Picture& picture, uint8_t* frame, int rowBytes, int outWidth,
                                                 int outHeight, RowObserver* observer)
{
    if (!frame || outWidth <= 0 || outHeight <= 0 || rowBytes <= 0)
        return;
    const PixelKernels& kernels = pixelKernels();
    const SampleRange range = picture.fullRange ? SampleRange::Full : SampleRange::Video;
    if (picture.width == outWidth && picture.height == outHeight) {
        const bool stream = streamsV210Frame(static_cast<size_t>(rowBytes) * outHeight);
        // Bytes between the last group and the next row are zeroed, so no stale memory goes out.
        const size_t packed = v210PackedRowBytes(outWidth);
        const size_t tail = packed < static_cast<size_t>(rowBytes) ? rowBytes - packed : 0;
        for (int band = 0; band < outHeight; band += kRowBand) {
            const int end = std::min(band + kRowBand, outHeight);
            const auto pack = stream && !(observer && observer->readsRows(band, end)) ? kernels.packP010RowToV210Streaming
                                                                                      : kernels.packP010RowToV210;
            for (int r = band; r < end; ++r) {
                uint8_t* row = frame + static_cast<ptrdiff_t>(rowBytes) * r;
                pack(rowAt(picture.luma, picture.lumaStride, r), rowAt(picture.chroma, picture.chromaStride, r >> 1),
                     row, outWidth, range);
                if (tail)
                    std::memset(row + packed, 0, tail);
            }
            if (observer)
                observer->rowsWritten(band, end);
        }
        return;
    }
    convertScaledP010ToV210(picture, frame, rowBytes, outWidth, outHeight);
    if (observer)
        observer->rowsWritten(0, outHeight);
}

void DeckLinkPictureConverter::convertScaledP010ToV210(const P010Picture& picture, uint8_t* frame, int rowBytes,
                                                       int outWidth, int outHeight)
{
    const PixelKernels& kernels = pixelKernels();
    const SampleRange range = picture.fullRange ? SampleRange::Full : SampleRange::Video;
    const DeckLinkFit fit = fitPictureToOutput(picture.width, picture.height, outWidth, outHeight);
    if (fit.scaledWidth <= 0 || fit.scaledHeight <= 0 || picture.width < 2 || picture.height < 2 || !picture.luma
        || !picture.chroma) {
        for (int r = 0; r < outHeight; ++r)
            fillV210Black(frame + static_cast<ptrdiff_t>(rowBytes) * r, rowBytes);
        return;
    }
    ensure10BitScaleState(picture.width, picture.height, outWidth, fit, range);

    // Each picture row is composed at full output width (black around the picture) and packed
    // whole, so partial groups at either edge keep black neighbours. Rows whose source rows repeat
    // (upscaling) are copied from the row above.
    const size_t packed = v210PackedRowBytes(outWidth);
    const int sh = fit.scaledHeight;
    const int halfH = picture.height / 2;
    const int scaledHalfH = sh / 2;
    int lastLumaRow = -1;
    int lastChromaRow = -1;
    for (int r = 0; r < outHeight; ++r) {
        uint8_t* row = frame + static_cast<ptrdiff_t>(rowBytes) * r;
        const int sr = r - fit.y0;
        if (sr < 0 || sr >= sh) {
            fillV210Black(row, rowBytes);
            lastLumaRow = -1;
            continue;
        }
        const int lumaRow = static_cast<int>(static_cast<int64_t>(sr) * picture.height / sh);
        const int chromaRow = scaledHalfH > 0 ? static_cast<int>(static_cast<int64_t>(sr >> 1) * halfH / scaledHalfH) : 0;
        if (lumaRow == lastLumaRow && chromaRow == lastChromaRow) {
            std::memcpy(row, row - rowBytes, rowBytes);
            continue;
        }
        lastLumaRow = lumaRow;
        lastChromaRow = chromaRow;
        kernels.gatherSamples(rowAt(picture.luma, picture.lumaStride, lumaRow), picture.width, scale10LumaMap_.data(),
                              scale10Y_.data() + fit.x0, int(scale10LumaMap_.size()));
        kernels.gatherPairs(reinterpret_cast<const uint32_t*>(rowAt(picture.chroma, picture.chromaStride, chromaRow)),
                            picture.width / 2, scale10ChromaMap_.data(),
                            reinterpret_cast<uint32_t*>(scale10UV_.data() + fit.x0), int(scale10ChromaMap_.size()));
        kernels.packP010RowToV210(scale10Y_.data(), scale10UV_.data(), row, outWidth, range);
        if (packed < static_cast<size_t>(rowBytes))
            fillV210Black(row + packed, rowBytes - packed);
    }
}

void DeckLinkPictureConverter::releaseBuffers()
{
    freeVector(scaleY_);
    freeVector(scaleU_);
    freeVector(scaleV_);
    scaleW_ = scaleH_ = 0;
    freeVector(scale10Y_);
    freeVector(scale10UV_);
    freeVector(scale10LumaMap_);
    freeVector(scale10ChromaMap_);
    scale10W_ = scale10H_ = 0;
    scale10Key_ = {};
}

void DeckLinkPictureConverter::ensureScaleBuffers(int width, int height)
{
    if (width == scaleW_ && height == scaleH_ && !scaleY_.empty())
        return;
    scaleY_.resize(static_cast<size_t>(width) * height);
    scaleU_.resize(static_cast<size_t>(width / 2) * (height / 2));
    scaleV_.resize(static_cast<size_t>(width / 2) * (height / 2));
    scaleW_ = width;
    scaleH_ = height;
}

void DeckLinkPictureConverter::ensure10BitScaleState(int width, int height, int outWidth, const DeckLinkFit& fit,
                                                     SampleRange range)
{
    const Scale10Key key{width, height, outWidth, fit.scaledWidth, fit.x0, range == SampleRange::Full};
    if (key == scale10Key_ && fit.scaledWidth == scale10W_ && fit.scaledHeight == scale10H_)
        return;
    scale10Key_ = key;
    scale10W_ = fit.scaledWidth;
    scale10H_ = fit.scaledHeight;
    const int sw = fit.scaledWidth;
    // Composed rows span the whole output width; outside the picture they hold samples whose
    // output code is black in this range.
    const uint16_t lumaBlack = range == SampleRange::Full ? 0 : static_cast<uint16_t>(kV210LumaBlack << 6);
    const uint16_t chromaBlack = static_cast<uint16_t>(kV210ChromaBlack << 6);
    const size_t rowSamples = static_cast<size_t>(outWidth) + 1; // an odd width reads one chroma past
    scale10Y_.assign(rowSamples, lumaBlack);
    scale10UV_.assign(rowSamples, chromaBlack);
    scale10LumaMap_.resize(sw);
    for (int x = 0; x < sw; ++x)
        scale10LumaMap_[x] = static_cast<int32_t>(static_cast<int64_t>(x) * width / sw);
    const int halfW = width / 2;
    const int scaledHalfW = sw / 2;
    scale10ChromaMap_.resize(scaledHalfW);
    for (int x = 0; x < scaledHalfW; ++x)
        scale10ChromaMap_[x] = static_cast<int32_t>(static_cast<int64_t>(x) * halfW / scaledHalfW);
}
