/*
 * Checks that makeAnimatedRadialGradientLayer replaces any earlier layer on the host rather than
 * adding another. The layer must sit behind the host's other children, and the host must be black
 * and fill its own background. It also checks that stateAt swings the scale and centre colour back
 * and forth over time. A third test saves a grab of a 640x360 host as a PNG in the working
 * directory.
 */
#include "app/AnimatedRadialGradientLayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

TEST(AnimatedRadialGradientLayerTest, IsReplacedNotStacked)
{
    QWidget host;
    host.resize(640, 360);
    auto* child = new QLabel(QStringLiteral("status"), &host);
    const QList<QColor> colors = {QColor(0, 0, 50), Qt::black};
    AnimatedRadialGradientLayer* first = makeAnimatedRadialGradientLayer(&host, colors, host.rect(), 6.0);
    AnimatedRadialGradientLayer* second = makeAnimatedRadialGradientLayer(&host, colors, QRect(0, 0, 320, 180), 6.0);
    ASSERT_NE(first, second);
    // Delivers pending deleteLater deletions so that a replaced layer is gone from the host's
    // children before they are counted.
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
TEST(AnimatedRadialGradientLayerTest, SwingsScaleAndColourBackAndForth)
{
    struct Case {
        double seconds;
        double scale;
        QColor centre;
    };
    const QColor from(0, 0, 50);
    const QColor via(25, 0, 70);
    // With a 6 s period the scale is 1.5 at 0 s, 2.2 at 6 s and 1.5 again at 12 s, passing the
    // midpoint 1.85 at 3, 9 and 15 s; the centre colour is the start colour at each multiple of 6
    // s and the via colour halfway between.
    const Case cases[] = {
        {0.0, 1.5, from}, {3.0, 1.85, via}, {6.0, 2.2, from}, {9.0, 1.85, via}, {12.0, 1.5, from}, {15.0, 1.85, via},
    };
    for (const Case& c : cases) {
        const AnimatedRadialGradientLayer::State state = AnimatedRadialGradientLayer::stateAt(c.seconds, 6.0);
        EXPECT_NEAR(state.scale, c.scale, 1e-9) << c.seconds;
        EXPECT_EQ(state.centre, c.centre) << c.seconds;
    }
}
TEST(AnimatedRadialGradientLayerTest, ReviewPicture)
{
    QWidget host;
    host.resize(640, 360);
    makeAnimatedRadialGradientLayer(&host, {QColor(0, 0, 50), Qt::black}, host.rect(), 6.0);
    EXPECT_TRUE(host.grab().save(QDir::current().absoluteFilePath(QStringLiteral("animated-radial-gradient-640x360.png"))));
}

} // namespace
