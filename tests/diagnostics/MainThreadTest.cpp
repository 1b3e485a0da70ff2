#include "diagnostics/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include "support/EventLoopWait.h"

#include <atomic>
#include <memory>
#include <thread>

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
