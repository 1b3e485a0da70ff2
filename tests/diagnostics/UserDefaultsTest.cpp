/*
 * Tests UserDefaults::restrictFileToUser against the settings file on disk: it clears group and
 * other permission bits and keeps the owner's, so 0644 becomes 0600 while 0400 stays 0400, a
 * stored value survives the changes, and a missing file is not created.
 */
#include "diagnostics/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kKey = QStringLiteral("userDefaultsTestValue");

mode_t fileMode(const QByteArray& path)
{
    struct stat info{};
    // Returns only the permission bits, or 0 when stat fails.
    return ::stat(path.constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST(UserDefaultsTest, StartNarrowsAWiderSettingsFileToTheUser)
{
    const QByteArray path = QFile::encodeName(UserDefaults::filePath());
    // Writing a value first makes the settings file exist before chmod is tried on it.
    UserDefaults::setString(kKey, QStringLiteral("kept"));
    struct Case {
        mode_t before;
        mode_t after;
    };
    const Case cases[] = {{0644, 0600}, {0666, 0600}, {0640, 0600}, {0604, 0600}, {0600, 0600}, {0400, 0400}};
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(path.constData(), c.before), 0);
        UserDefaults::restrictFileToUser();
        EXPECT_EQ(fileMode(path), c.after) << std::oct << c.before;
    }
    // Puts owner read-write back after the 0400 case left the file read-only, before the value is
    // read back and removed.
    ASSERT_EQ(::chmod(path.constData(), 0600), 0);
    EXPECT_EQ(UserDefaults::string(kKey), QStringLiteral("kept"));
    UserDefaults::remove(kKey);
}

TEST(UserDefaultsTest, StartLeavesAMissingSettingsFileMissing)
{
    const QString path = UserDefaults::filePath();
    QFile::remove(path);
    UserDefaults::restrictFileToUser();
    EXPECT_FALSE(QFileInfo::exists(path));
}

} // namespace
