#pragma once

#include <QObject>
#include <QPointer>

// A delegate held weakly: the object behind it must be a QObject, and get() gives nothing once
// that object is destroyed.
template <typename T>
class WeakDelegate {
public:
    WeakDelegate() = default;
    explicit WeakDelegate(T* delegate)
        : delegate_(delegate)
        , guard_(dynamic_cast<QObject*>(delegate))
    {
        Q_ASSERT(!delegate || guard_);
    }

    T* get() const { return guard_ ? delegate_ : nullptr; }

private:
    T* delegate_ = nullptr;
    QPointer<QObject> guard_;
};
