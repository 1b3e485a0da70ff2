/*
 * Runs one thread in repeated passes. Each pass runs every posted task, then lets each registered
 * timed source run what is due and report its next event time. The thread then sleeps until the
 * earliest of those times, or until a post, wake, added source or stop. The shared State holds the
 * task queue, the sources as weak references, and the wake and idle counters. waitUntilIdle uses
 * tickets to wait for a pass that began after its request and found nothing left to do.
 */
#include "platform/decklink_api/VirtualDeckLinkWorker.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

// Shared with the thread, so that the thread may outlive the worker object when the last owner
// lets go of it on the thread itself.
struct VirtualDeckLinkWorker::State {
    explicit State(std::shared_ptr<VirtualDeckLinkClock> c) : clock(std::move(c)) { }

    const std::shared_ptr<VirtualDeckLinkClock> clock;
    std::thread::id threadId;

    // Guarded by mutex.
    std::mutex mutex;
    std::condition_variable wakeUp;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    std::vector<std::weak_ptr<VirtualDeckLinkTimedSource>> sources;
    bool stop = false;
    bool wakeRequested = false;
    uint64_t wakeUps = 0;
    uint64_t idleRequested = 0;
    uint64_t idleReached = 0;
};

VirtualDeckLinkWorker::VirtualDeckLinkWorker(std::shared_ptr<VirtualDeckLinkClock> clock)
    : clock_(std::move(clock))
    , state_(std::make_shared<State>(clock_))
{
    // Holding the mutex while the thread starts makes run's first lock wait until threadId is set,
    // so onWorkerThread never reads it unset.
    std::unique_lock lock(state_->mutex);
    thread_ = std::thread(&VirtualDeckLinkWorker::run, state_);
    state_->threadId = thread_.get_id();
}

VirtualDeckLinkWorker::~VirtualDeckLinkWorker()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wakeUp.notify_all();
    // Joining from the worker thread itself would throw, so the thread is detached and finishes on
    // the State it shares.
    if (std::this_thread::get_id() == thread_.get_id())
        thread_.detach();
    else
        thread_.join();
}

void VirtualDeckLinkWorker::post(std::function<void()> task)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->wakeUp.notify_all();
}

void VirtualDeckLinkWorker::addSource(std::weak_ptr<VirtualDeckLinkTimedSource> source)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->sources.push_back(std::move(source));
        // The wake flag forces another pass, so the new source is asked for its next event before
        // the thread sleeps.
        state_->wakeRequested = true;
    }
    state_->wakeUp.notify_all();
}

void VirtualDeckLinkWorker::wake()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->wakeRequested = true;
        ++state_->wakeUps;
    }
    state_->wakeUp.notify_all();
}

uint64_t VirtualDeckLinkWorker::wakeUps() const
{
    std::lock_guard lock(state_->mutex);
    return state_->wakeUps;
}

void VirtualDeckLinkWorker::waitUntilIdle()
{
    // Waiting here would block the very thread that has to reach idle.
    if (onWorkerThread())
        return;
    std::unique_lock lock(state_->mutex);
    // Example: this request takes ticket 3 while a pass that began at ticket 2 is running. That
    // pass records idleReached 2, which does not end the wait, and wakeRequested forces a new pass
    // that records 3.
    const uint64_t ticket = ++state_->idleRequested;
    state_->wakeRequested = true;
    state_->wakeUp.notify_all();
    state_->idle.wait(lock, [&] { return state_->idleReached >= ticket || state_->stop; });
}

bool VirtualDeckLinkWorker::onWorkerThread() const
{
    std::lock_guard lock(state_->mutex);
    return std::this_thread::get_id() == state_->threadId;
}

void VirtualDeckLinkWorker::run(std::shared_ptr<State> state)
{
    std::unique_lock lock(state->mutex);
    while (true) {
        const uint64_t ticket = state->idleRequested;
        state->wakeRequested = false;
        // Tasks and a copy of the sources are taken under the lock but run without it, so a task
        // or runDue may post, wake or add sources without deadlocking.
        std::deque<std::function<void()>> tasks = std::move(state->tasks);
        state->tasks.clear();
        std::vector<std::weak_ptr<VirtualDeckLinkTimedSource>> sources = state->sources;
        lock.unlock();

        for (std::function<void()>& task : tasks)
            task();
        // Clearing here destroys the tasks' captured state before the mutex is taken again.
        tasks.clear();

        const int64_t now = state->clock->nowNs();
        int64_t next = VirtualDeckLinkTimedSource::kNever;
        for (const std::weak_ptr<VirtualDeckLinkTimedSource>& weak : sources) {
            if (std::shared_ptr<VirtualDeckLinkTimedSource> source = weak.lock()) {
                source->runDue(now);
                next = std::min(next, source->nextEventNs());
            }
        }
        sources.clear();

        lock.lock();
        std::erase_if(state->sources, [](const auto& weak) { return weak.expired(); });
        if (state->stop)
            break;
        // A new pass starts at once if work arrived during this one or a source's event is already
        // due.
        if (!state->tasks.empty() || state->wakeRequested || next <= now)
            continue;
        // Idle is reported only for the ticket read at the start of this pass.
        state->idleReached = ticket;
        state->idle.notify_all();
        auto woken = [&] { return state->stop || state->wakeRequested || !state->tasks.empty(); };
        // With nothing scheduled, or with a manual clock, the thread waits with no deadline, so
        // only a post, wake, added source or stop ends the wait.
        if (next == VirtualDeckLinkTimedSource::kNever || state->clock->kind() == VirtualDeckLinkClock::Kind::Manual)
            state->wakeUp.wait(lock, woken);
        else
            state->wakeUp.wait_until(lock, state->clock->steadyTimeAt(next), woken);
    }
    // Releases waitUntilIdle callers, whose predicate also accepts stop.
    state->idle.notify_all();
}
