#pragma once

#include <QObject>

#include <functional>

// Runs fn on the main thread's event loop (queued, also when called from the main thread).
void postToMain(std::function<void()> fn);
// The same, dropped when context is destroyed before it runs.
void postToMain(QObject* context, std::function<void()> fn);
// Runs fn on the main thread after the delay; cannot be cancelled.
void runAfter(double seconds, std::function<void()> fn);
// Runs fn on the main thread after the delay unless context is destroyed first.
void runAfter(double seconds, QObject* context, std::function<void()> fn);
bool isMainThread();
