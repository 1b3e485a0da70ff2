#pragma once

// The frame-completion callback the bridge installs on an enabled output: calls its callable for
// every completed frame, whatever the result, on the driver's thread.

#include "platform/decklink_api/DeckLinkComPtr.h"

#include <atomic>
#include <functional>

class OutputCallback final : public IDeckLinkVideoOutputCallback {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* completedFrame, DeckLinkOutputFrameCompletionResult result) override;
    HRESULT ScheduledPlaybackHasStopped() override;

private:
    friend com_ptr<OutputCallback> makeOutputCallback(std::function<void()> completed);
    explicit OutputCallback(std::function<void()> completed) : completed_(std::move(completed)) { }
    ~OutputCallback() override = default;

    const std::function<void()> completed_;
    std::atomic<int32_t> refs_{1};
};

// A new callback with its one reference; completed may be empty.
com_ptr<OutputCallback> makeOutputCallback(std::function<void()> completed);
