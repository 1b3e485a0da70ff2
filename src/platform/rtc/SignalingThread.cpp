#include "platform/rtc/SignalingThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct SignalingThread::State {
    // Guarded by mutex.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;

    std::thread thread;
    std::thread::id threadId;
};

SignalingThread::SignalingThread()
    : state_(std::make_shared<State>())
{
    // The thread keeps the state alive, so it may outlive this object when detached.
    std::shared_ptr<State> state = state_;
    state_->thread = std::thread([state] {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(state->mutex);
                state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
                if (state->stopping)
                    return;
                task = std::move(state->tasks.front());
                state->tasks.pop_front();
            }
            task();
        }
    });
    state_->threadId = state_->thread.get_id();
}

SignalingThread::~SignalingThread()
{
    std::deque<std::function<void()>> dropped;
    {
        // Under the lock: a poster that got in first has finished with the state when this runs.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->tasks);
        state_->wake.notify_all();
    }
    if (isCurrent())
        state_->thread.detach(); // destroyed from within a task: the loop ends when the task returns
    else
        state_->thread.join();
    // Dropped tasks are destroyed here, outside the lock: their captures may own engine objects.
}

void SignalingThread::post(std::function<void()> task)
{
    // The poster keeps the state alive, and wakes the thread under the lock: a task may end the
    // last owner of this object (and so destroy it) as soon as it is queued.
    const std::shared_ptr<State> state = state_;
    std::lock_guard lock(state->mutex);
    if (state->stopping)
        return;
    state->tasks.push_back(std::move(task));
    state->wake.notify_one();
}

bool SignalingThread::isCurrent() const
{
    return std::this_thread::get_id() == state_->threadId;
}
