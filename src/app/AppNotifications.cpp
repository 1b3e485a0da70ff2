#include "app/AppNotifications.h"

#include <QCoreApplication>

// One instance, created on first use and parented to the application object that exists at that
// moment.
AppNotifications& AppNotifications::shared()
{
    static AppNotifications* notifications = [] {
        auto* created = new AppNotifications;
        created->setParent(QCoreApplication::instance());
        return created;
    }();
    return *notifications;
}
