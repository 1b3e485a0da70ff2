#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points the user's folders into a temporary directory for as long as it lives, so that what a
// benchmark stores (settings, session logs) never reaches the real home. Make it before the
// application object.
class ThrowAwayHome {
public:
    ThrowAwayHome()
    {
        qputenv("HOME", dir_.path().toUtf8());
        qputenv("XDG_DATA_HOME", (dir_.path() + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + QStringLiteral("/.config")).toUtf8());
    }

private:
    QTemporaryDir dir_;
};
