#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

// Runs the main thread's event loop until done() holds or the time is up; returns done().
template <typename Pred>
bool waitFor(Pred done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Runs the event loop for the given time.
inline void spinEventLoop(int ms)
{
    waitFor([] { return false; }, ms);
}
