#include "decklink/DeckLinkOverlayCache.h"

#include "decklink/DeckLinkPixelKernels.h"

#include <QImage>

#include <algorithm>
#include <cstring>

void DeckLinkOverlayCache::build(const QImage& drawing)
{
    valid_ = false;
    if (drawing.isNull() || drawing.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    width_ = drawing.width();
    height_ = drawing.height();
    stride_ = (width_ + 11) / 12 * 24;
    const size_t bytes = static_cast<size_t>(stride_) * height_ + kOverlayReadSlack;
    uyvy_.resize(bytes);
    alpha_.assign(bytes, 0);
    spans_.assign(height_, Span{});
    // Transparent pixels convert to video black with alpha 0; only the drawn span of a row is converted.
    fillUYVYBlack(uyvy_.data(), bytes);
    for (int y = 0; y < height_; ++y) {
        const auto* pixels = reinterpret_cast<const uint32_t*>(drawing.constScanLine(y));
        int first = 0;
        while (first < width_ && pixels[first] == 0)
            ++first;
        if (first == width_)
            continue;
        int last = width_ - 1;
        while (pixels[last] == 0)
            --last;
        Span span{first & ~1, (last + 2) & ~1};
        const int count = std::min(span.end, width_) - span.first;
        convertBGRARowToUYVY(drawing.constScanLine(y) + span.first * 4, count, true,
                             uyvy_.data() + static_cast<size_t>(y) * stride_ + span.first * 2,
                             alpha_.data() + static_cast<size_t>(y) * stride_ + span.first * 2);
        spans_[y] = span;
    }
    valid_ = true;
}

void DeckLinkOverlayCache::invalidate()
{
    valid_ = false;
}

void DeckLinkOverlayCache::release()
{
    valid_ = false;
    std::vector<uint8_t>().swap(uyvy_);
    std::vector<uint8_t>().swap(alpha_);
    std::vector<Span>().swap(spans_);
    width_ = height_ = stride_ = 0;
}

void DeckLinkOverlayCache::blendOntoUYVY(uint8_t* frame, int rowBytes) const
{
    if (!valid_)
        return;
    const PixelKernels& kernels = pixelKernels();
    for (int y = 0; y < height_; ++y) {
        const Span span = spans_[y];
        if (span.end <= span.first)
            continue;
        const size_t at = static_cast<size_t>(span.first) * 2;
        kernels.blendOntoUYVY(frame + static_cast<ptrdiff_t>(rowBytes) * y + at, uyvyRow(y) + at, alphaRow(y) + at,
                              (span.end - span.first) * 2);
    }
}

void DeckLinkOverlayCache::blendOntoV210(uint8_t* frame, int rowBytes) const
{
    if (!valid_)
        return;
    const PixelKernels& kernels = pixelKernels();
    for (int y = 0; y < height_; ++y) {
        const Span span = spans_[y];
        if (span.end <= span.first)
            continue;
        kernels.blendOntoV210(frame + static_cast<ptrdiff_t>(rowBytes) * y, uyvyRow(y), alphaRow(y), span.first / 6,
                              (span.end + 5) / 6);
    }
}
