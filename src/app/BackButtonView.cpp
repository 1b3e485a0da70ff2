/*
 * Builds the back button from three child views, a rounded box for the background, the chevron
 * image and the title label, placed by hand with the shared stream chrome insets. Hover and press
 * live in two flags, and every change to them goes through updateLook, which recolours the box and
 * sets the chevron's alpha. A click is forwarded to the delegate held through WeakDelegate.
 */
#include "app/BackButtonView.h"

#include "app/BoxView.h"
#include "app/ImageView.h"
#include "app/StreamChromeLayout.h"
#include "app/StreamSymbols.h"
#include "diagnostics/SystemColors.h"

#include <QLabel>

#include <cmath>

using StreamChromeLayout::kBackButtonImageInset;
using StreamChromeLayout::kBackButtonImageTitleGap;

BackButtonView::BackButtonView(BackButtonViewDelegate* delegate, QWidget* parent)
    : QPushButton(parent)
    , _delegate(delegate)
{
    setFlat(true);
    // NoFocus keeps a click on the button from taking keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    QFont font = this->font();
    font.setPixelSize(13);
    setFont(font);

    _bgView = new BoxView(this);
    _bgView->setCornerRadius(4);
    // The box and the label let mouse events through, so presses reach the button itself.
    _bgView->setAttribute(Qt::WA_TransparentForMouseEvents);

    _imageView = new ImageView(this);
    _imageView->setPixmap(StreamSymbols::pixmap(QStringLiteral("BackButton"), Qt::white));

    _titleLabel = new QLabel(QStringLiteral("Back"), this);
    _titleLabel->setFont(font);
    _titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = _titleLabel->palette();
    palette.setColor(QPalette::WindowText, SystemColors::label());
    _titleLabel->setPalette(palette);

    connect(this, &QPushButton::clicked, this, &BackButtonView::handlePressed);
    connect(this, &QPushButton::pressed, this, [this] { setPressed(true); });
    connect(this, &QPushButton::released, this, [this] { setPressed(false); });
    updateLook();
}

void BackButtonView::updateLook()
{
    // The grey lightens from 80 to 112 per channel while hovering; either is drawn at kBgAlpha.
    const QColor base = _hovering ? QColor(112, 112, 112) : QColor(80, 80, 80);
    QColor color = base;
    color.setAlphaF(kBgAlpha);
    _bgView->setBgColor(color);
    // The chevron is at full alpha only while pressed, half otherwise.
    _imageView->setAlpha(_pressed ? 1.0 : 0.5);
}

void BackButtonView::handlePressed()
{
    // A delegate that is gone trips the assertion in debug builds; in release builds the click is
    // ignored.
    if (BackButtonViewDelegate* d = _delegate.get())
        d->backButtonViewPressed();
    else
        Q_ASSERT(false);
}

void BackButtonView::setPressed(bool pressed)
{
    _pressed = pressed;
    updateLook();
}

void BackButtonView::enterEvent(QEnterEvent* event)
{
    _hovering = true;
    updateLook();
    QPushButton::enterEvent(event);
}

void BackButtonView::leaveEvent(QEvent* event)
{
    _hovering = false;
    updateLook();
    QPushButton::leaveEvent(event);
}

void BackButtonView::showEvent(QShowEvent* event)
{
    // Showing again clears both flags, so a button hidden while hovered or pressed does not come
    // back highlighted.
    _hovering = false;
    _pressed = false;
    updateLook();
    QPushButton::showEvent(event);
}

QSize BackButtonView::sizeHint() const
{
    const QSize image = _imageView->imageSize();
    const int titleWidth = _titleLabel->sizeHint().width();
    // Width is inset, image, gap, title and inset again; height is always kHeight.
    return {titleWidth + kBackButtonImageInset + image.width() + kBackButtonImageTitleGap + kBackButtonImageInset, kHeight};
}

void BackButtonView::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    layoutContent();
}

void BackButtonView::layoutContent()
{
    _bgView->setGeometry(rect());
    const QSize image = _imageView->imageSize();
    // Centred vertically with rounding; a height of 24 and an image 14 high give y = 5.
    _imageView->setGeometry(kBackButtonImageInset, static_cast<int>(std::lround((height() - image.height()) / 2.0)),
                            image.width(), image.height());
    const QSize title = _titleLabel->sizeHint();
    _titleLabel->setGeometry(kBackButtonImageInset + image.width() + kBackButtonImageTitleGap,
                             static_cast<int>(std::lround((height() - title.height()) / 2.0)), title.width(), title.height());
}

// Left empty so no push-button bevel is painted under the child views.
void BackButtonView::paintEvent(QPaintEvent*)
{
    // The box, the image and the title draw themselves.
}
