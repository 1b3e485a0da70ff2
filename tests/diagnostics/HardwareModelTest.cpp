/*
 * Checks hardwareModelName, which reads firmware model files below a given root. It takes the
 * first name that is not blank, checking the DMI product name before the device-tree model. It
 * cuts the name at the first NUL, drops the line end and replaces invalid UTF-8. With nothing
 * readable it falls back to the uname machine architecture. Fixtures live under a temporary root,
 * so the host's own files play no part, and a final test calls it on the real machine.
 */
#include "diagnostics/HardwareModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace {

const QString kDmi = QStringLiteral("/sys/class/dmi/id/product_name");
const QString kDeviceTree = QStringLiteral("/sys/firmware/devicetree/base/model");
const QString kProcDeviceTree = QStringLiteral("/proc/device-tree/model");

void writeFixture(const QString& root, const QString& path, const QByteArray& bytes)
{
    // The paths start with '/', so the root joins them directly.
    const QString full = root + path;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString machine()
{
    utsname name{};
    ::uname(&name);
    return QString::fromUtf8(name.machine);
}

TEST(HardwareModelNameTest, ReadsTheFirstUsableFirmwareName)
{
    struct Case {
        const char* label;
        std::vector<std::pair<QString, QByteArray>> files;
        QString expected; // empty: the machine architecture
    };
    // The device-tree values end in a NUL that is counted in their sizes. The 17-byte one has
    // bytes after its NUL that must be cut off, and \xff is invalid UTF-8 that must become U+FFFD.
    const Case cases[] = {
        {"dmi with line end", {{kDmi, "ThinkPad X1 Carbon Gen 9\n"}}, QStringLiteral("ThinkPad X1 Carbon Gen 9")},
        {"dmi wins over device tree", {{kDmi, "OptiPlex 7090\n"}, {kDeviceTree, QByteArray("Board", 6)}},
         QStringLiteral("OptiPlex 7090")},
        {"blank dmi falls through", {{kDmi, "  \n"}, {kDeviceTree, QByteArray("Raspberry Pi 4 Model B Rev 1.4\0", 31)}},
         QStringLiteral("Raspberry Pi 4 Model B Rev 1.4")},
        {"proc device tree", {{kProcDeviceTree, QByteArray("Pine64 Board\0junk", 17)}}, QStringLiteral("Pine64 Board")},
        {"invalid bytes replaced", {{kDmi, "Model\xff X\n"}}, QStringLiteral("Model\uFFFD X")},
        {"nothing readable", {}, QString()},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        for (const auto& [path, bytes] : c.files)
            writeFixture(root.path(), path, bytes);
        const QString model = hardwareModelName(root.path() + QStringLiteral("/"));
        // An empty expected value means the fallback, which is the architecture uname reports.
        EXPECT_EQ(model, c.expected.isEmpty() ? machine() : c.expected) << c.label;
        EXPECT_FALSE(model.contains(QChar(0))) << c.label;
        EXPECT_FALSE(model.endsWith(QLatin1Char('\n'))) << c.label;
    }
}

TEST(HardwareModelNameTest, ThisMachineHasAName)
{
    // On a real host the result must not be empty and must carry no surrounding whitespace.
    const QString model = hardwareModelName();
    EXPECT_FALSE(model.isEmpty());
    EXPECT_EQ(model, model.trimmed());
}

} // namespace
