#pragma once

// Whether Qt took up a thread it did not start. The first time such a thread asks Qt for its
// per-thread data (which QThread it is, or the font caches that drawing text fills), Qt makes a
// QThread object for it on that thread, and cleans that data up only when the thread exits.
// Qt's object-creation hook (the one debugging tools use) counts the objects made on a marked
// thread while a watch lives.

#include <QObject>
#include <QtGlobal>

#include <atomic>

QT_BEGIN_NAMESPACE
// Qt's hook table (exported by QtCore; its layout is versioned by the table itself).
extern quintptr Q_CORE_EXPORT qtHookData[];
QT_END_NAMESPACE

class QtThreadAdoptionWatch {
public:
    QtThreadAdoptionWatch()
    {
        previous_ = qtHookData[kAddQObject];
        made().store(0);
        qtHookData[kAddQObject] = reinterpret_cast<quintptr>(&objectMade);
    }
    ~QtThreadAdoptionWatch() { qtHookData[kAddQObject] = previous_; }
    QtThreadAdoptionWatch(const QtThreadAdoptionWatch&) = delete;
    QtThreadAdoptionWatch& operator=(const QtThreadAdoptionWatch&) = delete;

    // Whether this Qt has the hook where the watch expects it.
    static bool available() { return qtHookData[kHookDataSize] > quintptr(kAddQObject); }
    // Called on the thread to watch, before it does anything with Qt.
    static void markThisThread() { marked() = true; }
    // Qt objects made on marked threads since the watch began.
    int objectsMadeOnMarkedThreads() const { return made().load(); }

private:
    // Indexes in the table: its size, and the object-creation hook.
    static constexpr int kHookDataSize = 1;
    static constexpr int kAddQObject = 3;

    static bool& marked()
    {
        thread_local bool isMarked = false;
        return isMarked;
    }
    static std::atomic<int>& made()
    {
        static std::atomic<int> count{0};
        return count;
    }
    static void objectMade(QObject*)
    {
        if (marked())
            ++made();
    }

    quintptr previous_ = 0;
};
