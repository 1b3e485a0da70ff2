/*
 * Drives a volume control whose state lives in the delegate. The view reads volume and mute
 * through the delegate, writes back on slider moves and icon clicks, and is brought up to date by
 * updateIcon and updateSlider. The slider maps 0 to 1 onto kSliderSteps integer steps. layout
 * places the slider right of a fixed 40-pixel zone and centres the speaker icon in that zone, with
 * the computer icon beside it while the output flag is set. A transparent button laid over the
 * speaker takes the clicks.
 */
#include "app/VolumeView.h"

#include "app/ImageView.h"
#include "app/StreamSymbols.h"
#include "diagnostics/SystemColors.h"

#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace {

int centredY(int height, int elementHeight)
{
    // E.g. height 30 and element height 14: 15 − 7 gives y 8.
    return static_cast<int>(std::lround(height / 2.0 - elementHeight / 2.0));
}

} // namespace

VolumeView::VolumeView(VolumeViewDelegate* delegate, QWidget* parent)
    : BoxView(parent)
    , _delegate(delegate)
{
    setBgColor(QColor(29, 29, 29));
    setCornerRadius(10);

    _toggleMutedButtonView = new QPushButton(this);
    _toggleMutedButtonView->setFlat(true);
    _toggleMutedButtonView->setFocusPolicy(Qt::NoFocus);
    _toggleMutedButtonView->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    connect(_toggleMutedButtonView, &QPushButton::clicked, this, &VolumeView::toggleMuted);

    _iconImageView = new ImageView(this);

    _sliderView = new QSlider(Qt::Horizontal, this);
    _sliderView->setRange(0, kSliderSteps);
    _sliderView->setFocusPolicy(Qt::NoFocus);
    connect(_sliderView, &QSlider::valueChanged, this, &VolumeView::handleValueChanged);

    _computerIconView = new ImageView(this);
    _computerIconView->setPixmap(StreamSymbols::pixmap(QStringLiteral("desktopcomputer"), SystemColors::secondaryLabel()));
    _computerIconView->setAccessibleDescription(QStringLiteral("Computer output"));
    _computerIconView->hide();

    updateIcon();
    updateSlider();
}

VolumeViewDelegate* VolumeView::delegate() const
{
    VolumeViewDelegate* d = _delegate.get();
    // Asserts in debug builds that the delegate still exists; otherwise this may return null,
    // which each caller checks.
    Q_ASSERT(d);
    return d;
}

QString VolumeView::iconSymbolName(double volume, bool muted)
{
    // Each threshold sits just above a quarter: 0.25 still gives speaker.fill, 0.3 gives
    // speaker.wave.1.fill, and anything below 0.001 counts as silent.
    if (muted || volume < 0.001)
        return QStringLiteral("speaker.slash.fill");
    if (volume < 0.251)
        return QStringLiteral("speaker.fill");
    if (volume < 0.501)
        return QStringLiteral("speaker.wave.1.fill");
    if (volume < 0.751)
        return QStringLiteral("speaker.wave.2.fill");
    return QStringLiteral("speaker.wave.3.fill");
}

void VolumeView::updateIcon()
{
    const VolumeViewDelegate* d = delegate();
    if (!d)
        return;
    const QString name = iconSymbolName(d->volume(), d->muted());
    // The pixmap is rebuilt only when the symbol changes; layout runs anyway because the icon's
    // size sets every position.
    if (name != _iconSymbolName) {
        _iconSymbolName = name;
        _iconImageView->setPixmap(StreamSymbols::pixmap(name, SystemColors::label()));
    }
    layout();
}

void VolumeView::updateSlider()
{
    const VolumeViewDelegate* d = delegate();
    if (!d)
        return;
    const double value = d->muted() ? 0.0 : d->volume();
    // Blocks valueChanged, so setting the slider from the delegate does not run handleValueChanged
    // and write the value back.
    const QSignalBlocker blocker(_sliderView);
    // E.g. volume 0.5 gives step 5000; a volume outside 0 to 1 is clamped first.
    _sliderView->setValue(static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * kSliderSteps)));
}

double VolumeView::sliderValue() const
{
    return static_cast<double>(_sliderView->value()) / kSliderSteps;
}

void VolumeView::toggleMuted()
{
    if (VolumeViewDelegate* d = delegate())
        d->setMuted(!d->muted());
    updateIcon();
    updateSlider();
}

void VolumeView::handleValueChanged()
{
    VolumeViewDelegate* d = delegate();
    if (!d)
        return;
    const double value = sliderValue();
    // Moving the slider above silence while muted unmutes, so the new volume is heard.
    if (d->muted() && value > 0.001)
        d->setMuted(false);
    d->setVolume(value);
    updateIcon();
}

void VolumeView::resizeEvent(QResizeEvent* event)
{
    BoxView::resizeEvent(event);
    layout();
}

void VolumeView::layout()
{
    const int W = width();
    const int H = height();
    const QSize i = _iconImageView->imageSize();

    // The slider runs from x 40 to 10 pixels short of the right edge; its width never goes below
    // zero.
    _sliderView->setGeometry(kSliderOriginX, 0, std::max(W - kSliderMarginRight - kSliderOriginX, 0), H);

    int iconX = 0;
    if (!_deckLinkOutputActive) {
        _computerIconView->hide();
        // E.g. a 20-pixel icon: (40 − 20) / 2 = 10, plus 8 gives x 18.
        iconX = static_cast<int>(std::lround((kSliderOriginX - i.width()) / 2.0)) + kIconOffsetX;
    } else {
        QSize c = _computerIconView->imageSize();
        // An empty computer image is laid out as 14 by 14.
        if (c.isEmpty())
            c = QSize(14, 14);
        // Centres both icons and the 1-pixel gap between x 8 and 40. E.g. icon 20 and computer 14:
        // 8 + (32 − 35) / 2 = 6.5 rounds to 7, so the speaker starts at 7 + 14 + 1 = 22.
        const int computerX = static_cast<int>(std::lround(kIconOffsetX + (kSliderOriginX - kIconOffsetX - (i.width() + c.width() + 1)) / 2.0));
        _computerIconView->setGeometry(computerX, centredY(H, c.height()), c.width(), c.height());
        _computerIconView->show();
        iconX = computerX + c.width() + 1;
    }
    _iconImageView->setGeometry(iconX, centredY(H, i.height()), i.width(), i.height());

    // Centres the 24-pixel button on the icon: with the icon at 22 and 20 wide, 22 + 10 − 12 gives
    // x 20.
    const int centreX = static_cast<int>(std::lround(iconX + i.width() / 2.0 - kToggleMutedLength / 2.0));
    _toggleMutedButtonView->setGeometry(centreX, centredY(H, kToggleMutedLength), kToggleMutedLength, kToggleMutedLength);
}
