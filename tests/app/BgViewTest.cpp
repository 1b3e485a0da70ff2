/*
 * Checks how BgView forwards input to its BgViewDelegate. Escape goes to the delegate and stops
 * there, while other keys reach the parent widget. Mouse moves over nested children and presses on
 * the view also reach the delegate. A last test checks that double-clicking a WindowDragView
 * maximizes its window and then restores it.
 */
#include "app/BgView.h"
#include "app/WindowDragView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class FakeBgOwner : public QObject, public BgViewDelegate {
public:
    void bgViewMouseMoved(QMouseEvent* event) override { moves << event->position().toPoint(); }
    void bgViewEscapePressed() override { ++escapes; }
    void bgViewMouseDown(QMouseEvent*) override { ++downs; }
    QList<QPoint> moves;
    int escapes = 0;
    int downs = 0;
};

// Records the keys that reach it.
class KeyRecorder : public QWidget {
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys << event->key(); }
};

TEST(BgViewTest, EscapeIsTakenAndOtherKeysPassOn)
{
    FakeBgOwner owner;
    KeyRecorder parent;
    auto* view = new BgView(&owner, &parent);
    view->resize(640, 360);
    parent.resize(640, 360);
    parent.show();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(owner.escapes, 1);
    // Escape is consumed by the view, so the parent records nothing.
    EXPECT_TRUE(parent.keys.isEmpty());
    QTest::keyClick(view, Qt::Key_A);
    EXPECT_EQ(owner.escapes, 1);
    // Any other key is passed on unhandled, so it reaches the parent.
    EXPECT_EQ(parent.keys, QList<int>({Qt::Key_A}));
}

TEST(BgViewTest, MouseMovementOverChildrenReachesTheDelegate)
{
    FakeBgOwner owner;
    BgView view(&owner);
    view.resize(640, 360);
    auto* picture = new QWidget(&view);
    picture->setGeometry(view.rect());
    auto* drag = new WindowDragView(picture);
    drag->setGeometry(picture->rect());
    view.show();
    // The picture and the drag view share the view's origin, so the point (100, 120) in the drag
    // view is the same point for the delegate.
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 120), drag->mapToGlobal(QPointF(100, 120)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(drag, &move);
    ASSERT_FALSE(owner.moves.isEmpty());
    EXPECT_EQ(owner.moves.last(), QPoint(100, 120));
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(5, 5));
    // A press on the view itself is reported to the delegate once.
    EXPECT_EQ(owner.downs, 1);
}

TEST(WindowDragViewTest, DoubleClickZoomsTheWindow)
{
    QWidget window;
    window.resize(640, 360);
    auto* drag = new WindowDragView(&window);
    drag->setGeometry(window.rect());
    window.show();
    ASSERT_FALSE(window.isMaximized());
    QTest::mouseDClick(drag, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(window.isMaximized());
    // A second double-click restores the window.
    QTest::mouseDClick(drag, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_FALSE(window.isMaximized());
}

} // namespace
