#pragma once

#include "app/BoxView.h"
#include "app/WeakDelegate.h"

class QMouseEvent;

class BgViewDelegate {
public:
    virtual ~BgViewDelegate() = default;
    virtual void bgViewMouseMoved(QMouseEvent* event) = 0;
    virtual void bgViewEscapePressed() = 0;
    virtual void bgViewMouseDown(QMouseEvent* event) = 0;
};

// The stream window's root view: reports every mouse movement over the window and the Escape key.
// Pressing on it moves the window.
class BgView : public BoxView {
    Q_OBJECT
public:
    explicit BgView(BgViewDelegate* delegate, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    BgViewDelegate* delegate() const;

    WeakDelegate<BgViewDelegate> _delegate;
};
