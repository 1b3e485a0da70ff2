/*
 * Reports the version and build given at build time, using "?" when a macro is missing or empty,
 * and describes the operating system from QSysInfo.
 */
#include "diagnostics/AppInfo.h"

#include <QSysInfo>

#ifndef TAVRIX_VERSION
#define TAVRIX_VERSION "?"
#endif
#ifndef TAVRIX_BUILD
#define TAVRIX_BUILD "?"
#endif

QString appVersion()
{
    const QString version = QStringLiteral(TAVRIX_VERSION);
    return version.isEmpty() ? QStringLiteral("?") : version;
}

QString appBuild()
{
    const QString build = QStringLiteral(TAVRIX_BUILD);
    return build.isEmpty() ? QStringLiteral("?") : build;
}

// The kernel type gets its first letter upper-cased before the kernel version is appended.
QString operatingSystemDescription()
{
    // e.g. "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64"
    return QSysInfo::prettyProductName() + QStringLiteral(", ") + QSysInfo::kernelType().replace(0, 1, QSysInfo::kernelType().left(1).toUpper())
        + QLatin1Char(' ') + QSysInfo::kernelVersion();
}
