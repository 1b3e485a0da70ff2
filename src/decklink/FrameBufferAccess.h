#pragma once

// Write access to the bytes of one output frame, through the current buffer interface or, on
// drivers without it, the legacy one. End the access before the frame is scheduled; closing (also
// by destruction) ends an access still open and releases both interfaces.

#include "platform/decklink_api/DeckLinkComPtr.h"

#include <cstdint>

class FrameBufferAccess {
public:
    FrameBufferAccess() = default;
    ~FrameBufferAccess() { close(); }
    FrameBufferAccess(const FrameBufferAccess&) = delete;
    FrameBufferAccess& operator=(const FrameBufferAccess&) = delete;

    // True when the bytes are open; usedLegacy then tells which interface opened them.
    bool open(IDeckLinkVideoFrame* frame, bool& usedLegacy);
    bool isOpen() const { return open_; }
    uint8_t* pointer() const { return pointer_; }
    void endAccess();
    void close();

private:
    uint8_t* pointer_ = nullptr;
    bool open_ = false;
    com_ptr<IDeckLinkVideoBuffer> buffer_;
    com_ptr<IDeckLinkLegacyVideoBuffer> legacyBuffer_;
};
