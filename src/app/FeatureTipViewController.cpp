/*
 * Builds a fixed-size tip panel with a bold title, a wrapping body and an OK button, each placed
 * by absolute geometry; the OK button calls the onDismiss callback when one is set.
 */
#include "app/FeatureTipViewController.h"

#include "diagnostics/SystemColors.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

QFont systemFont(int pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

FeatureTipViewController::FeatureTipViewController(QWidget* parent)
    : QWidget(parent)
{
    resize(kWidth, kHeight);

    // Laid out from the bottom, as the frames are given: y counts up from the lower edge.
    auto flip = [](int y, int height) { return kHeight - y - height; };

    _titleLabel = new QLabel(QStringLiteral("Output to Blackmagic Devices"), this);
    _titleLabel->setFont(systemFont(13, QFont::Bold));
    setTextColor(_titleLabel, SystemColors::label());
    _titleLabel->setGeometry(16, flip(88, 16), 288, 16);

    _bodyLabel = new QLabel(QStringLiteral("Send your stream to Blackmagic DeckLink or UltraStudio hardware for broadcast monitoring."), this);
    _bodyLabel->setFont(systemFont(11, QFont::Normal));
    _bodyLabel->setWordWrap(true);
    _bodyLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColor(_bodyLabel, SystemColors::secondaryLabel());
    // The body runs from y 36 up to 4 below the title's lower edge at 88, giving 48 pixels.
    const int bodyHeight = 88 - 4 - 36;
    _bodyLabel->setGeometry(16, flip(36, bodyHeight), 288, bodyHeight);

    _okButton = new QPushButton(QStringLiteral("OK"), this);
    _okButton->setFont(systemFont(11, QFont::Medium));
    const QSize fitted = _okButton->sizeHint();
    // At least 50 wide, and wider when the text needs it.
    const int width = std::max(50, fitted.width());
    // The right edge sits at x 304, the same as the labels' 16 plus 288.
    _okButton->setGeometry(304 - width, flip(8, fitted.height()), width, fitted.height());
    connect(_okButton, &QPushButton::clicked, this, &FeatureTipViewController::handleDismiss);
}

void FeatureTipViewController::handleDismiss()
{
    // An unset callback makes the button do nothing.
    if (onDismiss)
        onDismiss();
}
