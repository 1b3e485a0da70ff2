/*
 * Checks that utcString formats an instant in UTC even when the process zone is elsewhere. The
 * fixture sets TZ to a fixed-offset zone before each test and restores the earlier value
 * afterwards. Each case also checks the local rendering, so a zone change that failed to take
 * effect shows up instead of passing silently.
 */
#include "diagnostics/UtcDate.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <ctime>

namespace {

class UtcStringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldTz_ = qgetenv("TZ");
        qputenv("TZ", "Asia/Karachi"); // UTC+5, no daylight saving
        // tzset makes the C library reread TZ; without it the changed variable need not affect
        // local time conversions.
        tzset();
    }
    void TearDown() override
    {
        // A null value is taken to mean TZ had none before, so it is unset rather than set to an
        // empty string, which would be a different zone setting.
        if (oldTz_.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz_);
        tzset();
    }

private:
    QByteArray oldTz_;
};

TEST_F(UtcStringTest, FormatsInUtcWhateverTheLocalZone)
{
    struct Case {
        qint64 epochSeconds;
        const char* localDate; // proves the local zone is in force
        const char* utcDate;
        const char* utcTime;
    };
    const Case cases[] = {
        {1710095400, "2024-03-10 23:30", "2024-03-10", "18:30:00"}, // 23:30 in Karachi
        {1710106200, "2024-03-11 02:30", "2024-03-10", "21:30:00"}, // past local midnight, UTC still the day before
        {1709251199, "2024-03-01 04:59", "2024-02-29", "23:59:59"}, // leap day
    };
    for (const Case& c : cases) {
        const QDateTime instant = QDateTime::fromSecsSinceEpoch(c.epochSeconds);
        EXPECT_EQ(instant.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")), QLatin1String(c.localDate));
        EXPECT_EQ(utcString(instant, QStringLiteral("yyyy-MM-dd")), QLatin1String(c.utcDate));
        EXPECT_EQ(utcString(instant, QStringLiteral("HH:mm:ss")), QLatin1String(c.utcTime));
    }
}

} // namespace
