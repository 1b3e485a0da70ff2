#include "app/AppIcon.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

TEST(AppIconTest, RendersFromTheResources)
{
    const QPixmap pixmap = appIcon().pixmap(64, 64);
    ASSERT_FALSE(pixmap.isNull());
    const QImage image = pixmap.toImage();
    // Opaque in the middle, transparent in the corner outside the rounded tile.
    EXPECT_EQ(qAlpha(image.pixel(32, 32)), 255);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_TRUE(appIcon().pixmap(256, 256).save(QDir::current().absoluteFilePath(QStringLiteral("app-icon-256.png"))));
}

} // namespace
