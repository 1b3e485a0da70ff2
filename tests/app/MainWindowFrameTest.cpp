/*
 * Tests the frame geometry of the main window. initialFrame reads a stored frame text and fits it
 * into the visible area, leaving chrome (a menu bar height) above a 16:9 picture. restoredFrame
 * scales and moves a frame into an area, and zoomFrame gives the largest centred frame. toText and
 * heightForWidth give the text form and the picture height. One table drives initialFrame through
 * first start, refused texts and numbers, scaling and edge correction; the other tests check
 * invariants for an oversized frame, the zoom cases and a text round trip.
 */
#include "app/MainWindowFrame.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// stored is the saved text (nullopt for none), visible the usable area, chrome the height added
// above the picture, expected the resulting frame.
struct FrameCase {
    const char* name;
    std::optional<QString> stored;
    QRectF visible;
    double chrome;
    QRectF expected;
};

// Compares within 0.01, since centred frames have fractional coordinates; the name labels a
// failing row.
void expectFrame(const QRectF& actual, const QRectF& expected, const char* name)
{
    EXPECT_NEAR(actual.x(), expected.x(), 0.01) << name;
    EXPECT_NEAR(actual.y(), expected.y(), 0.01) << name;
    EXPECT_NEAR(actual.width(), expected.width(), 0.01) << name;
    EXPECT_NEAR(actual.height(), expected.height(), 0.01) << name;
}

TEST(MainWindowFrameTest, InitialFrameTable)
{
    const QRectF screen(0, 0, 1920, 1055);
    // The default height is floor(1594.22 × 9/16) = floor(896.75) = 896, and the frame is centred
    // on (960, 527.5).
    const double defaultWidth = 1055 * 0.85 * 16 / 9; // 1594.22…, below 0.85 × 1920 = 1632
    const QRectF centred(960 - defaultWidth / 2, 527.5 - 448, defaultWidth, 896);
    // Sizes under 640 × 360 fall back to the centred default. 800 × 600 keeps its origin and width
    // and gets height 800 × 9/16 = 450, or 450 + 30 = 480 with 30 of chrome. A right edge past the
    // area is pulled in (1500 + 800 > 1920 gives x 1120), a top above it is pushed down, a bottom
    // below it stays. A frame wholly off the area is centred: (1920 − 800)/2 = 560, (1055 − 450)/2
    // = 302.5.
    const FrameCase cases[] = {
        {"first start", std::nullopt, screen, 0, centred},
        {"stored 800x600 is refitted to 16:9 in place", QStringLiteral("{{100, 100}, {800, 600}}"), screen, 0,
         QRectF(100, 100, 800, 450)},
        {"stored 600 wide is ignored", QStringLiteral("{{100, 100}, {600, 400}}"), screen, 0, centred},
        {"stored 300 high is ignored", QStringLiteral("{{100, 100}, {800, 300}}"), screen, 0, centred},
        {"640 by 360 is used", QStringLiteral("{{10, 20}, {640, 360}}"), screen, 0, QRectF(10, 20, 640, 360)},
        {"text that is no rectangle", QStringLiteral("100,100,800,600"), screen, 0, centred},
        {"empty text", QString(), screen, 0, centred},
        // 3000 × 1687 on 1440 × 875: s = min(0.48, 0.5187) → 1440 × 810, then its top moved down into the area.
        {"3000 wide on 1440 is scaled and moved inside", QStringLiteral("{{0, 0}, {3000, 1688}}"),
         QRectF(0, 25, 1440, 875), 0, QRectF(0, 25, 1440, 810)},
        {"right edge beyond the area", QStringLiteral("{{1500, 100}, {800, 450}}"), screen, 0,
         QRectF(1120, 100, 800, 450)},
        {"top edge above the area (under a top panel)", QStringLiteral("{{100, 10}, {800, 450}}"),
         QRectF(0, 32, 1920, 1023), 0, QRectF(100, 32, 800, 450)},
        {"bottom edge below the area stays", QStringLiteral("{{100, 900}, {800, 450}}"), screen, 0,
         QRectF(100, 900, 800, 450)},
        {"off the area is re-centred", QStringLiteral("{{4000, 2000}, {800, 450}}"), screen, 0,
         QRectF(560, 302.5, 800, 450)},
        {"on a second screen to the left", QStringLiteral("{{-1500, 100}, {800, 450}}"), screen, 0,
         QRectF(560, 302.5, 800, 450)},
        {"menu bar above the picture", QStringLiteral("{{100, 100}, {800, 600}}"), screen, 30,
         QRectF(100, 100, 800, 480)},
        {"first start with a menu bar", std::nullopt, screen, 25,
         QRectF(960 - 1030 * 0.85 * 8 / 9, 527.5 - (std::floor(1030 * 0.85 * 16 / 9 * 9 / 16) + 25) / 2,
                1030 * 0.85 * 16 / 9, std::floor(1030 * 0.85 * 16 / 9 * 9 / 16) + 25)},
        {"scaled with a menu bar keeps the picture 16:9", QStringLiteral("{{0, 0}, {3000, 1700}}"),
         QRectF(0, 0, 1440, 875), 25, QRectF(0, 0, 1440, 835)},
        // Numbers out of range are refused before they become whole numbers.
        {"x beyond any screen", QStringLiteral("{{99999999999999999999, 100}, {800, 450}}"), screen, 0, centred},
        {"x far to the left", QStringLiteral("{{-100001, 100}, {800, 450}}"), screen, 0, centred},
        {"y beyond any screen", QStringLiteral("{{100, 4294967396}, {800, 450}}"), screen, 0, centred},
        {"width beyond any screen", QStringLiteral("{{0, 0}, {4294968096, 450}}"), screen, 0, centred},
        {"height just beyond the range", QStringLiteral("{{0, 0}, {800, 100001}}"), screen, 0, centred},
        {"largest width read, then scaled", QStringLiteral("{{0, 0}, {100000, 56250}}"), screen, 0,
         QRectF(0, 0, 1875, 1054)},
    };
    // Values beyond ±100000 (x −100001, height 100001) give the default. 100000 × 56250 is read
    // and scaled by 1055/56250 to width 1875, then height floor(1875 × 9/16) = 1054.
    for (const FrameCase& c : cases)
        expectFrame(MainWindowFrame::initialFrame(c.stored, c.visible, c.chrome), c.expected, c.name);
}

TEST(MainWindowFrameTest, ScaledFramesFitTheAreaAndStay16By9)
{
    const QRectF areas[] = {QRectF(0, 0, 1440, 875), QRectF(0, 0, 1024, 1200), QRectF(100, 50, 1280, 690)};
    for (const QRectF& area : areas) {
        for (double chrome : {0.0, 28.0}) {
            // A 5000 × 3000 frame in three areas, with and without 28 of chrome, must fit the
            // area, keep the picture at floor(width × 9/16), and keep its right edge inside and
            // its top at or below the area's top.
            const QRectF frame = MainWindowFrame::restoredFrame(QRectF(-200, -300, 5000, 3000), area, chrome);
            EXPECT_LE(frame.width(), area.width());
            EXPECT_LE(frame.height(), area.height());
            EXPECT_EQ(frame.height() - chrome, std::floor(frame.width() * 9 / 16));
            // Only the right and top edges are brought back; a left edge off the area stays.
            EXPECT_LE(frame.x() + frame.width(), area.x() + area.width());
            EXPECT_GE(frame.y(), area.y());
        }
    }
}

TEST(MainWindowFrameTest, ZoomFrameIsTheLargest16By9FrameCentred)
{
    // In a wide area the height limits: 1055 × 16/9 wide, centred on x 960. In a 1000 × 1000 area
    // the width limits: height 562.5, at y (1000 − 562.5)/2 = 218.75. With 50 of chrome the
    // picture gets 1000 of the 1050 height; zoom heights are not floored.
    expectFrame(MainWindowFrame::zoomFrame(QRectF(0, 0, 1920, 1055)),
                QRectF(960 - 1055 * 8.0 / 9, 0, 1055 * 16.0 / 9, 1055), "wide area: full height");
    expectFrame(MainWindowFrame::zoomFrame(QRectF(0, 0, 1000, 1000)), QRectF(0, 218.75, 1000, 562.5),
                "narrow area: full width");
    expectFrame(MainWindowFrame::zoomFrame(QRectF(0, 30, 1920, 1050), 50),
                QRectF(960 - 500 * 16.0 / 9, 30, 1000 * 16.0 / 9, 1050), "menu bar above the picture");
}

TEST(MainWindowFrameTest, TextForm)
{
    // toText writes {{x, y}, {w, h}}; reading that back through initialFrame, without chrome,
    // gives the same frame.
    EXPECT_EQ(MainWindowFrame::toText(QRectF(100, -20, 800, 450)), QStringLiteral("{{100, -20}, {800, 450}}"));
    const QRectF read = MainWindowFrame::initialFrame(MainWindowFrame::toText(QRectF(12, 34, 1280, 720)),
                                                      QRectF(0, 0, 1920, 1080));
    expectFrame(read, QRectF(12, 34, 1280, 720), "round trip");
    EXPECT_EQ(MainWindowFrame::heightForWidth(1600), 900) << "no rounding error below a whole number";
}

} // namespace
