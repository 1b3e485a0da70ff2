/*
 * Implements pooled frame memory and the frame object built on it. A frame takes its buffer from
 * its output's VirtualDeckLinkFrameMemory when it has one. The shared_ptr deleter hands the buffer
 * back on the last release, and giveBack keeps it for the next take of the same size. Each frame
 * guards its open-access count and its metadata with its own mutex. Bytes are reachable through
 * GetBytes only between StartAccess and EndAccess.
 */
#include "platform/decklink_api/VirtualDeckLinkVideoFrame.h"

std::shared_ptr<uint8_t[]> VirtualDeckLinkFrameMemory::take(size_t bytes)
{
    std::unique_ptr<uint8_t[]> buffer;
    {
        std::lock_guard lock(mutex_);
        // Every kept buffer is keptBytes_ long, so asking for another size drops them all and
        // makes that size the kept one.
        if (keptBytes_ != bytes)
            kept_.clear();
        keptBytes_ = bytes;
        if (!kept_.empty()) {
            buffer = std::move(kept_.back());
            kept_.pop_back();
        }
    }
    // Allocation happens after the lock is released. The buffer is left uninitialised, so a fresh
    // one holds arbitrary bytes and a reused one holds an earlier frame's pixels.
    if (!buffer)
        buffer = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    // The deleter holds only a weak reference, so a buffer that outlives the pool is freed with
    // delete[] instead of being returned. weak_from_this needs the pool to be owned by a
    // shared_ptr.
    std::weak_ptr<VirtualDeckLinkFrameMemory> weakSelf = weak_from_this();
    return std::shared_ptr<uint8_t[]>(buffer.release(), [weakSelf, bytes](uint8_t* released) {
        if (std::shared_ptr<VirtualDeckLinkFrameMemory> self = weakSelf.lock())
            self->giveBack(released, bytes);
        else
            delete[] released;
    });
}

void VirtualDeckLinkFrameMemory::release()
{
    // freed is declared before the lock, so it is destroyed after the lock is released, and the
    // buffers are freed outside the mutex. Zeroing keptBytes_ makes giveBack drop every buffer
    // still in use.
    std::vector<std::unique_ptr<uint8_t[]>> freed;
    std::lock_guard lock(mutex_);
    freed.swap(kept_);
    keptBytes_ = 0;
}

void VirtualDeckLinkFrameMemory::giveBack(uint8_t* buffer, size_t bytes)
{
    // owned frees the buffer on every path that does not keep it: the kept size changed since
    // take, or kMaxKept buffers are already held.
    std::unique_ptr<uint8_t[]> owned(buffer);
    std::lock_guard lock(mutex_);
    if (bytes == keptBytes_ && kept_.size() < kMaxKept)
        kept_.push_back(std::move(owned));
}

VirtualDeckLinkVideoFrame::VirtualDeckLinkVideoFrame(Params params)
    : params_(std::move(params))
    , byteCount_(size_t(params_.rowBytes) * size_t(params_.height))
    // Like hardware frame memory, a new frame holds whatever was there before.
    , bytes_(params_.memory ? params_.memory->take(byteCount_) : std::make_shared_for_overwrite<uint8_t[]>(byteCount_))
{
}

HRESULT VirtualDeckLinkVideoFrame::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // All three identities are answered with the same mutable-frame pointer.
    if (iid == IUnknown::kIID || iid == IDeckLinkVideoFrame::kIID || iid == IDeckLinkMutableVideoFrame::kIID)
        return answer(static_cast<IDeckLinkMutableVideoFrame*>(this), object);
    // With legacyBufferOnly set, the frame offers only the legacy buffer interface.
    if (iid == IDeckLinkVideoBuffer::kIID && !params_.legacyBufferOnly)
        return answer(static_cast<IDeckLinkVideoBuffer*>(this), object);
    if (iid == IDeckLinkLegacyVideoBuffer::kIID)
        return answer(static_cast<IDeckLinkLegacyVideoBuffer*>(this), object);
    if (iid == IDeckLinkVideoFrameMetadataExtensions::kIID
        && !params_.faults->has(VirtualDeckLinkFault::FrameMetadataExtensions))
        return answer(static_cast<IDeckLinkVideoFrameMetadataExtensions*>(this), object);
    return noInterface(object);
}

HRESULT VirtualDeckLinkVideoFrame::StartAccess(uint32_t accessFlags)
{
    const uint32_t known = kDeckLinkBufferAccessRead | kDeckLinkBufferAccessWrite;
    // Flags must be nonzero and may use only the read and write bits. The fault check comes after
    // this, so bad flags still get E_INVALIDARG.
    if (accessFlags == 0 || (accessFlags & ~known) != 0)
        return E_INVALIDARG;
    if (params_.faults->has(VirtualDeckLinkFault::FrameBufferAccess))
        return E_FAIL;
    std::lock_guard lock(mutex_);
    // Accesses nest: each successful StartAccess needs its own EndAccess before GetBytes is denied
    // again.
    ++openAccesses_;
    return S_OK;
}

HRESULT VirtualDeckLinkVideoFrame::EndAccess(uint32_t accessFlags)
{
    if (accessFlags == 0)
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    // An EndAccess with no open access fails instead of driving the count below zero. Its flags
    // are not matched against those given to StartAccess.
    if (openAccesses_ == 0)
        return E_FAIL;
    --openAccesses_;
    return S_OK;
}

HRESULT VirtualDeckLinkVideoFrame::GetBytes(void** buffer)
{
    if (!buffer)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    // Outside an access, the output is set to null and the call reports E_ACCESSDENIED.
    if (openAccesses_ == 0) {
        *buffer = nullptr;
        return E_ACCESSDENIED;
    }
    *buffer = bytes_.get();
    return S_OK;
}

HRESULT VirtualDeckLinkVideoFrame::SetInt(DeckLinkFourCC id, int64_t value)
{
    std::lock_guard lock(mutex_);
    // Setting an id again replaces its earlier value.
    ints_[id] = value;
    return S_OK;
}

HRESULT VirtualDeckLinkVideoFrame::SetFloat(DeckLinkFourCC id, double value)
{
    std::lock_guard lock(mutex_);
    floats_[id] = value;
    return S_OK;
}

bool VirtualDeckLinkVideoFrame::isAccessOpen() const
{
    std::lock_guard lock(mutex_);
    return openAccesses_ > 0;
}

std::map<DeckLinkFourCC, int64_t> VirtualDeckLinkVideoFrame::metadataInts() const
{
    std::lock_guard lock(mutex_);
    return ints_;
}

std::map<DeckLinkFourCC, double> VirtualDeckLinkVideoFrame::metadataFloats() const
{
    std::lock_guard lock(mutex_);
    return floats_;
}
