#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class QImage;

// One overlay converted for blending: '2vuy' samples of a drawing of the output size plus one alpha
// per '2vuy' byte, and for each row the span of pixels that are not fully transparent. Built once per
// change of the drawing, blended onto every frame.
class DeckLinkOverlayCache {
public:
    // Converts a premultiplied 32-bit drawing (QImage::Format_ARGB32_Premultiplied), un-premultiplying
    // its colours. A null drawing leaves the cache invalid.
    void build(const QImage& drawing);
    // Marks the cache invalid; its memory is kept for the next build.
    void invalidate();
    // Frees the memory.
    void release();

    bool isValid() const { return valid_; }
    bool isValidFor(int width, int height) const { return valid_ && width == width_ && height == height_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Blends onto a whole frame of the cache's size whose rows are rowBytes apart.
    void blendOntoUYVY(uint8_t* frame, int rowBytes) const;
    void blendOntoV210(uint8_t* frame, int rowBytes) const;

    // The cached '2vuy' row and its alpha row (one alpha per byte).
    const uint8_t* uyvyRow(int y) const { return uyvy_.data() + static_cast<std::size_t>(y) * stride_; }
    const uint8_t* alphaRow(int y) const { return alpha_.data() + static_cast<std::size_t>(y) * stride_; }
    // The alpha of pixel x in row y.
    int pixelAlpha(int x, int y) const { return alphaRow(y)[(x / 2) * 4 + 1 + (x % 2) * 2]; }

private:
    struct Span {
        int first = 0; // even
        int end = 0;   // even; empty when end <= first
    };

    std::vector<uint8_t> uyvy_;
    std::vector<uint8_t> alpha_;
    std::vector<Span> spans_;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0; // bytes per row: whole 12-pixel units, so 'v210' steps of two groups fit
    bool valid_ = false;
};
