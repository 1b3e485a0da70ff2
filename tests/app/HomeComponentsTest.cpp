/*
 * Checks three home-screen parts on their own, without the HomeFixture: ConditionalSpacer's fixed
 * height, HeaderView's version line (both as a pure function and as a label that follows
 * DebugModeManager) and CustomButton's loading state. The header test ends with the shared debug
 * mode switched off, so later tests start with it disabled.
 */
#include "app/HomeComponents.h"
#include "diagnostics/DebugModeManager.h"

#include <QLabel>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

TEST(ConditionalSpacerTest, TakesTheMacOSHeight)
{
    // Of the three numbers, the test expects the second, 10, as the height.
    const ConditionalSpacer spacer{35, 10, 40};
    EXPECT_EQ(spacer.height(), 10);
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout then shows that the item stays 10 high in a 300-pixel column and does not take
    // the spare room.
    layout->addItem(spacer.makeItem());
    host.resize(100, 300);
    // activate() runs the layout at once, so geometry() is valid without showing the host or
    // turning the event loop.
    layout->activate();
    EXPECT_EQ(layout->itemAt(0)->geometry().height(), 10) << "does not stretch with its column";
}

TEST(HeaderViewTest, VersionLineFollowsVersionAndDebugMode)
{
    struct Case {
        std::optional<QString> version;
        bool debug;
        const char* line;
    };
    const Case cases[] = {
        {QStringLiteral("1.8"), false, "v1.8"},
        {QStringLiteral("1.8"), true, "v1.8 Debug"},
        {std::nullopt, false, "vUnknown"},
        {std::nullopt, true, "vUnknown Debug"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeaderView::versionLine(c.version, c.debug), QString::fromLatin1(c.line));

    // DebugModeManager is one shared instance, so each setEnabled here is seen by every other user
    // of it.
    DebugModeManager& debugMode = DebugModeManager::shared();
    debugMode.setEnabled(false);
    HeaderView header(debugMode, QStringLiteral("1.8"));
    EXPECT_EQ(header.versionLabel()->text(), QStringLiteral("v1.8"));
    // The label must follow the change with no event-loop turn in between.
    debugMode.setEnabled(true);
    EXPECT_EQ(header.versionLabel()->text(), QStringLiteral("v1.8 Debug")) << "changes at once";
    debugMode.setEnabled(false);
    EXPECT_EQ(header.versionLabel()->text(), QStringLiteral("v1.8"));
    EXPECT_EQ(header.titleLabel()->text(), QStringLiteral("Vantle Tavrix"));
}

TEST(CustomButtonTest, LoadingShowsSpinnerAndCannotBePressed)
{
    CustomButton button(QStringLiteral("Play stream"), ButtonColorScheme::Blue);
    button.setFixedWidth(300);
    button.show();
    QSignalSpy clicks(&button, &CustomButton::clicked);

    // While loading, the test expects both mouse and Space activation to be swallowed, so the spy
    // still counts zero.
    button.setLoading(true);
    EXPECT_FALSE(button.isEnabled());
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 0);
    // The spinner sits in the middle of the button.
    EXPECT_EQ(button.spinnerRect().center(), button.rect().center());
    EXPECT_TRUE(button.rect().contains(button.spinnerRect()));

    button.setLoading(false);
    EXPECT_TRUE(button.isEnabled());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    // The height stays at kHeight whatever the loading state or the fixed width.
    EXPECT_EQ(button.height(), CustomButton::kHeight);
}

} // namespace
