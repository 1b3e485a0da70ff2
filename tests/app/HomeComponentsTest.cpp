#include "app/AnimatedRadialGradientLayer.h"
#include "app/AppIcon.h"
#include "app/HomeComponents.h"
#include "diagnostics/DebugModeManager.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

TEST(HomeComponentsTest, ConditionalSpacerTakesTheMacOSHeight)
{
    const ConditionalSpacer spacer{35, 10, 40};
    EXPECT_EQ(spacer.height(), 10);
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addItem(spacer.makeItem());
    host.resize(100, 300);
    layout->activate();
    EXPECT_EQ(layout->itemAt(0)->geometry().height(), 10) << "does not stretch with its column";
}

TEST(HomeComponentsTest, HeaderVersionLineFollowsVersionAndDebugMode)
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

    DebugModeManager& debugMode = DebugModeManager::shared();
    debugMode.setEnabled(false);
    HeaderView header(debugMode, QStringLiteral("1.8"));
    EXPECT_EQ(header.versionLabel()->text(), QStringLiteral("v1.8"));
    debugMode.setEnabled(true);
    EXPECT_EQ(header.versionLabel()->text(), QStringLiteral("v1.8 Debug")) << "changes at once";
    debugMode.setEnabled(false);
    EXPECT_EQ(header.versionLabel()->text(), QStringLiteral("v1.8"));
    EXPECT_EQ(header.titleLabel()->text(), QStringLiteral("Vantle Tavrix"));
}

TEST(HomeComponentsTest, LoadingButtonShowsSpinnerAndCannotBePressed)
{
    CustomButton button(QStringLiteral("Play stream"), ButtonColorScheme::Blue);
    button.setFixedWidth(300);
    button.show();
    QSignalSpy clicks(&button, &CustomButton::clicked);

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
    EXPECT_EQ(button.height(), CustomButton::kHeight);
}

TEST(HomeComponentsTest, GradientLayerIsReplacedNotStacked)
{
    QWidget host;
    host.resize(640, 360);
    auto* child = new QLabel(QStringLiteral("status"), &host);
    const QList<QColor> colors = {QColor(0, 0, 50), Qt::black};
    AnimatedRadialGradientLayer* first = makeAnimatedRadialGradientLayer(&host, colors, host.rect(), 6.0);
    AnimatedRadialGradientLayer* second = makeAnimatedRadialGradientLayer(&host, colors, QRect(0, 0, 320, 180), 6.0);
    ASSERT_NE(first, second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const auto layers = host.findChildren<AnimatedRadialGradientLayer*>(QStringLiteral("animatedRadialGradientLayer"));
    ASSERT_EQ(layers.size(), 1);
    EXPECT_EQ(layers.front(), second);
    EXPECT_EQ(second->geometry(), QRect(0, 0, 320, 180));
    // Behind every other child, on a black host.
    EXPECT_EQ(host.children().indexOf(second), 0);
    EXPECT_LT(host.children().indexOf(second), host.children().indexOf(child));
    EXPECT_EQ(host.palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_TRUE(host.autoFillBackground());
}

TEST(HomeComponentsTest, GradientAnimationSwingsScaleAndColourBackAndForth)
{
    struct Case {
        double seconds;
        double scale;
        QColor centre;
    };
    const QColor from(0, 0, 50);
    const QColor via(25, 0, 70);
    const Case cases[] = {
        {0.0, 1.5, from}, {3.0, 1.85, via}, {6.0, 2.2, from}, {9.0, 1.85, via}, {12.0, 1.5, from}, {15.0, 1.85, via},
    };
    for (const Case& c : cases) {
        const AnimatedRadialGradientLayer::State state = AnimatedRadialGradientLayer::stateAt(c.seconds, 6.0);
        EXPECT_NEAR(state.scale, c.scale, 1e-9) << c.seconds;
        EXPECT_EQ(state.centre, c.centre) << c.seconds;
    }
}

TEST(HomeComponentsTest, AppIconRendersFromTheResources)
{
    const QPixmap pixmap = appIcon().pixmap(64, 64);
    ASSERT_FALSE(pixmap.isNull());
    const QImage image = pixmap.toImage();
    // Opaque in the middle, transparent in the corner outside the rounded tile.
    EXPECT_EQ(qAlpha(image.pixel(32, 32)), 255);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_TRUE(appIcon().pixmap(256, 256).save(QDir::current().absoluteFilePath(QStringLiteral("app-icon-256.png"))));
}

TEST(HomeComponentsTest, GradientLayerReviewPicture)
{
    QWidget host;
    host.resize(640, 360);
    makeAnimatedRadialGradientLayer(&host, {QColor(0, 0, 50), Qt::black}, host.rect(), 6.0);
    EXPECT_TRUE(host.grab().save(QDir::current().absoluteFilePath(QStringLiteral("animated-radial-gradient-640x360.png"))));
}

} // namespace
