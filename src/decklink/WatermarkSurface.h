#pragma once

#include "decklink/WatermarkRenderer.h"

#include <QRegion>

class QImage;

// Puts a region of a premultiplied 32-bit surface, in its pixels, back to transparent.
void clearSurfacePixels(QImage& surface, const QRegion& region);

// The watermark kept drawn on a transparent, premultiplied 32-bit surface that is shown many
// times. Bringing it up to new texts draws again only the texts that changed (the time, every
// second), or all of them where a changed text touches a kept one, as their drawing order counts
// there. What was cleared and drawn is reported, so that a copy of the surface can follow.
class WatermarkSurface {
public:
    // In the surface's pixels: what went back to transparent, what was drawn anew, and where all
    // the texts lie now.
    struct Redrawn {
        QRegion stale, changed, all;
    };

    // Draws wanted onto surface at width x height in its device-independent pixels (the surface
    // may have any device pixel ratio). A fresh surface is transparent; any other is the one this
    // drew on last.
    Redrawn update(QImage& surface, const WatermarkRenderer::Texts& wanted, double width, double height, bool fresh);

    // Where each text on the surface lies, in its device-independent pixels; empty for no text.
    const WatermarkRenderer::TextBoxes& boxes() const { return boxes_; }

private:
    WatermarkRenderer::Texts onSurface_;
    WatermarkRenderer::TextBoxes boxes_;
};
