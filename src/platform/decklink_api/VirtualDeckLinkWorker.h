#pragma once

// The virtual driver's thread: runs posted tasks in order and the timed work of its playback
// engines (frame completions) when their clock time comes. Every callback of the driver into the
// program runs here.

#include "platform/decklink_api/VirtualDeckLinkClock.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

class VirtualDeckLinkTimedSource {
public:
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

    virtual ~VirtualDeckLinkTimedSource() = default;
    // Clock time of the next event, kNever when none is pending. The thread asks last thing before
    // it waits and waits no longer than the earliest answer, so a source needs to wake it only for
    // an event earlier than the one it last named.
    virtual int64_t nextEventNs() = 0;
    // Handles everything due at nowNs.
    virtual void runDue(int64_t nowNs) = 0;
};

class VirtualDeckLinkWorker {
public:
    explicit VirtualDeckLinkWorker(std::shared_ptr<VirtualDeckLinkClock> clock);
    // Stops the thread; tasks not yet run are dropped.
    ~VirtualDeckLinkWorker();
    VirtualDeckLinkWorker(const VirtualDeckLinkWorker&) = delete;
    VirtualDeckLinkWorker& operator=(const VirtualDeckLinkWorker&) = delete;

    const std::shared_ptr<VirtualDeckLinkClock>& clock() const { return clock_; }

    void post(std::function<void()> task);
    // The source is held weakly and forgotten once it is gone.
    void addSource(std::weak_ptr<VirtualDeckLinkTimedSource> source);
    // Makes the thread look at its sources again (a new event, a moved clock).
    void wake();
    // How many times wake() was called.
    uint64_t wakeUps() const;
    // Returns once everything posted before the call has run and everything due has been handled.
    // Returns at once on the driver thread itself.
    void waitUntilIdle();
    bool onWorkerThread() const;

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    const std::shared_ptr<VirtualDeckLinkClock> clock_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};
