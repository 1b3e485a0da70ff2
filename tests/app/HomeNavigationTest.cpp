/*
 * Drives HomeNavigation through the shared HomeFixture. A push shows the page filling the window
 * and hides home. A second push replaces the first page and releases it, and pop returns to home.
 * A second test counts the "HomeSetup appeared" log lines to show that only showing the window
 * announces the home screen, not navigation.
 */
#include "HomeTestSupport.h"

#include "diagnostics/SessionLogCapture.h"

#include <QPointer>
#include <gtest/gtest.h>

namespace {

TEST(HomeNavigationTest, PushShowsThePageAndPopReleasesIt)
{
    HomeFixture fixture;
    HomeNavigation* navigation = fixture.open({640, 360});
    EXPECT_EQ(navigation->topPage(), nullptr);

    // QPointer turns null once the widget is deleted, which lets the test see when the page is
    // released.
    QPointer<QWidget> first = new QLabel(QStringLiteral("first"));
    navigation->push(first);
    EXPECT_EQ(navigation->topPage(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(navigation->home()->isVisible());
    EXPECT_EQ(first->size(), navigation->size()) << "the page fills the window";

    // A second push replaces the page instead of stacking it.
    QPointer<QWidget> second = new QLabel(QStringLiteral("second"));
    navigation->push(second);
    // The replaced page is deleted later, so the posted DeferredDelete events must be delivered
    // before the QPointer turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_EQ(navigation->topPage(), second);

    navigation->pop();
    EXPECT_EQ(navigation->topPage(), nullptr);
    EXPECT_TRUE(navigation->home()->isVisible());
    // The page must be hidden at once, even before its deletion runs.
    EXPECT_FALSE(second->isVisible()) << "hidden at once, so its own teardown runs";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second);
    // With no page on top, pop leaves home visible and does nothing else.
    navigation->pop(); // nothing to pop
    EXPECT_TRUE(navigation->home()->isVisible());
}

TEST(HomeNavigationTest, AppearsWithTheWindowOnly)
{
    HomeFixture fixture;
    SessionLogCapture log;
    HomeNavigation* navigation = fixture.open();
    EXPECT_EQ(log.lines().filter(QStringLiteral("HomeSetup appeared")).size(), 1);
    navigation->push(new QLabel(QStringLiteral("page")));
    navigation->pop();
    EXPECT_EQ(log.lines().filter(QStringLiteral("HomeSetup appeared")).size(), 1) << "not on pushes and pops";
    fixture.window->hide();
    fixture.window->show();
    EXPECT_EQ(log.lines().filter(QStringLiteral("HomeSetup appeared")).size(), 2) << "again when shown again";
}

} // namespace
