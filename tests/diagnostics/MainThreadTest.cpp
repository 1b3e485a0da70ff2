#include "diagnostics/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include "support/EventLoopWait.h"
#include "support/QtThreadAdoption.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(MainThreadTest, PostFromWorkerRunsOnTheMainThread)
{
    std::atomic<bool> ran{false};
    std::atomic<bool> onMain{false};
    std::thread worker([&] {
        postToMain([&] {
            onMain = isMainThread();
            ran = true;
        });
    });
    worker.join();
    ASSERT_TRUE(waitFor([&] { return ran.load(); }));
    EXPECT_TRUE(onMain.load());
}

// A streaming thread asks on every frame; Qt must not take it up for that, or its per-thread data
// is cleaned up whenever the thread happens to exit, after Qt itself at the end of the process.
// Asking Qt which thread this is takes the thread up, and shows that the watch sees it.
TEST(MainThreadTest, AskingFromAThreadQtDidNotStartLeavesItAlone)
{
    ASSERT_TRUE(QtThreadAdoptionWatch::available());
    struct Case {
        const char* name;
        std::function<bool()> ask;
        bool takesUp;
    };
    const Case cases[] = {
        {"isMainThread", [] { return isMainThread(); }, false},
        {"QThread::currentThread", [] { return QThread::currentThread() == qApp->thread(); }, true},
    };
    for (const Case& c : cases) {
        QtThreadAdoptionWatch watch;
        bool onMain = true;
        std::thread plain([&] {
            QtThreadAdoptionWatch::markThisThread();
            onMain = c.ask();
        });
        plain.join();
        EXPECT_FALSE(onMain) << c.name;
        EXPECT_EQ(watch.objectsMadeOnMarkedThreads() > 0, c.takesUp) << c.name;
    }
    EXPECT_TRUE(isMainThread());
}

TEST(MainThreadTest, CallFromAThreadThatLivesOnSeesWhatItWasGiven)
{
    // The poster keeps running while the call runs, so only the hand-over itself orders the two
    // (the race checker's build reports any part of the call it does not cover).
    struct Case {
        const char* name;
        std::function<void(std::function<void()>)> post;
    };
    QObject context;
    const Case cases[] = {
        {"postToMain", [](std::function<void()> fn) { postToMain(std::move(fn)); }},
        {"postToMain with a context", [&context](std::function<void()> fn) { postToMain(&context, std::move(fn)); }},
        {"runAfter", [](std::function<void()> fn) { runAfter(0, std::move(fn)); }},
        {"runAfter with a context", [&context](std::function<void()> fn) { runAfter(0, &context, std::move(fn)); }},
    };
    for (const Case& c : cases) {
        std::atomic<bool> ran{false};
        std::atomic<bool> finish{false};
        std::vector<int> seen;
        std::thread poster([&] {
            const std::vector<int> values(64, 7);
            c.post([&seen, &ran, values] {
                seen = values;
                ran = true;
            });
            while (!finish)
                std::this_thread::yield();
        });
        const bool done = waitFor([&] { return ran.load(); });
        finish = true;
        poster.join();
        ASSERT_TRUE(done) << c.name;
        EXPECT_EQ(seen, std::vector<int>(64, 7)) << c.name;
    }
}

TEST(MainThreadTest, CallThrownAwayUnrunIsDestroyedAfterWhatItWasGiven)
{
    // Posted calls still queued when the application goes are destroyed without running, while
    // their poster may still be running.
    std::atomic<bool> posted{false};
    std::atomic<bool> finish{false};
    bool ran = false;
    auto payload = std::make_shared<std::vector<int>>(64, 7);
    std::thread poster([&, payload]() mutable {
        postToMain([&ran, payload] { ran = payload->size() == 64; });
        payload.reset();
        // Relaxed: Qt's own lock orders the posting before the event's removal; this only says when.
        posted.store(true, std::memory_order_relaxed);
        while (!finish)
            std::this_thread::yield();
    });
    while (!posted.load(std::memory_order_relaxed))
        std::this_thread::yield();
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    finish = true;
    poster.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(payload.use_count(), 1);
}

TEST(MainThreadTest, RunAfterIsDroppedWhenItsContextIsGone)
{
    bool keptRan = false;
    bool droppedRan = false;
    auto kept = std::make_unique<QObject>();
    auto dropped = std::make_unique<QObject>();
    runAfter(0.05, kept.get(), [&] { keptRan = true; });
    std::thread worker([&] { runAfter(0.05, dropped.get(), [&] { droppedRan = true; }); });
    worker.join();
    dropped.reset();
    ASSERT_TRUE(waitFor([&] { return keptRan; }));
    spinEventLoop(150);
    EXPECT_FALSE(droppedRan);
}

TEST(MainThreadTest, RunAfterWaitsAtLeastTheDelay)
{
    QElapsedTimer timer;
    timer.start();
    qint64 elapsed = -1;
    runAfter(0.1, [&] { elapsed = timer.elapsed(); });
    ASSERT_TRUE(waitFor([&] { return elapsed >= 0; }));
    EXPECT_GE(elapsed, 95);
}

} // namespace
