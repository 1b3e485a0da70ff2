#pragma once

// Holding reference-counted DeckLink interfaces.

#include "platform/decklink_api/DeckLinkAPI.h"

#include <utility>

// Holds one reference: AddRef when it takes a pointer by copy, Release when it is reset, replaced
// or destroyed. adopt() takes over a reference the caller already owns (a factory's or an out
// parameter's).
template <class T>
class com_ptr {
public:
    com_ptr() = default;
    com_ptr(std::nullptr_t) { }
    explicit com_ptr(T* ptr) : m_ptr(ptr)
    {
        if (m_ptr)
            m_ptr->AddRef();
    }
    com_ptr(const com_ptr& other) : com_ptr(other.m_ptr) { }
    com_ptr(com_ptr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) { }
    ~com_ptr() { reset(); }

    com_ptr& operator=(const com_ptr& other)
    {
        if (this != &other)
            com_ptr(other).swap(*this);
        return *this;
    }
    com_ptr& operator=(com_ptr&& other) noexcept
    {
        com_ptr(std::move(other)).swap(*this);
        return *this;
    }
    com_ptr& operator=(std::nullptr_t)
    {
        reset();
        return *this;
    }

    static com_ptr adopt(T* ptr)
    {
        com_ptr held;
        held.m_ptr = ptr;
        return held;
    }

    void reset()
    {
        if (T* old = std::exchange(m_ptr, nullptr))
            old->Release();
    }
    // Releases what is held and gives the slot to an out parameter.
    T** put()
    {
        reset();
        return &m_ptr;
    }
    // Hands the reference to the caller.
    T* detach() { return std::exchange(m_ptr, nullptr); }
    void swap(com_ptr& other) noexcept { std::swap(m_ptr, other.m_ptr); }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    friend bool operator==(const com_ptr& a, const com_ptr& b) { return a.m_ptr == b.m_ptr; }

private:
    T* m_ptr = nullptr;
};

// The checked interface cast: asks object for iid and yields the interface, or null when the
// object is null or does not answer with success and a pointer.
template <class T>
com_ptr<T> queryInterface(IUnknown* object, REFIID iid = T::kIID)
{
    if (!object)
        return {};
    void* out = nullptr;
    const HRESULT result = object->QueryInterface(iid, &out);
    if (result != S_OK || !out) {
        if (out)
            static_cast<IUnknown*>(static_cast<T*>(out))->Release();
        return {};
    }
    return com_ptr<T>::adopt(static_cast<T*>(out));
}
