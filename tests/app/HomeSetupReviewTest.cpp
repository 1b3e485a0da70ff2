// Review pictures of the home screen, its alerts and the What's New sheet at the largest common and
// the smallest window size, with the layout facts that catch clipped or overlapping parts.
#include "HomeTestSupport.h"

#include "app/AppIcon.h"
#include "app/WhatsNewSheet.h"
#include "session/VisibleAlerts.h"

#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <gtest/gtest.h>

namespace {

// Each review test repeats its checks and pictures once per size, and sizeName gives the picture
// suffix, e.g. 1280x720.
const QSize kSizes[] = {{1280, 720}, {640, 360}};

// Applied once per suite in SetUpTestSuite. Its shades differ from applyDarkFusionStyle in
// DarkReviewStyle.h, and it sets no AlternateBase or tool-tip colours.
void applyDarkFusion()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 42));
    dark.setColor(QPalette::WindowText, QColor(255, 255, 255, 217));
    dark.setColor(QPalette::Base, QColor(28, 28, 30));
    dark.setColor(QPalette::Text, QColor(255, 255, 255, 217));
    dark.setColor(QPalette::Button, QColor(70, 70, 72));
    dark.setColor(QPalette::ButtonText, QColor(255, 255, 255, 217));
    dark.setColor(QPalette::Highlight, QColor(10, 132, 255));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    QApplication::setPalette(dark);
}

QString sizeName(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

bool save(const QImage& image, const QString& name)
{
    // Pictures go to the current working directory, and the full path is printed so it can be
    // found in the test output.
    const QString path = QDir::current().absoluteFilePath(name + QStringLiteral(".png"));
    std::printf("review picture: %s\n", qPrintable(path));
    return image.save(path, "PNG");
}

// The window with a modal box over it, as the viewer sees the two together.
QImage composite(QWidget& window, QWidget& box)
{
    QImage picture = window.grab().toImage();
    QPainter painter(&picture);
    // A translucent black layer dims the whole window, as the modal box appears to the viewer.
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 110));
    const QImage front = box.grab().toImage();
    // Centres the box, and integer division rounds the offset down. For example, a 1280-wide
    // window and a 301-wide box give x = 979 / 2 = 489.
    const QPoint at((picture.width() - front.width()) / 2, (picture.height() - front.height()) / 2);
    painter.drawImage(at, front);
    painter.setPen(QColor(255, 255, 255, 40));
    // Shrinking by one pixel keeps the faint outline on the box's own last row and column.
    painter.drawRect(QRect(at, front.size()).adjusted(0, 0, -1, -1));
    return picture;
}

// Rectangle of a widget in its window's coordinates.
QRect inWindow(const QWidget* widget)
{
    // mapTo walks up every parent, so the result holds however deeply the widget is nested in
    // layouts.
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

class HomeSetupReviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { applyDarkFusion(); }
    // Closes any alert a failed test left open and destroys the window, so the next test opens a
    // fresh one.
    void TearDown() override
    {
        VisibleAlerts::closeAll();
        fixture.window.reset();
    }

    // Every part of the form is on screen, in order, none over another, no text cut short.
    void expectFormLaidOut(QSize size)
    {
        HomeSetup* home = fixture.home();
        const QRect window(QPoint(0, 0), size);
        const QWidget* parts[] = {home->header()->iconView(), home->header()->titleLabel(),
                                  home->header()->versionLabel(), home->displayNameField(),
                                  home->tavrixCodeField(), home->playButton()};
        // bottom holds the lowest edge seen so far, and each later part must start at or below it,
        // which catches overlaps. Because QRect::bottom() is top + height − 1, parts that touch
        // still pass.
        int bottom = 0;
        for (const QWidget* part : parts) {
            const QRect rect = inWindow(part);
            EXPECT_TRUE(window.contains(rect)) << sizeName(size).toStdString() << " " << part->metaObject()->className();
            EXPECT_FALSE(rect.isEmpty());
            if (part != home->header()->titleLabel()) { // the title shares the icon's row
                EXPECT_GE(rect.top(), bottom) << part->metaObject()->className();
                bottom = rect.bottom();
            }
        }
        // A label narrower than its size hint would cut its text short.
        for (const QLabel* label : {home->header()->titleLabel(), home->header()->versionLabel(),
                                    home->displayNameField()->label(), home->tavrixCodeField()->label()})
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        EXPECT_EQ(home->displayNameField()->width(), HomeSetup::kFormWidth);
        EXPECT_EQ(home->playButton()->width(), HomeSetup::kFormWidth);
        // An icon of at least 24 pixels shows that the layout did not shrink it away at the small
        // size.
        EXPECT_GE(home->header()->iconView()->iconRect().height(), 24) << "the icon is not squeezed away";
        // The block sits in the middle of the window.
        const QRect form = inWindow(home->form());
        // One pixel of slack allows for the rounding when an odd leftover space is split in two.
        EXPECT_LE(std::abs(form.center().y() - window.center().y()), 1);
        EXPECT_LE(std::abs(inWindow(home->playButton()).center().x() - window.center().x()), 1);
    }

    HomeFixture fixture;
};

TEST_F(HomeSetupReviewTest, HomeScreenEmptyFilledAndLoading)
{
    // Each pass opens a window at the size, then resets it and clears the routes, so the next size
    // starts empty.
    for (const QSize size : kSizes) {
        fixture.open(size);
        expectFormLaidOut(size);
        EXPECT_TRUE(save(fixture.window->grab().toImage(), QStringLiteral("home-empty-") + sizeName(size)));

        fixture.fill(QStringLiteral("Ann Lee"), QStringLiteral("482913"));
        EXPECT_TRUE(save(fixture.window->grab().toImage(), QStringLiteral("home-filled-") + sizeName(size)));

        // The third argument delays the answer, so the form is still loading when it is checked
        // and grabbed.
        fixture.answer(200, R"({"status": true})", 5000);
        fixture.home()->playButton()->click();
        ASSERT_TRUE(fixture.home()->isLoading());
        EXPECT_FALSE(fixture.home()->playButton()->isEnabled());
        expectFormLaidOut(size);
        EXPECT_TRUE(save(fixture.window->grab().toImage(), QStringLiteral("home-loading-") + sizeName(size)));
        fixture.window.reset();
        fixture.server.clearRoutes();
    }
}

TEST_F(HomeSetupReviewTest, EachAlertOverTheHomeScreen)
{
    struct Case {
        const char* name;
        int status; // 0: no request
        QByteArray body;
        const char* button;
    };
    const Case cases[] = {
        {"missing-value", 0, {}, "OK"},
        {"invalid-code", 404, {}, "On it!"},
        {"backend-error", 500, {}, "OK"},
    };
    for (const QSize size : kSizes) {
        fixture.open(size);
        for (const Case& c : cases) {
            // Routes are cleared for each case, so an earlier case's answer cannot serve this one.
            fixture.server.clearRoutes();
            // Status 0 leaves the code empty, so the click raises the alert with no request.
            // Otherwise playAndWait waits for the staged answer.
            if (c.status == 0) {
                fixture.fill(QStringLiteral("Ann Lee"), QString());
                fixture.home()->playButton()->click();
            } else {
                fixture.fill(QStringLiteral("Ann Lee"), QStringLiteral("482913"));
                fixture.answer(c.status, c.body);
                ASSERT_TRUE(fixture.playAndWait());
            }
            // One more event pass lets the box show before VisibleAlerts is read.
            QCoreApplication::processEvents();
            const std::vector<QMessageBox*> boxes = VisibleAlerts::all();
            ASSERT_EQ(boxes.size(), 1u) << c.name;
            QMessageBox* box = boxes.front();
            EXPECT_EQ(box->buttons().front()->text(), QString::fromUtf8(c.button));
            EXPECT_EQ(box->windowModality(), Qt::WindowModal);
            EXPECT_LE(box->width(), size.width()) << c.name;
            EXPECT_TRUE(save(composite(*fixture.window, *box),
                             QStringLiteral("home-alert-%1-").arg(QString::fromLatin1(c.name)) + sizeName(size)));
            // Pressing the button closes the box, so the next case again finds exactly one.
            VisibleAlerts::press(box);
            QCoreApplication::processEvents();
        }
        fixture.window.reset();
    }
}

TEST_F(HomeSetupReviewTest, WhatsNewSheetOverTheHomeScreen)
{
    for (const QSize size : kSizes) {
        // Removing the stored dismissed version makes the sheet due again for 1.8 at each size.
        UserDefaults::remove(WhatsNewSheet::kDismissedKey);
        fixture.open(size, QStringLiteral("1.8"));
        // The sheet comes up after the window opens, not at once, so the test waits for it.
        ASSERT_TRUE(waitFor([&] { return fixture.home()->whatsNewSheet() && fixture.home()->whatsNewSheet()->isVisible(); }));
        WhatsNewSheet* sheet = fixture.home()->whatsNewSheet();
        QCoreApplication::processEvents();
        EXPECT_EQ(sheet->width(), WhatsNewSheet::kWidth);
        EXPECT_LE(sheet->height(), size.height()) << "fits over the window";
        EXPECT_TRUE(QRect(QPoint(0, 0), sheet->size()).contains(inWindow(sheet->gotItButton())));
        // Only at full height must every feature fit; at 360 the feature area may scroll.
        if (size.height() >= 720) {
            EXPECT_EQ(sheet->featureArea()->verticalScrollBar()->maximum(), 0) << "no scrolling at full size";
        }
        EXPECT_TRUE(save(composite(*fixture.window, *sheet), QStringLiteral("whats-new-") + sizeName(size)));
        sheet->gotItButton()->click();
        QCoreApplication::processEvents();
        fixture.window.reset();
    }
}

} // namespace
