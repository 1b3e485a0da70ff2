#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class DeckLinkOverlayCompositor;

// The slate shown while there is no live picture: a dark frame with one centred line of text, kept
// as a complete '2vuy' frame and rendered again only when its text changes. Main thread only.
class DeckLinkSlateRenderer {
public:
    // Renders text into a width x height '2vuy' frame whose rows are rowBytes apart, replacing the
    // slate held; false (and nothing changed) without a size or with rows too short for the width.
    bool render(const QString& text, int width, int height, int rowBytes);
    // No slate held, or one showing another text.
    bool needsRender(const QString& text) const { return !hasSlate() || !text_ || *text_ != text; }
    bool hasSlate() const { return !frame_.empty(); }

    // Copies the slate into a frame of the same size and row bytes and blends the statistics panel
    // onto it when that is on. The watermark never goes on a slate.
    void writeFrame(uint8_t* frame, DeckLinkOverlayCompositor& overlays) const;

    // Frees the slate and forgets its text (output disabled).
    void release();

    const std::optional<QString>& text() const { return text_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int rowBytes() const { return rowBytes_; }
    uint64_t byteCount() const { return frame_.size(); }
    const uint8_t* data() const { return frame_.data(); }

private:
    std::vector<uint8_t> frame_;
    std::optional<QString> text_;
    int width_ = 0;
    int height_ = 0;
    int rowBytes_ = 0;
};
