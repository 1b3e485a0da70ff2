/*
 * Tests the version ordering and validation used by the updater. compare gives -1, 0 or 1,
 * compareReleases orders by short version before build, and isValid decides which version strings
 * are accepted.
 */
#include "platform/updater/VersionCompare.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* a;
    const char* b;
    int expected;
};

TEST(VersionCompareTest, OrdersReleaseNumbers)
{
    // Components compare as numbers, so 1.10 > 1.9 and 010 equals 10, and missing trailing
    // components count as zero. A letter or dash suffix marks a pre-release below the plain
    // release, with b before rc and b2 before b10. Thirty-digit numbers still compare, and letters
    // ignore case.
    const Case cases[] = {
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"2.0", "2.0", 0},
        {"1.0", "1.0.0", 0},
        {"1.0.1", "1.0", 1},
        {"1.0", "1.0.1", -1},
        {"1.0b2", "1.0", -1},
        {"1.0", "1.0b2", 1},
        {"1.0b2", "1.0b10", -1},
        {"1.0b1", "1.0rc1", -1},
        {"1.0-rc.1", "1.0", -1},
        {"1.0.1", "1.0b1", 1},
        {"010", "10", 0},
        {"120", "99", 1},
        {"123456789012345678901234567890", "123456789012345678901234567889", 1},
        {"1.2 Beta", "1.2 beta", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VersionCompare::compare(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected)
            << c.a << " vs " << c.b;
    }
}

TEST(VersionCompareTest, ValidVersions)
{
    // A version must start with a digit; a leading v, a leading dot, and characters such as a
    // semicolon, a slash or a newline are refused.
    for (const char* good : {"1", "1.0", "1.10.3", "2.0b1", "3.1-rc.2", "4.0+build.7", "120"})
        EXPECT_TRUE(VersionCompare::isValid(QString::fromLatin1(good))) << good;
    for (const char* bad : {"", "v1.0", ".1", "1.0;rm", "1.0/2", "beta", "1.0\n"})
        EXPECT_FALSE(VersionCompare::isValid(QString::fromLatin1(bad))) << bad;
}

TEST(VersionCompareTest, ShortVersionsDecideBeforeBuilds)
{
    using R = VersionCompare::Release;
    EXPECT_GT(VersionCompare::compareReleases(R{"1.10", "3"}, R{"1.9", "7"}), 0);
    EXPECT_GT(VersionCompare::compareReleases(R{"1.2", "7"}, R{"1.2", "5"}), 0);
    EXPECT_EQ(VersionCompare::compareReleases(R{"1.2", "5"}, R{"1.2", "5"}), 0);
    // Without a short version on one side, the builds decide.
    EXPECT_GT(VersionCompare::compareReleases(R{"", "12"}, R{"1.0.0", "11"}), 0);
    EXPECT_LT(VersionCompare::compareReleases(R{"", "1"}, R{"1.0.0", "2"}), 0);
}

} // namespace
