#pragma once

#include <cstdint>
#include <vector>

struct DeckLinkFit;
enum class SampleRange;

// An 8-bit 4:2:0 picture in three planes; chroma planes are width/2 x height/2.
struct I420Picture {
    const uint8_t* y = nullptr;
    int yStride = 0;
    const uint8_t* u = nullptr;
    int uStride = 0;
    const uint8_t* v = nullptr;
    int vStride = 0;
    int width = 0;
    int height = 0;
};

// A 10-bit 4:2:0 biplanar picture (P010 layout): 16-bit samples, value in the upper 10 bits;
// plane 1 holds interleaved Cb, Cr at half width and half height. Strides are in bytes.
struct P010Picture {
    const uint16_t* luma = nullptr;
    int lumaStride = 0;
    const uint16_t* chroma = nullptr;
    int chromaStride = 0;
    int width = 0;
    int height = 0;
    bool fullRange = false;
};

// Fits, scales and packs received pictures into output frames ('2vuy' UYVY or 'v210'), centred on
// video black. Keeps its scaling buffers from frame to frame; used on the render thread only.
class DeckLinkPictureConverter {
public:
    // Told of each band of rows [firstRow, endRow) as soon as it is written, while it is still in
    // the caches (the overlays are blended there); every row is told once, in order.
    class RowObserver {
    public:
        // Whether the rows will be read again at once: a large frame's bands are then written
        // through the caches rather than past them.
        virtual bool readsRows(int firstRow, int endRow) const = 0;
        virtual void rowsWritten(int firstRow, int endRow) = 0;

    protected:
        ~RowObserver() = default;
    };

    // Fills a whole '2vuy' frame of outWidth x outHeight whose rows are rowBytes apart.
    void convertI420ToUYVY(const I420Picture& picture, uint8_t* frame, int rowBytes, int outWidth, int outHeight,
                           RowObserver* observer = nullptr);
    // Fills a whole 'v210' frame of outWidth x outHeight whose rows are rowBytes apart.
    void convertP010ToV210(const P010Picture& picture, uint8_t* frame, int rowBytes, int outWidth, int outHeight,
                           RowObserver* observer = nullptr);
    // Frees the scaling buffers (output disabled).
    void releaseBuffers();

private:
    // What the 10-bit rows and index maps were built for.
    struct Scale10Key {
        int width = 0, height = 0, outWidth = 0, scaledWidth = 0, x0 = 0;
        bool fullRange = false;
        bool operator==(const Scale10Key&) const = default;
    };

    void convertScaledI420ToUYVY(const I420Picture& picture, uint8_t* frame, int rowBytes, int outWidth, int outHeight);
    void convertScaledP010ToV210(const P010Picture& picture, uint8_t* frame, int rowBytes, int outWidth, int outHeight);
    void ensureScaleBuffers(int width, int height);
    void ensure10BitScaleState(int width, int height, int outWidth, const DeckLinkFit& fit, SampleRange range);

    std::vector<uint8_t> scaleY_, scaleU_, scaleV_;
    int scaleW_ = 0, scaleH_ = 0;
    // 10-bit scaling is nearest neighbour, row by row: one composed output row of luma and of
    // interleaved chroma, and the source column of every scaled luma sample and chroma pair.
    std::vector<uint16_t> scale10Y_, scale10UV_;
    std::vector<int32_t> scale10LumaMap_, scale10ChromaMap_;
    int scale10W_ = 0, scale10H_ = 0;
    Scale10Key scale10Key_;
};
