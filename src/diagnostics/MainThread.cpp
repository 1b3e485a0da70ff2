#include "diagnostics/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace {

int toMilliseconds(double seconds)
{
    return seconds <= 0 ? 0 : static_cast<int>(std::lround(seconds * 1000.0));
}

} // namespace

void postToMain(std::function<void()> fn)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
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
    QMetaObject::invokeMethod(app, [app, ms, fn = std::move(fn)]() mutable {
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
