#pragma once

#include <QObject>

// Application-wide notifications, posted without a sender and observed by whoever connects.
class AppNotifications : public QObject {
    Q_OBJECT
public:
    static AppNotifications& shared();

signals:
    // The stream window asks to be left (back button, Escape). Main thread.
    void streamControllerPop();
};
