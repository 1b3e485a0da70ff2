/*
 * Tests VTUserDefault, a typed setting stored as JSON text under a key in UserDefaults. Helpers
 * write and read the raw stored text directly, so a test can plant what another writer might leave
 * and see exactly what was written. Cases cover reading stored texts into each type with fallback
 * to the default, compact encoding of strings and numbers, dropping values that have no JSON form,
 * removal, file permissions and the keys AppSettings uses. The fixture removes the test key after
 * each test.
 */
#include "diagnostics/AppSettings.h"
#include "diagnostics/UserDefaults.h"
#include "diagnostics/VTUserDefault.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace {

const QString kKey = QStringLiteral("vtUserDefaultTestValue");

// The raw text under a key, as another writer of the store would leave it.
void storeRaw(const QString& key, const char* raw)
{
    // A null text stands for a missing key, so the key is removed rather than given an empty
    // string, which is its own case in the table.
    if (raw)
        UserDefaults::setString(key, QString::fromUtf8(raw));
    else
        UserDefaults::remove(key);
}

QString storedRaw(const QString& key)
{
    // A missing key reads as the marker <missing>, distinct from an empty stored text.
    return UserDefaults::string(key).value_or(QStringLiteral("<missing>"));
}

class VTUserDefaultTest : public ::testing::Test {
protected:
    void TearDown() override { UserDefaults::remove(kKey); }
};

TEST_F(VTUserDefaultTest, StoredTextsReadAsValuesOrDefaults)
{
    // Four typed views of one key; each case stores one text and reads it through all four.
    const VTUserDefault<QString> text(kKey, QStringLiteral("fallback"));
    const VTUserDefault<double> number(kKey, -1.0);
    const VTUserDefault<int> whole(kKey, -1);
    const VTUserDefault<bool> flag(kKey, false);

    struct Case {
        const char* raw; // nullptr: key missing
        QString asText;
        double asNumber;
        int asWhole;
        bool asFlag;
    };
    const QString d = QStringLiteral("fallback");
    // Only a single JSON value of the matching type is accepted, surrounding spaces allowed: the
    // int view takes 1e3 as 1000 but falls back on -0.5 and on 3000000000, the bool view takes
    // only true and not 1, a quoted "42" is only text, and null, objects, arrays, bare words and
    // an empty text all give the defaults. The JSON empty string gives an empty QString, not the
    // fallback.
    const Case cases[] = {
        {nullptr, d, -1, -1, false},
        {R"("Ann")", QStringLiteral("Ann"), -1, -1, false},
        {"Ann", d, -1, -1, false},                      // not JSON
        {R"("Ann)", d, -1, -1, false},                  // unterminated
        {R"("")", QString(), -1, -1, false},
        {R"(  "Ann"  )", QStringLiteral("Ann"), -1, -1, false},
        {R"("Ann" "Bob")", d, -1, -1, false},           // two values
        {R"("Ann"],["Bob")", d, -1, -1, false},
        {R"("a\/b\u00e9")", QStringLiteral("a/b\u00e9"), -1, -1, false},
        {"42", d, 42, 42, false},
        {"-0.5", d, -0.5, -1, false},
        {"1e3", d, 1000, 1000, false},
        {"3000000000", d, 3e9, -1, false},              // beyond int
        {"true", d, -1, -1, true},
        {"1", d, 1, 1, false},                          // a number is no Boolean
        {R"("42")", QStringLiteral("42"), -1, -1, false},
        {R"({"name":"Ann"})", d, -1, -1, false},
        {R"(["Ann"])", d, -1, -1, false},
        {"null", d, -1, -1, false},
        {"", d, -1, -1, false},
    };
    for (const Case& c : cases) {
        storeRaw(kKey, c.raw);
        const char* label = c.raw ? c.raw : "<missing>";
        EXPECT_EQ(text.wrappedValue(), c.asText) << label;
        EXPECT_EQ(number.wrappedValue(), c.asNumber) << label;
        EXPECT_EQ(whole.wrappedValue(), c.asWhole) << label;
        EXPECT_EQ(flag.wrappedValue(), c.asFlag) << label;
    }
}

TEST_F(VTUserDefaultTest, WritesCompactJsonTextAndReadsItBack)
{
    const VTUserDefault<QString> text(kKey, QString());
    struct Case {
        QString value;
        QString stored;
    };
    // Quotes, backslash and control characters are written as JSON escapes, other characters
    // outside ASCII are written as they are, and each stored text reads back to the exact value
    // written.
    const Case cases[] = {
        {QStringLiteral("Ann"), QStringLiteral(R"("Ann")")},
        {QStringLiteral("https://a.example/b"), QStringLiteral(R"("https://a.example/b")")},
        {QStringLiteral("say \"hi\"\\\n\t"), QStringLiteral(R"("say \"hi\"\\\n\t")")},
        {QStringLiteral("bell\x07"), QStringLiteral(R"("bell\u0007")")},
        {QStringLiteral("Zoë 🎬"), QStringLiteral(R"("Zoë 🎬")")},
        {QString(QChar(0xd830)) + QStringLiteral("0"), QStringLiteral(R"("\ud8300")")}, // half a pair: no UTF-8 form
        {QString(), QStringLiteral(R"("")")},
    };
    for (const Case& c : cases) {
        text.setWrappedValue(c.value);
        EXPECT_EQ(storedRaw(kKey), c.stored) << c.stored.toStdString();
        EXPECT_EQ(text.wrappedValue(), c.value) << c.stored.toStdString();
    }
}

TEST_F(VTUserDefaultTest, NumbersAndBooleansRoundTripAsBareValues)
{
    const VTUserDefault<double> number(kKey, 0.0);
    // The expected texts are the shortest form that reads back to the same double, so 0.1 is
    // stored as 0.1 and 1e300 as 1e+300, and whole values carry no fraction.
    const std::pair<double, const char*> numbers[] = {
        {42, "42"}, {0.5, "0.5"}, {-3.25, "-3.25"}, {1700000000.125, "1700000000.125"}, {0.1, "0.1"}, {1e300, "1e+300"}};
    for (const auto& [value, stored] : numbers) {
        number.setWrappedValue(value);
        EXPECT_EQ(storedRaw(kKey), QString::fromLatin1(stored));
        EXPECT_EQ(number.wrappedValue(), value) << stored;
    }
    const VTUserDefault<qint64> whole(kKey, 0);
    whole.setWrappedValue(-7);
    EXPECT_EQ(storedRaw(kKey), QStringLiteral("-7"));
    EXPECT_EQ(whole.wrappedValue(), -7);

    const VTUserDefault<bool> flag(kKey, false);
    flag.setWrappedValue(true);
    EXPECT_EQ(storedRaw(kKey), QStringLiteral("true"));
    EXPECT_TRUE(flag.wrappedValue());
}

TEST_F(VTUserDefaultTest, ValueThatCannotBeEncodedKeepsWhatWasStored)
{
    const VTUserDefault<double> number(kKey, 0.0);
    number.setWrappedValue(2.5);
    // NaN and infinity have no JSON form, so both writes are dropped and the 2.5 written before
    // them stays stored.
    number.setWrappedValue(std::numeric_limits<double>::quiet_NaN());
    number.setWrappedValue(std::numeric_limits<double>::infinity());
    EXPECT_EQ(storedRaw(kKey), QStringLiteral("2.5"));
}

TEST_F(VTUserDefaultTest, RemoveValueGivesTheDefaultAgain)
{
    const VTUserDefault<QString> text(kKey, QStringLiteral("fallback"));
    text.setWrappedValue(QStringLiteral("Ann"));
    text.removeValue();
    // removeValue deletes the key rather than storing the default.
    EXPECT_EQ(storedRaw(kKey), QStringLiteral("<missing>"));
    EXPECT_EQ(text.wrappedValue(), QStringLiteral("fallback"));
}

TEST_F(VTUserDefaultTest, SettingsFileIsReadableByTheUserOnly)
{
    const QByteArray path = QFile::encodeName(UserDefaults::filePath());
    const VTUserDefault<QString> text(kKey, QString());
    text.setWrappedValue(QStringLiteral("first"));
    struct stat info{};
    ASSERT_EQ(::stat(path.constData(), &info), 0);
    // A newly written settings file is readable and writable by the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A file left readable by an earlier writer is narrowed, and stays so across rewrites.
    ASSERT_EQ(::chmod(path.constData(), 0644), 0);
    // Two rewrites check that the first narrows the widened file and the next does not widen it
    // again.
    text.setWrappedValue(QStringLiteral("second"));
    text.setWrappedValue(QStringLiteral("third"));
    ASSERT_EQ(::stat(path.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(text.wrappedValue(), QStringLiteral("third"));
}

TEST_F(VTUserDefaultTest, AppSettingsUseTheirKeys)
{
    AppSettings::displayName.setWrappedValue(QStringLiteral("Ann"));
    AppSettings::tavrixCode.setWrappedValue(QStringLiteral("ABC123"));
    EXPECT_EQ(storedRaw(QStringLiteral("displayName")), QStringLiteral(R"("Ann")"));
    EXPECT_EQ(storedRaw(QStringLiteral("tavrixCode")), QStringLiteral(R"("ABC123")"));
    UserDefaults::remove(QStringLiteral("displayName"));
    UserDefaults::remove(QStringLiteral("tavrixCode"));
    // With their keys removed, both settings read back as an empty string.
    EXPECT_EQ(AppSettings::displayName.wrappedValue(), QString());
    EXPECT_EQ(AppSettings::tavrixCode.wrappedValue(), QString());
    // roomJoiningTimeList is checked only for its key name, without reading or writing a value.
    EXPECT_EQ(AppSettings::roomJoiningTimeList.key(), QStringLiteral("roomJoiningTimeList"));
}

} // namespace
