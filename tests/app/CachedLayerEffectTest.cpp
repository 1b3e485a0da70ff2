#include "app/CachedLayerEffect.h"

#include "support/EventLoopWait.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A picture that fills the window and a view with a label and a button lying above it, drawn
// through the effect. Counts the paints of the picture and of the view's parts.
struct Scene : QObject {
    struct Picture : QWidget {
        using QWidget::QWidget;
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(20, 90, 160)); }
    };

    Scene()
    {
        window.resize(320, 200);
        picture = new Picture(&window);
        picture->setAttribute(Qt::WA_OpaquePaintEvent);
        picture->setGeometry(window.rect());
        view = new QWidget(&window);
        view->setGeometry(20, 20, 200, 80);
        label = new QLabel(QStringLiteral("Stream Stats"), view);
        label->setGeometry(8, 8, 180, 24);
        button = new QPushButton(QStringLiteral("Close"), view);
        button->setGeometry(8, 40, 90, 30);
        button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgba(255,255,255,28); border-radius: 8px; }"));
        effect = new CachedLayerEffect(view);
        view->setGraphicsEffect(effect);
        beside = new QLabel(QStringLiteral("beside"), &window);
        beside->setGeometry(240, 20, 60, 24);
        for (QWidget* part : {static_cast<QWidget*>(view), static_cast<QWidget*>(label), static_cast<QWidget*>(button)})
            part->installEventFilter(this);
        window.show();
        spinEventLoop(20);
    }

    // A new picture beneath the view: the window composes the view again over it.
    void newPicture() { picture->repaint(); }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++partPaints;
        return false;
    }

    QWidget window;
    Picture* picture = nullptr;
    QWidget* view = nullptr;
    QLabel* label = nullptr;
    QPushButton* button = nullptr;
    QLabel* beside = nullptr;
    CachedLayerEffect* effect = nullptr;
    int partPaints = 0;
};

struct ChangeCase {
    const char* name;
    std::function<void(Scene&)> change;
    int rendersAgain;
};

TEST(CachedLayerEffectTest, RendersTheViewAgainOnlyWhenItOrAChildAskedToBeRepainted)
{
    const ChangeCase cases[] = {
        {"only the picture beneath", [](Scene&) {}, 0},
        {"a view beside it", [](Scene& s) { s.beside->setText(QStringLiteral("other")); }, 0},
        {"the opacity", [](Scene& s) { s.effect->setOpacity(0.5); }, 0},
        {"a child's text", [](Scene& s) { s.label->setText(QStringLiteral("Waiting for stream")); }, 1},
        {"a child hidden", [](Scene& s) { s.button->hide(); }, 1},
        {"a child pressed", [](Scene& s) { s.button->setDown(true); }, 1},
        {"the view resized", [](Scene& s) { s.view->resize(220, 90); }, 1},
        {"the view asked itself", [](Scene& s) { s.view->update(); }, 1},
        {"a picture of the window taken elsewhere",
         [](Scene& s) {
             QImage image(s.window.size() * 2, QImage::Format_ARGB32_Premultiplied);
             image.setDevicePixelRatio(2);
             s.window.render(&image);
         },
         0},
    };
    for (const ChangeCase& c : cases) {
        Scene scene;
        scene.newPicture();
        const int renders = scene.effect->renderCount();
        ASSERT_GE(renders, 1) << c.name;
        c.change(scene);
        spinEventLoop(10);
        scene.newPicture();
        scene.newPicture();
        EXPECT_EQ(scene.effect->renderCount() - renders, c.rendersAgain) << c.name;
    }
}

TEST(CachedLayerEffectTest, NewPicturesBeneathPaintNoneOfTheViewsParts)
{
    Scene scene;
    scene.newPicture();
    scene.partPaints = 0;
    for (int i = 0; i < 3; ++i)
        scene.newPicture();
    EXPECT_EQ(scene.partPaints, 0);
}

// A grab of the window with the view drawn through effect at the given opacity, after the window
// itself was painted with it.
QImage grabWith(Scene& scene, QGraphicsOpacityEffect* effect, qreal opacity)
{
    scene.view->setGraphicsEffect(effect);
    effect->setOpacity(opacity);
    spinEventLoop(20);
    scene.newPicture();
    return scene.window.grab().toImage();
}

int largestDifference(const QImage& a, const QImage& b)
{
    int largest = a.size() == b.size() ? 0 : 255;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                                std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}

// Drawn as Qt's opacity effect draws the view: the same at a fraction of full opacity, where that
// draws from a picture too; at full opacity, where that paints the parts straight onto the window,
// only rounding apart where they are translucent.
TEST(CachedLayerEffectTest, DrawsAsThePlainOpacityEffect)
{
    for (const qreal opacity : {1.0, 0.6, 0.0}) {
        Scene scene;
        scene.picture->hide();
        auto* effect = new CachedLayerEffect(scene.view);
        const QImage cached = grabWith(scene, effect, opacity);
        EXPECT_EQ(effect->renderCount(), opacity > 0 ? 1 : 0) << "opacity " << opacity;
        const QImage plain = grabWith(scene, new QGraphicsOpacityEffect(scene.view), opacity);
        EXPECT_LE(largestDifference(cached, plain), opacity == 1.0 ? 2 : 0) << "opacity " << opacity;
    }
}

// A grab made before the window repainted a change shows the change, and takes no picture: only
// the window's own painting does.
TEST(CachedLayerEffectTest, AGrabShowsTheViewAsItIsNowAndTakesNoPicture)
{
    Scene scene;
    scene.newPicture();
    const QImage before = scene.window.grab().toImage();
    const int renders = scene.effect->renderCount();
    scene.label->setText(QStringLiteral("Waiting for stream"));
    const QImage grabbed = scene.window.grab().toImage();
    EXPECT_EQ(scene.effect->renderCount(), renders);
    EXPECT_NE(grabbed, before);

    scene.newPicture();
    EXPECT_EQ(scene.effect->renderCount(), renders + 1);
    EXPECT_LE(largestDifference(scene.window.grab().toImage(), grabbed), 2);
}

} // namespace
