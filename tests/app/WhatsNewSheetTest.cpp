/*
 * Checks the what's-new sheet both as a once-per-version prompt and as a dialog. The static
 * shouldShow and markDismissed share one user-defaults key, so the fixture clears that key around
 * every test. The instance tests check the ordered feature list and labels built for a version,
 * that both closing paths finish the dialog once, and how fitToHeight splits the height between
 * the scrolling feature area and the footer.
 */
#include "app/WhatsNewSheet.h"
#include "diagnostics/UserDefaults.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class WhatsNewSheetTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::remove(WhatsNewSheet::kDismissedKey); }
    void TearDown() override { UserDefaults::remove(WhatsNewSheet::kDismissedKey); }
};

TEST_F(WhatsNewSheetTest, DueOncePerListedVersion)
{
    struct Case {
        std::optional<QString> version;
        std::optional<QString> stored;
        bool due;
    };
    // Read together: 1.8 is due when nothing or an older 1.7 is stored, and stops being due once
    // 1.8 itself is stored; 1.9, which the test treats as unlisted, and an absent version are
    // never due, whatever is stored.
    const Case cases[] = {
        {QStringLiteral("1.8"), std::nullopt, true},
        {QStringLiteral("1.8"), QStringLiteral("1.8"), false},
        {QStringLiteral("1.8"), QStringLiteral("1.7"), true},
        {QStringLiteral("1.9"), std::nullopt, false},
        {QStringLiteral("1.9"), QStringLiteral("1.8"), false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Each row sets or removes the key itself, since all rows run in one test and a value
        // stored by an earlier row would otherwise carry over.
        if (c.stored)
            UserDefaults::setString(WhatsNewSheet::kDismissedKey, *c.stored);
        else
            UserDefaults::remove(WhatsNewSheet::kDismissedKey);
        EXPECT_EQ(WhatsNewSheet::shouldShow(c.version), c.due)
            << c.version.value_or("none").toStdString() << " stored " << c.stored.value_or("none").toStdString();
    }
}

TEST_F(WhatsNewSheetTest, MarkDismissedStoresTheVersionOnlyWhenThereIsOne)
{
    // An absent version must leave the key unset; the stored 1.8 is then read back by shouldShow,
    // which ties the writer to the reader.
    WhatsNewSheet::markDismissed(std::nullopt);
    EXPECT_FALSE(UserDefaults::string(WhatsNewSheet::kDismissedKey).has_value());
    WhatsNewSheet::markDismissed(QStringLiteral("1.8"));
    EXPECT_EQ(UserDefaults::string(WhatsNewSheet::kDismissedKey), QStringLiteral("1.8"));
    EXPECT_FALSE(WhatsNewSheet::shouldShow(QStringLiteral("1.8")));
}

TEST_F(WhatsNewSheetTest, ShowsTheFeaturesOfItsVersionInOrder)
{
    WhatsNewSheet sheet(QStringLiteral("1.8"));
    EXPECT_EQ(sheet.displayVersion(), QStringLiteral("1.8"));
    ASSERT_EQ(sheet.features().size(), 3);
    const char* titles[] = {"Output to Blackmagic Hardware", "Livestream Statistics", "Debug Window & Log Files"};
    const char* icons[] = {"tv", "chart.bar", "ladybug"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sheet.features()[i].title, QString::fromLatin1(titles[i]));
        EXPECT_EQ(sheet.features()[i].icon, QString::fromLatin1(icons[i]));
    }
    EXPECT_EQ(sheet.features()[0].tint, QColor(3, 112, 255));
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("whatsNewTitle"))->text(), QStringLiteral("What's New in Tavrix"));
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("whatsNewVersion"))->text(), QStringLiteral("v1.8"));
    EXPECT_EQ(sheet.gotItButton()->text(), QStringLiteral("Got it"));

    // A version without an entry gets an empty list, and a sheet built with no version gives an
    // empty display version.
    WhatsNewSheet unknown(QStringLiteral("2.0"));
    EXPECT_TRUE(unknown.features().isEmpty());
    WhatsNewSheet none(std::nullopt);
    EXPECT_EQ(none.displayVersion(), QString());
}

TEST_F(WhatsNewSheetTest, GotItAndEscapeBothCloseTheSheet)
{
    // Each path gets a fresh sheet that is exposed before any input is sent, and each must emit
    // finished exactly once and hide the sheet.
    for (const bool escape : {false, true}) {
        WhatsNewSheet sheet(QStringLiteral("1.8"));
        QSignalSpy finished(&sheet, &QDialog::finished);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        if (escape)
            QTest::keyClick(&sheet, Qt::Key_Escape);
        else
            sheet.gotItButton()->click();
        EXPECT_EQ(finished.count(), 1) << (escape ? "Escape" : "Got it");
        EXPECT_FALSE(sheet.isVisible());
    }
}

TEST_F(WhatsNewSheetTest, TallContentScrollsInsideALowSheet)
{
    WhatsNewSheet roomy(QStringLiteral("1.8"));
    roomy.fitToHeight(700);
    roomy.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&roomy));
    EXPECT_EQ(roomy.width(), WhatsNewSheet::kWidth);
    EXPECT_LE(roomy.height(), 700);
    EXPECT_EQ(roomy.featureArea()->verticalScrollBar()->maximum(), 0) << "all rows fit without scrolling";

    WhatsNewSheet low(QStringLiteral("1.8"));
    // At 300 the sheet takes the full height and the rows get a scroll range, while the button's
    // bottom edge, mapped into sheet coordinates, stays within that height.
    low.fitToHeight(300);
    low.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&low));
    EXPECT_EQ(low.height(), 300);
    EXPECT_GT(low.featureArea()->verticalScrollBar()->maximum(), 0) << "the rows scroll, the footer stays";
    EXPECT_TRUE(low.gotItButton()->isVisible());
    EXPECT_LE(low.gotItButton()->mapTo(&low, QPoint(0, low.gotItButton()->height())).y(), low.height());
}

} // namespace
