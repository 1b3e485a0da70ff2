/*
 * Declares the virtual display mode and the iterator over a device's modes. Both are
 * reference-counted objects with private destructors, and each holds its own copy of the spec
 * data, so later changes to a device do not reach them.
 */
#pragma once

// A display mode of a virtual device, and the iterator over a device's modes.

#include "platform/decklink_api/VirtualDeckLinkConfig.h"
#include "platform/decklink_api/VirtualDeckLinkRefCounted.h"

#include <vector>

class VirtualDeckLinkDisplayMode final : public VirtualDeckLinkRefCounted<IDeckLinkDisplayMode> {
public:
    explicit VirtualDeckLinkDisplayMode(VirtualDeckLinkModeSpec spec) : spec_(std::move(spec)) { }

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT GetName(std::string* name) override;
    // A four-character code, built from the table through deckLinkFourCC.
    DeckLinkDisplayModeCode GetDisplayMode() override { return spec_.code; }
    // The spec's int32_t sizes widen to the interface's int64_t.
    int64_t GetWidth() override { return spec_.width; }
    int64_t GetHeight() override { return spec_.height; }
    HRESULT GetFrameRate(DeckLinkTimeValue* frameDuration, DeckLinkTimeScale* timeScale) override;

private:
    // Private, so callers cannot delete the object or create it on the stack. Its lifetime goes
    // through reference counting.
    ~VirtualDeckLinkDisplayMode() override = default;
    const VirtualDeckLinkModeSpec spec_;
};

class VirtualDeckLinkDisplayModeIterator final : public VirtualDeckLinkRefCounted<IDeckLinkDisplayModeIterator> {
public:
    // The modes are taken by value, so iteration is not affected by later changes to the device
    // spec.
    explicit VirtualDeckLinkDisplayModeIterator(std::vector<VirtualDeckLinkModeSpec> modes) : modes_(std::move(modes)) { }

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT Next(IDeckLinkDisplayMode** mode) override;

private:
    ~VirtualDeckLinkDisplayModeIterator() override = default;
    const std::vector<VirtualDeckLinkModeSpec> modes_;
    // Index of the next mode to hand out. It advances once on each successful Next.
    size_t next_ = 0;
};
