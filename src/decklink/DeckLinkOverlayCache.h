#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class QImage;
class QRegion;

// One overlay converted for blending: '2vuy' samples of a drawing of the output size plus one alpha
// per '2vuy' byte, and for each row the runs of pixels that are not fully transparent. Built once per
// change of the drawing, blended onto every frame. A redraw converts only the region drawn on.
class DeckLinkOverlayCache {
public:
    // Converts a whole premultiplied 32-bit drawing (QImage::Format_ARGB32_Premultiplied),
    // un-premultiplying its colours. A null drawing leaves the cache invalid.
    void build(const QImage& drawing);
    // Converts again after a redraw, in pixels of the drawing: what lay in stale goes back to
    // transparent, what is drawn in changed (and stale) is converted anew, and the runs are found again within
    // all, outside which the drawing must be transparent. A drawing of another size starts from an
    // empty cache and is converted within all.
    void update(const QImage& drawing, const QRegion& stale, const QRegion& changed, const QRegion& all);
    // Marks the cache invalid; its memory and contents are kept for the next update.
    void invalidate();
    // Frees the memory.
    void release();

    bool isValid() const { return valid_; }
    // Whether any of rows [firstRow, endRow) has pixels that are not fully transparent.
    bool coversRows(int firstRow, int endRow) const
    {
        firstRow = firstRow < 0 ? 0 : firstRow;
        endRow = endRow > height_ ? height_ : endRow;
        return valid_ && firstRow < endRow && rowRuns_[static_cast<size_t>(endRow)] != rowRuns_[static_cast<size_t>(firstRow)];
    }
    bool isValidFor(int width, int height) const { return valid_ && width == width_ && height == height_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Blends onto a whole frame of the cache's size whose rows are rowBytes apart, or onto its rows
    // [firstRow, endRow) only.
    void blendOntoUYVY(uint8_t* frame, int rowBytes) const { blendOntoUYVY(frame, rowBytes, 0, height_); }
    void blendOntoV210(uint8_t* frame, int rowBytes) const { blendOntoV210(frame, rowBytes, 0, height_); }
    void blendOntoUYVY(uint8_t* frame, int rowBytes, int firstRow, int endRow) const;
    void blendOntoV210(uint8_t* frame, int rowBytes, int firstRow, int endRow) const;

    // The cached '2vuy' row and its alpha row (one alpha per byte).
    const uint8_t* uyvyRow(int y) const { return uyvy_.data() + static_cast<std::size_t>(y) * stride_; }
    const uint8_t* alphaRow(int y) const { return alpha_.data() + static_cast<std::size_t>(y) * stride_; }
    // The alpha of pixel x in row y.
    int pixelAlpha(int x, int y) const { return alphaRow(y)[(x / 2) * 4 + 1 + (x % 2) * 2]; }

private:
    struct Run {
        int first = 0; // even pixel
        int end = 0;   // even, past the last pixel
    };

    void reset(int width, int height);
    void clearInterval(int y, int first, int end);
    void findRuns(const QImage& drawing, const QRegion& all);
    void convertWithin(const QImage& drawing, const QRegion& changed);
    uint8_t* uyvyRowMutable(int y) { return uyvy_.data() + static_cast<std::size_t>(y) * stride_; }
    uint8_t* alphaRowMutable(int y) { return alpha_.data() + static_cast<std::size_t>(y) * stride_; }

    std::vector<uint8_t> uyvy_;
    std::vector<uint8_t> alpha_;
    // Runs of row y are runs_[rowRuns_[y]] up to runs_[rowRuns_[y + 1]], sorted and disjoint.
    std::vector<Run> runs_;
    std::vector<uint32_t> rowRuns_;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0; // bytes per row: whole 12-pixel units, so 'v210' steps of two groups fit
    bool valid_ = false;
};
