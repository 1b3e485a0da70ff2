#pragma once

// A frame made by a virtual output: its bytes, its flags and the metadata written into it.

#include "platform/decklink_api/VirtualDeckLinkFaults.h"
#include "platform/decklink_api/VirtualDeckLinkRefCounted.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The frame memory of one output, reused like a card's: the buffer of a released frame goes to the
// next frame of the same size, holding whatever it held, so frames cost no fresh pages. A few
// buffers are kept; those of another size are dropped when a new size is asked for.
class VirtualDeckLinkFrameMemory : public std::enable_shared_from_this<VirtualDeckLinkFrameMemory> {
public:
    std::shared_ptr<uint8_t[]> take(size_t bytes);
    // Frees the buffers kept (output disabled); those still in use are freed when released.
    void release();

private:
    void giveBack(uint8_t* buffer, size_t bytes);

    static constexpr size_t kMaxKept = 8;
    std::mutex mutex_;
    std::vector<std::unique_ptr<uint8_t[]>> kept_; // guarded by mutex_, all of keptBytes_
    size_t keptBytes_ = 0;
};

class VirtualDeckLinkVideoFrame final
    : public VirtualDeckLinkRefCounted<IDeckLinkMutableVideoFrame, IDeckLinkVideoBuffer, IDeckLinkLegacyVideoBuffer,
          IDeckLinkVideoFrameMetadataExtensions> {
public:
    struct Params {
        int32_t width = 0;
        int32_t height = 0;
        int32_t rowBytes = 0;
        DeckLinkPixelFormat pixelFormat = 0;
        uint32_t flags = 0;
        bool legacyBufferOnly = false;
        const void* owner = nullptr; // the output that made it
        std::shared_ptr<const VirtualDeckLinkFaults> faults;
        std::shared_ptr<VirtualDeckLinkFrameMemory> memory; // null: a buffer of its own
    };

    explicit VirtualDeckLinkVideoFrame(Params params);

    HRESULT QueryInterface(REFIID iid, void** object) override;

    int64_t GetWidth() override { return params_.width; }
    int64_t GetHeight() override { return params_.height; }
    int64_t GetRowBytes() override { return params_.rowBytes; }
    DeckLinkPixelFormat GetPixelFormat() override { return params_.pixelFormat; }
    uint32_t GetFlags() override { return params_.flags; }

    // Both buffer interfaces.
    HRESULT StartAccess(uint32_t accessFlags) override;
    HRESULT EndAccess(uint32_t accessFlags) override;
    HRESULT GetBytes(void** buffer) override;

    HRESULT SetInt(DeckLinkFourCC id, int64_t value) override;
    HRESULT SetFloat(DeckLinkFourCC id, double value) override;

    // Driver side.
    const void* owner() const { return params_.owner; }
    bool isAccessOpen() const;
    std::shared_ptr<const uint8_t[]> bytes() const { return bytes_; }
    size_t byteCount() const { return byteCount_; }
    std::map<DeckLinkFourCC, int64_t> metadataInts() const;
    std::map<DeckLinkFourCC, double> metadataFloats() const;

private:
    ~VirtualDeckLinkVideoFrame() override = default;

    const Params params_;
    const size_t byteCount_;
    const std::shared_ptr<uint8_t[]> bytes_;

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    int openAccesses_ = 0;
    std::map<DeckLinkFourCC, int64_t> ints_;
    std::map<DeckLinkFourCC, double> floats_;
};
