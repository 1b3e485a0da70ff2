/*
 * Helpers that let tests drive the virtual DeckLink driver only through its interfaces. The two
 * callback classes record every call under a mutex, together with the id of the calling thread, so
 * a test can check which thread delivered device arrivals, removals and frame completions. Their
 * accessors return copies taken under the lock. makeFrame asks the output for the row size,
 * creates a frame and fills its buffer, returning an empty pointer if either step fails.
 * deviceNamed and outputOf build a spec with a display name and get a device's output interface.
 */
#pragma once

// Small helpers for driving the virtual DeckLink driver through its interfaces.

#include "platform/decklink_api/DeckLinkComPtr.h"
#include "platform/decklink_api/VirtualDeckLinkDriver.h"

#include <mutex>
#include <thread>
#include <vector>

// Records device notices with the thread they came on.
class RecordingNotificationCallback final : public VirtualDeckLinkRefCounted<IDeckLinkDeviceNotificationCallback> {
public:
    struct Notice {
        bool arrived;
        IDeckLink* device;
        std::thread::id thread;
    };

    // Answers only IUnknown and the callback interface; every other id goes to noInterface.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IUnknown::kIID || iid == IDeckLinkDeviceNotificationCallback::kIID)
            return answer(static_cast<IDeckLinkDeviceNotificationCallback*>(this), object);
        return noInterface(object);
    }
    HRESULT DeckLinkDeviceArrived(IDeckLink* device) override { return add(true, device); }
    HRESULT DeckLinkDeviceRemoved(IDeckLink* device) override { return add(false, device); }

    // Returns a copy under the lock, so the caller can inspect it while driver threads keep
    // adding.
    std::vector<Notice> notices() const
    {
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    // A private destructor means callers cannot create the object on the stack or delete it
    // directly.
    ~RecordingNotificationCallback() override = default;
    HRESULT add(bool arrived, IDeckLink* device)
    {
        std::lock_guard lock(mutex_);
        notices_.push_back({arrived, device, std::this_thread::get_id()});
        return S_OK;
    }
    // Mutable so the const accessors can still lock it.
    mutable std::mutex mutex_;
    std::vector<Notice> notices_;
};

// Records frame completions with the thread they came on.
class RecordingOutputCallback final : public VirtualDeckLinkRefCounted<IDeckLinkVideoOutputCallback> {
public:
    struct Completion {
        IDeckLinkVideoFrame* frame;
        DeckLinkOutputFrameCompletionResult result;
        std::thread::id thread;
    };

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IUnknown::kIID || iid == IDeckLinkVideoOutputCallback::kIID)
            return answer(static_cast<IDeckLinkVideoOutputCallback*>(this), object);
        return noInterface(object);
    }
    HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* frame, DeckLinkOutputFrameCompletionResult result) override
    {
        std::lock_guard lock(mutex_);
        completions_.push_back({frame, result, std::this_thread::get_id()});
        return S_OK;
    }
    // Only counts the stops; unlike completions, it keeps no thread id.
    HRESULT ScheduledPlaybackHasStopped() override
    {
        std::lock_guard lock(mutex_);
        ++stops_;
        return S_OK;
    }

    std::vector<Completion> completions() const
    {
        std::lock_guard lock(mutex_);
        return completions_;
    }
    int stops() const
    {
        std::lock_guard lock(mutex_);
        return stops_;
    }

private:
    ~RecordingOutputCallback() override = default;
    mutable std::mutex mutex_;
    std::vector<Completion> completions_;
    int stops_ = 0;
};

// A '2vuy' frame of the given size whose buffer was written and closed again.
inline com_ptr<IDeckLinkMutableVideoFrame> makeFrame(IDeckLinkOutput* output, int32_t width, int32_t height,
    DeckLinkPixelFormat format = kDeckLinkPixelFormat8BitYUV, uint32_t flags = kDeckLinkFrameFlagDefault)
{
    int32_t rowBytes = 0;
    // The row size comes from the output for this format and width, so the frame matches what the
    // driver expects. A failure returns an empty pointer before any frame exists.
    if (output->RowBytesForPixelFormat(format, width, &rowBytes) != S_OK)
        return {};
    com_ptr<IDeckLinkMutableVideoFrame> frame;
    if (output->CreateVideoFrame(width, height, rowBytes, format, flags, frame.put()) != S_OK)
        return {};
    com_ptr<IDeckLinkVideoBuffer> buffer = queryInterface<IDeckLinkVideoBuffer>(frame.get());
    // Access must be opened before GetBytes and closed afterwards. If the buffer interface or
    // StartAccess is missing, the frame is returned unfilled.
    if (buffer && buffer->StartAccess(kDeckLinkBufferAccessWrite) == S_OK) {
        void* bytes = nullptr;
        if (buffer->GetBytes(&bytes) == S_OK)
            std::fill_n(static_cast<uint8_t*>(bytes), size_t(rowBytes) * size_t(height), uint8_t(0x80));
        buffer->EndAccess(kDeckLinkBufferAccessWrite);
    }
    return frame;
}

// Only the display name is set; every other spec field keeps its default.
inline VirtualDeckLinkDeviceSpec deviceNamed(const std::string& name)
{
    VirtualDeckLinkDeviceSpec spec;
    spec.displayName = name;
    return spec;
}

inline com_ptr<IDeckLinkOutput> outputOf(IDeckLink* device)
{
    return queryInterface<IDeckLinkOutput>(device);
}
