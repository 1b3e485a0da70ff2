/*
 * Declares the back button and the delegate interface it reports clicks to; the button holds the
 * delegate weakly and tracks hover and press to choose its look.
 */
#pragma once

#include "app/WeakDelegate.h"

#include <QPushButton>

class BoxView;
class ImageView;
class QLabel;

// Implemented by the button's owner; backButtonViewPressed is called for each click while the
// delegate still exists.
class BackButtonViewDelegate {
public:
    virtual ~BackButtonViewDelegate() = default;
    virtual void backButtonViewPressed() = 0;
};

// "Back" with a chevron on a rounded grey box that lightens while the mouse is over it.
class BackButtonView : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 24;
    // Applied to both the normal and the hover grey of the background box.
    static constexpr qreal kBgAlpha = 0.75;

    explicit BackButtonView(BackButtonViewDelegate* delegate, QWidget* parent = nullptr);

    void updateLook();
    QSize sizeHint() const override;

    bool isHovering() const { return _hovering; }
    bool isPressed() const { return _pressed; }
    BoxView* bgView() const { return _bgView; }
    ImageView* imageView() const { return _imageView; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void handlePressed();
    void setPressed(bool pressed);
    void layoutContent();

    // Held weakly; handlePressed checks it is still there before calling it.
    WeakDelegate<BackButtonViewDelegate> _delegate;
    BoxView* _bgView = nullptr;
    ImageView* _imageView = nullptr;
    QLabel* _titleLabel = nullptr;
    bool _hovering = false;
    bool _pressed = false;
};
