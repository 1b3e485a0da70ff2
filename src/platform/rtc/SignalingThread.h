#pragma once

// The factory's signalling thread: runs posted tasks one at a time, in posting order
// (not for use outside this folder).

#include <functional>
#include <memory>

class SignalingThread {
public:
    SignalingThread();
    // Runs no further task; waits for the one in progress unless called on this very thread.
    ~SignalingThread();
    SignalingThread(const SignalingThread&) = delete;
    SignalingThread& operator=(const SignalingThread&) = delete;

    // Queues task; never blocks for long. Tasks posted after destruction began are dropped.
    void post(std::function<void()> task);
    bool isCurrent() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
