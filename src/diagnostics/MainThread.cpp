#include "diagnostics/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cmath>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// Qt hands a queued call to the main thread under its own locks, which the race checker cannot see;
// these tell it that everything done before posting happens before the call runs.
[[maybe_unused]] char handOver;

void releaseToMain()
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(&handOver);
#endif
}

void acquireOnMain()
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&handOver);
#endif
}

int toMilliseconds(double seconds)
{
    return seconds <= 0 ? 0 : static_cast<int>(std::lround(seconds * 1000.0));
}

} // namespace

void postToMain(std::function<void()> fn)
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        releaseToMain();
        QMetaObject::invokeMethod(app, [fn = std::move(fn)] {
            acquireOnMain();
            fn();
        }, Qt::QueuedConnection);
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
    releaseToMain();
    QMetaObject::invokeMethod(app, [app, ms, fn = std::move(fn)]() mutable {
        acquireOnMain();
        QTimer::singleShot(ms, app, std::move(fn));
    }, Qt::QueuedConnection);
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
    return app && QThread::currentThread() == app->thread();
}
