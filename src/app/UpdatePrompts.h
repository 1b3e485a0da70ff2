#pragma once

#include "platform/updater/Appcast.h"

#include <QString>

// What the viewer is told about updates. The dialogs implement it; every call returns at once.
class UpdatePrompts {
public:
    virtual ~UpdatePrompts() = default;
    // notes: the release notes as plain text or HTML; empty when there are none.
    virtual void showUpdateAvailable(const AppcastItem& release, const QString& currentVersion,
                                     const QString& notes) = 0;
    virtual void showUpToDate(const QString& currentVersion) = 0;
    virtual void showCheckFailed() = 0;
    virtual void showChecksOff() = 0;
};
