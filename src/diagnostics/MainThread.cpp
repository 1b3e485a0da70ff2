#include "diagnostics/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>

#if defined(__SANITIZE_THREAD__)
#include <mutex>
#endif

namespace {

#if defined(__SANITIZE_THREAD__)
// Qt hands a queued call to the main thread under its own locks, which the race checker cannot see.
// The poster holds this lock while Qt builds and posts the call, and the call takes it before it runs
// and again before it is destroyed (also when it never runs): all the poster did, building the call
// included, happens before either. Recursive: the poster may drop the last hold on a call the main
// thread threw away unrun while it still holds the lock.
std::recursive_mutex handOver;

void takeHandOver()
{
    std::lock_guard lock(handOver);
}

template <typename Call>
class HandedOver {
public:
    explicit HandedOver(Call call)
        : call_(std::move(call))
    {
    }
    HandedOver(HandedOver&&) = default;
    ~HandedOver() { takeHandOver(); }

    void operator()()
    {
        takeHandOver();
        call_();
    }

private:
    Call call_;
};
#endif

// Queues call on the application's event loop.
template <typename Call>
void postQueued(QCoreApplication* app, Call call)
{
#if defined(__SANITIZE_THREAD__)
    std::lock_guard lock(handOver);
    QMetaObject::invokeMethod(app, HandedOver<Call>(std::move(call)), Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
#endif
}

// The application's thread, noted as each application object is made (on that thread). Compared
// by native id: asking Qt for the current QThread makes Qt take up a thread it did not start.
std::atomic<Qt::HANDLE> applicationThread{nullptr};

void noteApplicationThread()
{
    applicationThread.store(QThread::currentThreadId());
}

int toMilliseconds(double seconds)
{
    return seconds <= 0 ? 0 : static_cast<int>(std::lround(seconds * 1000.0));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(noteApplicationThread)

void postToMain(std::function<void()> fn)
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        postQueued(app, std::move(fn));
    }
}

void postToMain(QObject* context, std::function<void()> fn)
{
    QPointer<QObject> guard(context);
    postToMain([guard, fn = std::move(fn)] {
        if (guard)
            fn();
    });
}

void runAfter(double seconds, std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    const int ms = toMilliseconds(seconds);
    if (isMainThread()) {
        QTimer::singleShot(ms, app, std::move(fn));
        return;
    }
    // Timers belong to the main thread, so the timer is started there.
    postQueued(app, [app, ms, fn = std::move(fn)]() mutable { QTimer::singleShot(ms, app, std::move(fn)); });
}

void runAfter(double seconds, QObject* context, std::function<void()> fn)
{
    QPointer<QObject> guard(context);
    runAfter(seconds, [guard, fn = std::move(fn)] {
        if (guard)
            fn();
    });
}

bool isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThreadId() == applicationThread.load();
}
