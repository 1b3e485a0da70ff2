/*
 * Checks that AppSettings::roomJoiningTimeList stores RoomjointimeModel records as JSON text under
 * the roomJoiningTimeList user-defaults key and reads that text back. Anything that is not an
 * array of complete, well-typed records reads as an empty list. The fixture removes the key after
 * each test so stored text cannot carry over.
 */
#include "diagnostics/AppSettings.h"
#include "diagnostics/RoomjointimeModel.h"
#include "diagnostics/UserDefaults.h"

#include <gtest/gtest.h>

namespace {

const QString kListKey = QStringLiteral("roomJoiningTimeList");

class RoomjointimeModelTest : public ::testing::Test {
protected:
    void TearDown() override { UserDefaults::remove(kListKey); }
};

TEST_F(RoomjointimeModelTest, ListIsStoredAsCompactSortedJson)
{
    const std::vector<RoomjointimeModel> list = {
        {QStringLiteral("room/1"), QStringLiteral("u-7"), 1700000000.25},
        {QStringLiteral("r2"), QStringLiteral("u \"8\""), 1700003600},
    };
    AppSettings::roomJoiningTimeList.setWrappedValue(list);
    // Keys come out sorted and without spaces, the slash stays unescaped, inner quotes are
    // escaped, and the whole-number time has no decimal point.
    EXPECT_EQ(UserDefaults::string(kListKey).value_or(QString()),
              QStringLiteral(R"([{"joiningTime":1700000000.25,"roomId":"room/1","userId":"u-7"},)"
                             R"({"joiningTime":1700003600,"roomId":"r2","userId":"u \"8\""}])"));
    EXPECT_EQ(AppSettings::roomJoiningTimeList.wrappedValue(), list);

    AppSettings::roomJoiningTimeList.setWrappedValue({});
    // An empty list is written as [] rather than removing the key.
    EXPECT_EQ(UserDefaults::string(kListKey).value_or(QString()), QStringLiteral("[]"));
}

TEST_F(RoomjointimeModelTest, StoredListsReadAsRecordsOrEmpty)
{
    struct Case {
        const char* raw;
        std::vector<RoomjointimeModel> expected;
    };
    const RoomjointimeModel a{QStringLiteral("r1"), QStringLiteral("u1"), 12.5};
    const Case cases[] = {
        {R"([{"roomId":"r1","userId":"u1","joiningTime":12.5}])", {a}},
        {R"([{"roomId":"r1","userId":"u1","joiningTime":12.5,"extra":[1,2]}])", {a}},
        {R"([{"joiningTime":12,"roomId":"r1","userId":"u1"}])", {{QStringLiteral("r1"), QStringLiteral("u1"), 12}}},
        // One bad record empties the whole list.
        {R"([{"roomId":"r1","userId":"u1","joiningTime":12.5},{"roomId":"r2","joiningTime":1}])", {}},
        {R"([{"roomId":"r1","userId":"u1","joiningTime":"12.5"}])", {}},
        {R"([{"roomId":1,"userId":"u1","joiningTime":12.5}])", {}},
        {R"([{"roomId":"r1","userId":null,"joiningTime":12.5}])", {}},
        {R"({"roomId":"r1","userId":"u1","joiningTime":12.5})", {}},
        {R"([["r1","u1",12.5]])", {}},
        {"[", {}},
    };
    for (const Case& c : cases) {
        // Raw text goes straight to the key, bypassing setWrappedValue. Extra fields are ignored
        // and a whole-number time is accepted, but a wrong type, null, a bare object, an array of
        // arrays or truncated text all read as empty.
        UserDefaults::setString(kListKey, QString::fromUtf8(c.raw));
        EXPECT_EQ(AppSettings::roomJoiningTimeList.wrappedValue(), c.expected) << c.raw;
    }
}

} // namespace
