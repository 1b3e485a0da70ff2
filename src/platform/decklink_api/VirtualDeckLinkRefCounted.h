#pragma once

// Reference counting of the virtual driver's objects: made with one reference, deleted at zero.

#include "platform/decklink_api/DeckLinkAPI.h"

#include <atomic>

template <class... Interfaces>
class VirtualDeckLinkRefCounted : public Interfaces... {
public:
    ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG Release() override
    {
        const ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ~VirtualDeckLinkRefCounted() override = default;

    // Answers a query with one of the object's interfaces.
    template <class I>
    HRESULT answer(I* iface, void** object)
    {
        *object = iface;
        AddRef();
        return S_OK;
    }
    static HRESULT noInterface(void** object)
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }

private:
    std::atomic<ULONG> refs_{1};
};
