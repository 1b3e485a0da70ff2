/*
 * Turns an overlay drawing into cached '2vuy' bytes with one alpha per byte and, per row, sorted
 * runs of pixel pairs that are not fully transparent, then blends only those runs onto UYVY or
 * 'v210' frames. build resets and converts the whole drawing through update. update either starts
 * over on a size change or clears stale intervals, finds the runs again within all and converts
 * changed and stale again. valid_ is false while work is under way and set only at the end, and
 * both blend methods do nothing while it is false.
 */
#include "decklink/DeckLinkOverlayCache.h"

#include "decklink/DeckLinkPixelKernels.h"

#include <QImage>
#include <QRegion>

#include <algorithm>
#include <cstring>

namespace {

// Calls visit(y, first, end) for every row interval of a region, row by row; a region's rectangles
// come in bands of equal rows, sorted by x.
template <typename Visit>
void forEachRowInterval(const QRegion& region, Visit visit)
{
    // Rectangles sharing a top form one band; each band's rows are walked one at a time.
    auto band = region.begin();
    while (band != region.end()) {
        auto bandEnd = band;
        while (bandEnd != region.end() && bandEnd->top() == band->top())
            ++bandEnd;
        for (int y = band->top(); y <= band->bottom(); ++y)
            for (auto r = band; r != bandEnd; ++r)
                visit(y, r->left(), r->right() + 1);
        band = bandEnd;
    }
}

} // namespace

void DeckLinkOverlayCache::build(const QImage& drawing)
{
    // Any early return, including a drawing in another format, leaves the cache invalid.
    valid_ = false;
    if (drawing.isNull())
        return;
    reset(drawing.width(), drawing.height());
    const QRegion whole(drawing.rect());
    update(drawing, QRegion(), whole, whole);
}

void DeckLinkOverlayCache::update(const QImage& drawing, const QRegion& stale, const QRegion& changed,
                                  const QRegion& all)
{
    valid_ = false;
    if (drawing.isNull() || drawing.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    const QRect bounds(0, 0, drawing.width(), drawing.height());
    // uyvy_ is empty after release, so the next update also starts over.
    if (drawing.width() != width_ || drawing.height() != height_ || uyvy_.empty()) {
        reset(drawing.width(), drawing.height());
        findRuns(drawing, all & bounds);
        convertWithin(drawing, all & bounds);
    } else {
        forEachRowInterval(stale & bounds, [&](int y, int first, int end) { clearInterval(y, first, end); });
        findRuns(drawing, all & bounds);
        // Clearing works on whole pixel pairs, so what was cleared is converted again too.
        convertWithin(drawing, (changed | stale) & bounds);
    }
    valid_ = true;
}

void DeckLinkOverlayCache::findRuns(const QImage& drawing, const QRegion& all)
{
    runs_.clear();
    // rowRuns_ holds height+1 offsets into runs_; closeRowsUpTo writes the current run count as
    // the end of each row it passes, so rows with no intervals get empty ranges.
    rowRuns_.assign(height_ + 1, 0);
    int lastRow = -1;
    auto closeRowsUpTo = [&](int y) {
        for (; lastRow < y; ++lastRow)
            rowRuns_[lastRow + 1] = static_cast<uint32_t>(runs_.size());
    };
    forEachRowInterval(all, [&](int y, int from, int to) {
        closeRowsUpTo(y);
        const auto* pixels = reinterpret_cast<const uint32_t*>(drawing.constScanLine(y));
        int first = from;
        // Transparent edges are trimmed: in interval [0,10) with pixels 3 to 6 non-zero, first
        // becomes 3 and last 6, giving the run [2,8).
        while (first < to && pixels[first] == 0)
            ++first;
        if (first == to)
            return;
        int last = to - 1;
        // Cannot run past from, since first already found a non-zero pixel.
        while (pixels[last] == 0)
            --last;
        Run run{first & ~1, (last + 2) & ~1};
        // Only a run of the same row may merge: [2,8) followed by [8,12) becomes [2,12).
        if (runs_.size() > rowRuns_[y] && runs_.back().end >= run.first) {
            run.first = runs_.back().first; // touching runs merge, so no pair is blended twice
            runs_.pop_back();
        }
        runs_.push_back(run);
    });
    closeRowsUpTo(height_);
}

void DeckLinkOverlayCache::convertWithin(const QImage& drawing, const QRegion& changed)
{
    forEachRowInterval(changed, [&](int y, int from, int to) {
        // Widened to whole pairs, since a pair shares its U and V.
        from &= ~1;
        to = (to + 1) & ~1;
        for (uint32_t i = rowRuns_[y]; i < rowRuns_[y + 1]; ++i) {
            const int first = std::max(runs_[i].first, from);
            // A run may end one past an odd width; with width 1919 a run may end at 1920, but only
            // 1919 pixels are read from the drawing.
            const int end = std::min({runs_[i].end, to, width_ + (width_ & 1)});
            if (end <= first)
                continue;
            convertBGRARowToUYVY(drawing.constScanLine(y) + first * 4, std::min(end, width_) - first, true,
                                 uyvyRowMutable(y) + first * 2, alphaRowMutable(y) + first * 2);
        }
    });
}

void DeckLinkOverlayCache::invalidate()
{
    valid_ = false;
}

void DeckLinkOverlayCache::release()
{
    valid_ = false;
    // Swapping with an empty vector frees the capacity, which clear would keep.
    std::vector<uint8_t>().swap(uyvy_);
    std::vector<uint8_t>().swap(alpha_);
    std::vector<Run>().swap(runs_);
    std::vector<uint32_t>().swap(rowRuns_);
    width_ = height_ = stride_ = 0;
}

void DeckLinkOverlayCache::reset(int width, int height)
{
    width_ = width;
    height_ = height;
    // 12 pixels take 24 bytes, so width 1920 gives 3840 bytes per row and width 1921 gives 3864.
    stride_ = (width + 11) / 12 * 24;
    const size_t bytes = static_cast<size_t>(stride_) * height + kOverlayReadSlack;
    // Transparent pixels convert to video black with alpha 0.
    uyvy_.resize(bytes);
    fillUYVYBlack(uyvy_.data(), bytes);
    alpha_.assign(bytes, 0);
    runs_.clear();
    rowRuns_.assign(height + 1, 0);
}

void DeckLinkOverlayCache::clearInterval(int y, int first, int end)
{
    first &= ~1;
    // Rounded out to pairs and clamped to the width rounded up to even.
    end = std::min((end + 1) & ~1, (width_ + 1) & ~1);
    if (end <= first)
        return;
    fillUYVYBlack(uyvyRowMutable(y) + first * 2, static_cast<size_t>(end - first) * 2);
    std::memset(alphaRowMutable(y) + first * 2, 0, static_cast<size_t>(end - first) * 2);
}

void DeckLinkOverlayCache::blendOntoUYVY(uint8_t* frame, int rowBytes, int firstRow, int endRow) const
{
    if (!valid_)
        return;
    const PixelKernels& kernels = pixelKernels();
    // Rows outside both the request and the cache are skipped.
    for (int y = std::max(firstRow, 0); y < std::min(endRow, height_); ++y) {
        uint8_t* row = frame + static_cast<ptrdiff_t>(rowBytes) * y;
        for (uint32_t i = rowRuns_[y]; i < rowRuns_[y + 1]; ++i) {
            // Two bytes per pixel: the run [2,8) starts at byte 4 and covers 12 bytes.
            const size_t at = static_cast<size_t>(runs_[i].first) * 2;
            kernels.blendOntoUYVY(row + at, uyvyRow(y) + at, alphaRow(y) + at, (runs_[i].end - runs_[i].first) * 2);
        }
    }
}

void DeckLinkOverlayCache::blendOntoV210(uint8_t* frame, int rowBytes, int firstRow, int endRow) const
{
    if (!valid_)
        return;
    const PixelKernels& kernels = pixelKernels();
    for (int y = std::max(firstRow, 0); y < std::min(endRow, height_); ++y) {
        uint8_t* row = frame + static_cast<ptrdiff_t>(rowBytes) * y;
        int doneGroups = 0; // two runs may meet inside one group of six pixels
        for (uint32_t i = rowRuns_[y]; i < rowRuns_[y + 1]; ++i) {
            // Six pixels per group: [2,8) covers groups 0 and 1; a following run [10,14) would
            // start in group 1, already blended, so it starts at group 2.
            const int firstGroup = std::max(runs_[i].first / 6, doneGroups);
            const int endGroup = (runs_[i].end + 5) / 6;
            if (endGroup > firstGroup)
                kernels.blendOntoV210(row, uyvyRow(y), alphaRow(y), firstGroup, endGroup);
            doneGroups = std::max(doneGroups, endGroup);
        }
    }
}
