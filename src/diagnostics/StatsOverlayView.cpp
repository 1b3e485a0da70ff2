/*
 * Builds the panel's child widgets once, fills them from snapshots or DeckLink lines, and places
 * them by hand without a layout manager. Content changes go through setNeedsLayout, which
 * coalesces into one queued layoutContent pass, while a resize lays out at once. preferredHeight
 * estimates the same vertical stack from the monospaced line height so the window can size the
 * panel. Clicks on the close button, the checkbox or its label reach the delegate only while the
 * delegate object is alive.
 */
#include "diagnostics/StatsOverlayView.h"

#include "diagnostics/SystemColors.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

QFont monospacedFont(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    return font;
}

QFont systemFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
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

StatsOverlayView::StatsOverlayView(QWidget* parent)
    : QWidget(parent)
    , _font(monospacedFont(11))
    , _sectionFont(systemFont(11, QFont::Bold))
{
    // Created first, so the later sibling labels stack above it; layoutContent keeps it covering
    // the whole panel.
    _bgView = new QFrame(this);
    _bgView->setStyleSheet(QStringLiteral("QFrame { background: rgba(56, 56, 56, 230); border: none; border-radius: %1px; }")
                               .arg(cornerRadius));
    _bgView->setGeometry(rect());

    _titleLabel = makeLabel(QStringLiteral("Stream Stats"), systemFont(14, QFont::Bold), SystemColors::label());

    _closeButton = new QPushButton(QString(QChar(0x00D7)), this);
    _closeButton->setFont(systemFont(18, QFont::Light));
    _closeButton->setFocusPolicy(Qt::NoFocus);
    _closeButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: rgba(255,255,255,28); border: none;"
                                               " border-radius: 12px; padding: 0px; }"
                                               "QPushButton:pressed { background: rgba(255,255,255,60); }")
                                    .arg(SystemColors::label().name(QColor::HexArgb)));
    connect(_closeButton, &QPushButton::clicked, this, &StatsOverlayView::handleClose);

    // The eight value labels are never recreated; update and showWaitingState only change their
    // text and colour.
    for (int i = 0; i < kValueLineCount; ++i)
        _labels.push_back(makeLabel(StatsSnapshot::none(), _font, SystemColors::secondaryLabel()));

    _deckLinkCheckbox = new QCheckBox(this);
    _deckLinkCheckbox->setFocusPolicy(Qt::NoFocus);
    connect(_deckLinkCheckbox, &QCheckBox::clicked, this, &StatsOverlayView::handleDeckLinkCheckbox);

    _deckLinkCheckboxLabel = makeLabel(QStringLiteral("Show on Blackmagic output"), systemFont(11, QFont::Normal), Qt::white);
    _deckLinkCheckboxLabel->installEventFilter(this);
}

QLabel* StatsOverlayView::makeLabel(const QString& text, const QFont& font, const QColor& color)
{
    auto* label = new QLabel(text, this);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    setTextColor(label, color);
    label->show();
    return label;
}

QColor StatsOverlayView::textColor(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

void StatsOverlayView::setDelegate(StatsOverlayViewDelegate* delegate)
{
    delegate_ = delegate;
    // The cast succeeds only for a delegate that is also a QObject; the QPointer then turns null
    // when that object is destroyed, and the handlers check it before calling.
    delegateGuard_ = dynamic_cast<QObject*>(delegate);
    Q_ASSERT(!delegate || delegateGuard_);
}

void StatsOverlayView::setLine(int index, const QString& text, const QColor& color)
{
    QLabel* label = _labels[static_cast<size_t>(index)];
    label->setText(text);
    setTextColor(label, color);
}

void StatsOverlayView::showWaitingState()
{
    // The check guards the fixed indices used below; the constructor creates all kValueLineCount
    // labels, so it holds after construction.
    if (_labels.size() >= kValueLineCount) {
        for (QLabel* label : _labels)
            label->setText(QString());
        setLine(0, QStringLiteral("Waiting for stream…"), SystemColors::secondaryLabel());
        setLine(1, QStringLiteral("Stats will appear once connected."), SystemColors::secondaryLabel());
    }
    setDeckLinkLines({});
    setNeedsLayout();
}

void StatsOverlayView::update(const StatsSnapshot& s)
{
    if (_labels.size() < kValueLineCount)
        return;
    const QString dash = StatsSnapshot::none();
    const QColor label = SystemColors::label();
    const QColor secondary = SystemColors::secondaryLabel();

    // A frame rate of 0 or less shows the dash.
    setLine(0, s.resolutionString() + QStringLiteral("  @  ") + (s.fps > 0 ? StatsSnapshot::fixed(s.fps, 0) : dash) + QStringLiteral(" fps    ") + s.videoCodec, label);
    setLine(1, s.formatDescription(), label);
    setLine(2, QStringLiteral("Video  ") + s.videoBitrateString() + QStringLiteral("    Audio  ") + StatsSnapshot::fixed(s.audioBitrateKbps, 0) + QStringLiteral(" kbps"), label);
    setLine(3, QStringLiteral("RTT  ") + StatsSnapshot::truncated(s.rttMs) + QStringLiteral(" ms    Jitter  ") + StatsSnapshot::fixed(s.jitterMs, 1) + QStringLiteral(" ms"),
            s.rttMs > 150 ? SystemColors::yellow() : secondary);
    // Drops are measured against all frames seen: 6 dropped and 994 received gives 6/1000 = 0.6%,
    // above 0.5%, so the line turns orange; with nothing received the test is skipped, which also
    // keeps the denominator from being zero.
    const bool dropping = s.framesReceived > 0
        && static_cast<double>(s.framesDropped) / static_cast<double>(s.framesReceived + s.framesDropped) * 100.0 > 0.5;
    setLine(4, QStringLiteral("Loss  ") + StatsSnapshot::fixed(s.packetLossPercent, 1) + QStringLiteral("%    Dropped  ") + s.droppedFramesString(),
            s.packetLossPercent > 2.0 || dropping ? SystemColors::orange() : secondary);
    setLine(5, QStringLiteral("Frames  ") + s.framesReceivedString() + QStringLiteral("    Duration  ") + s.durationString(), secondary);
    setLine(6, QStringLiteral("Audio  ") + s.audioCodec + QStringLiteral("  ") + (s.audioLevelDb > StatsSnapshot::kNoAudioLevelDb ? StatsSnapshot::fixed(s.audioLevelDb, 0) + QStringLiteral(" dBFS") : dash)
                   + QStringLiteral("    Route  ") + s.candidateType,
            secondary);
    setLine(7, QStringLiteral("Received  V: ") + s.videoTotalString() + QStringLiteral("  A: ") + StatsSnapshot::fixed(s.audioTotalMB, 1) + QStringLiteral(" MB"), secondary);
    setNeedsLayout();
}

void StatsOverlayView::setDeckLinkLines(const QStringList& lines)
{
    const size_t n = static_cast<size_t>(lines.size());
    // Labels are kept when visibility and count are unchanged, so repeated updates only change
    // text; otherwise all are deleted and rebuilt, the first in the bold section font as a
    // heading.
    const bool matches = (n > 0) == _deckLinkVisible && _deckLinkLabels.size() == n;
    if (!matches) {
        for (QLabel* label : _deckLinkLabels)
            delete label;
        _deckLinkLabels.clear();
        for (size_t i = 0; i < n; ++i) {
            QLabel* label = i == 0 ? makeLabel(QString(), _sectionFont, SystemColors::label())
                                   : makeLabel(QString(), _font, SystemColors::secondaryLabel());
            _deckLinkLabels.push_back(label);
        }
        _deckLinkVisible = n > 0;
    }
    for (size_t i = 0; i < n; ++i)
        _deckLinkLabels[i]->setText(lines[static_cast<qsizetype>(i)]);
    setNeedsLayout();
}

int StatsOverlayView::preferredHeight() const
{
    // e.g. with L = 14: padding and title give 2*16 + 28 = 60, and eight value lines give 8*14 +
    // 7*3 = 133; three DeckLink lines add 10 + 42 + 6 = 58; the checkbox row adds 10 plus its
    // hinted height.
    const double L = QFontMetricsF(_font).height();
    const double n = static_cast<double>(_deckLinkLabels.size());
    double height = 2.0 * verticalPadding + 28 + kValueLineCount * L + (kValueLineCount - 1) * lineSpacing;
    if (_deckLinkVisible)
        height += sectionSpacing + n * L + lineSpacing * std::max(n - 1, 0.0);
    height += sectionSpacing + _deckLinkCheckbox->sizeHint().height();
    return static_cast<int>(std::ceil(height));
}

void StatsOverlayView::toggleDeckLinkCheckbox()
{
    // click() toggles the box and emits clicked, so the delegate hears of it exactly as it would
    // from a user click.
    _deckLinkCheckbox->click();
}

bool StatsOverlayView::isDeckLinkCheckboxOn() const
{
    return _deckLinkCheckbox->isChecked();
}

void StatsOverlayView::handleClose()
{
    if (delegateGuard_ && delegate_)
        delegate_->statsOverlayCloseRequested();
}

void StatsOverlayView::handleDeckLinkCheckbox(bool checked)
{
    if (delegateGuard_ && delegate_)
        delegate_->statsOverlayDeckLinkStatsToggled(checked);
}

void StatsOverlayView::handleCheckboxLabelClick()
{
    toggleDeckLinkCheckbox();
}

bool StatsOverlayView::eventFilter(QObject* watched, QEvent* event)
{
    // Only a left-button release inside the label counts, so pressing and dragging off before
    // releasing does nothing, as on a button; the accepted event is consumed.
    if (watched == _deckLinkCheckboxLabel && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton
        && _deckLinkCheckboxLabel->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        handleCheckboxLabelClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void StatsOverlayView::setNeedsLayout()
{
    if (layoutPending_)
        return;
    // Several content changes in one event-loop pass schedule a single layout; the flag is cleared
    // before laying out, so later changes schedule a new one.
    layoutPending_ = true;
    // With this as context, the queued call is dropped if the panel is destroyed first.
    QMetaObject::invokeMethod(this, [this] {
        layoutPending_ = false;
        layoutContent();
    }, Qt::QueuedConnection);
}

void StatsOverlayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Lays out at once rather than queued, since the children's widths derive from the new size.
    layoutContent();
}

void StatsOverlayView::layoutContent()
{
    const int W = width();
    const int P = horizontalPadding;
    const int T = verticalPadding;
    _bgView->setGeometry(rect());
    _titleLabel->setGeometry(P, T, W - 2 * P - 30, 20);
    _closeButton->setGeometry(W - P - 24, T - 2, 24, 24);

    // Value lines start 28 px below the top padding, beneath the 20 px title and the 24 px close
    // button raised by 2.
    int y = T + 28;
    auto place = [&](QLabel* label) {
        const int h = label->sizeHint().height();
        label->setGeometry(P, y, W - 2 * P, h);
        // Each label takes its own hinted height plus lineSpacing, leaving a trailing gap after
        // the last line.
        y += h + lineSpacing;
    };
    for (QLabel* label : _labels)
        place(label);
    if (_deckLinkVisible) {
        // Subtracting lineSpacing turns that trailing gap into sectionSpacing, 10 px instead of 3.
        y += sectionSpacing - lineSpacing;
        for (QLabel* label : _deckLinkLabels)
            place(label);
    }
    y += sectionSpacing - lineSpacing;
    const QSize box = _deckLinkCheckbox->sizeHint();
    const QSize text = _deckLinkCheckboxLabel->sizeHint();
    // Box and text are centred vertically in a row as tall as the taller of the two; the text
    // starts 2 px right of the box and takes the remaining width.
    const int rowHeight = std::max(box.height(), text.height());
    _deckLinkCheckbox->setGeometry(P, y + (rowHeight - box.height()) / 2, box.width(), box.height());
    _deckLinkCheckboxLabel->setGeometry(P + box.width() + 2, y + (rowHeight - text.height()) / 2, W - 2 * P - box.width() - 2, text.height());
}
