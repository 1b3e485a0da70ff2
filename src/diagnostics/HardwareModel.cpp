#include "diagnostics/HardwareModel.h"

#include <QFile>

#include <sys/utsname.h>

namespace {

// Firmware files are tiny; anything longer is not a model name.
constexpr qint64 kMaxModelBytes = 4096;

QString readModelFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.read(kMaxModelBytes);
    // Device-tree strings end in a zero byte; the text is what comes before the first one.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromUtf8(bytes).trimmed();
}

QString machineArchitecture()
{
    utsname name{};
    if (::uname(&name) != 0)
        return {};
    return QString::fromUtf8(name.machine).trimmed();
}

} // namespace

QString hardwareModelName()
{
    return hardwareModelName(QStringLiteral("/"));
}

QString hardwareModelName(const QString& rootFolder)
{
    QString root = rootFolder;
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    static const char* const kSources[] = {
        "/sys/class/dmi/id/product_name",
        "/sys/firmware/devicetree/base/model",
        "/proc/device-tree/model",
    };
    for (const char* source : kSources) {
        const QString model = readModelFile(root + QLatin1String(source));
        if (!model.isEmpty())
            return model;
    }
    return machineArchitecture();
}
