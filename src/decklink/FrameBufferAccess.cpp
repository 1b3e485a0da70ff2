/*
 * Opens a video frame's bytes for writing through the current buffer interface or, when the frame
 * lacks it, the legacy one. openBytes holds the start, get and end-on-failure steps both
 * interfaces share. endAccess ends only the access, while close also drops both interfaces.
 */
#include "decklink/FrameBufferAccess.h"

namespace {

// Start, get, and on a failed get end again: the three steps both buffer interfaces share.
template <class Buffer>
uint8_t* openBytes(Buffer* buffer)
{
    if (buffer->StartAccess(kDeckLinkBufferAccessWrite) != S_OK)
        return nullptr;
    void* bytes = nullptr;
    if (buffer->GetBytes(&bytes) != S_OK || !bytes) {
        buffer->EndAccess(kDeckLinkBufferAccessWrite);
        return nullptr;
    }
    return static_cast<uint8_t*>(bytes);
}

} // namespace

bool FrameBufferAccess::open(IDeckLinkVideoFrame* frame, bool& usedLegacy)
{
    // Any earlier access is ended and released first, so one object never holds two frames'
    // buffers at once.
    close();
    buffer_ = queryInterface<IDeckLinkVideoBuffer>(frame);
    if (buffer_) {
        pointer_ = openBytes(buffer_.get());
        open_ = pointer_ != nullptr;
        if (open_)
            usedLegacy = false;
        return open_;
    }
    // This is reached only when the frame has no current buffer interface. A failed open through
    // the current interface returns false without trying the legacy one.
    legacyBuffer_ = queryInterface<IDeckLinkLegacyVideoBuffer>(frame);
    if (legacyBuffer_) {
        pointer_ = openBytes(legacyBuffer_.get());
        open_ = pointer_ != nullptr;
        if (open_)
            usedLegacy = true;
    }
    return open_;
}

void FrameBufferAccess::endAccess()
{
    if (!open_)
        return;
    if (buffer_)
        buffer_->EndAccess(kDeckLinkBufferAccessWrite);
    else if (legacyBuffer_)
        legacyBuffer_->EndAccess(kDeckLinkBufferAccessWrite);
    open_ = false;
    pointer_ = nullptr;
}

void FrameBufferAccess::close()
{
    endAccess();
    buffer_.reset();
    legacyBuffer_.reset();
}
