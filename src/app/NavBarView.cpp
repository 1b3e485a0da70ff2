/*
 * Builds the stream window's top bar out of child widgets and places them by hand in layout(),
 * which runs on every resize, on window-state and parent changes, and after each title change.
 * Back, stats and output presses go to a weakly held delegate. The stats and output buttons are
 * restyled from the public flags only when the window calls their update methods. Each restyle
 * rewrites the button's style sheet and stores its title colour in a dynamic property, which
 * buttonColor() reads back.
 */
#include "app/NavBarView.h"

#include "diagnostics/SystemColors.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

// Idle colour of the title and of both buttons; the update methods switch a button to the system
// blue or green while its flag is set.
const QColor kGrey(192, 192, 192);

// Top offset that centres an element vertically, rounded to the nearest point: height 40 and
// element 21 give lround(9.5) = 10. An element taller than the bar gets a negative offset.
int centredY(int height, int elementHeight)
{
    return static_cast<int>(std::lround((height - elementHeight) / 2.0));
}

// Dynamic property under which styleButton() keeps the colour, so buttonColor() can report it
// without reading the style sheet.
const char* const kColorProperty = "titleColor";

} // namespace

NavBarView::NavBarView(NavBarViewDelegate* delegate, QWidget* parent)
    : BoxView(parent)
    , _delegate(delegate)
{
    // Translucent fill made first so that every later child stacks above it; layout() stretches it
    // over the whole bar.
    _bgView = new BoxView(this);
    QColor bg(54, 56, 57);
    bg.setAlphaF(kBgOpacity);
    _bgView->setBgColor(bg);

    // The back button reports its presses to this view, which passes them on to the delegate.
    _backButtonView = new BackButtonView(this, this);

    _titleLabelView = new QLabel(this);
    QFont titleFont = _titleLabelView->font();
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    _titleLabelView->setFont(titleFont);
    QPalette titlePalette = _titleLabelView->palette();
    titlePalette.setColor(QPalette::WindowText, kGrey);
    _titleLabelView->setPalette(titlePalette);

    _statsButton = new QPushButton(this);
    styleButton(_statsButton, QStringLiteral("Stats"), kGrey);
    connect(_statsButton, &QPushButton::clicked, this, &NavBarView::handleStatsToggle);

    _deckLinkButton = new QPushButton(this);
    styleButton(_deckLinkButton, QStringLiteral("Blackmagic Output (Beta)"), kGrey);
    connect(_deckLinkButton, &QPushButton::clicked, this, &NavBarView::handleDeckLinkToggle);
}

// Each update method calls this again, so font, text and the whole style sheet are reapplied every
// time. The colour is written as ARGB hex so that its alpha survives.
void NavBarView::styleButton(QPushButton* button, const QString& title, const QColor& color)
{
    QFont font = button->font();
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    button->setFont(font);
    button->setText(title);
    button->setFocusPolicy(Qt::NoFocus);
    button->setProperty(kColorProperty, color);
    // An inline pill: a light translucent fill, darker while pressed.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: rgba(255,255,255,28); border: none;"
                                         " border-radius: 8px; padding: 2px 8px; }"
                                         "QPushButton:pressed { background: rgba(255,255,255,60); }")
                              .arg(color.name(QColor::HexArgb)));
}

QColor NavBarView::buttonColor(const QPushButton* button)
{
    return button->property(kColorProperty).value<QColor>();
}

NavBarViewDelegate* NavBarView::delegate() const
{
    // Once the delegate is gone, debug builds stop at the assertion; otherwise the null result
    // goes back to the callers, which test it before use.
    NavBarViewDelegate* d = _delegate.get();
    Q_ASSERT(d);
    return d;
}

void NavBarView::updateStatsButton()
{
    styleButton(_statsButton, QStringLiteral("Stats"), statsActive ? SystemColors::blue() : kGrey);
}

void NavBarView::updateDeckLinkButton()
{
    // A running output outranks a merely active one: green when running, else blue when active,
    // else grey.
    const QColor color = deckLinkOutputRunning ? SystemColors::green() : deckLinkActive ? SystemColors::blue() : kGrey;
    styleButton(_deckLinkButton, QStringLiteral("Blackmagic Output (Beta)"), color);
}

void NavBarView::setTitle(const QString& title)
{
    _title = title;
    // The title's width decides both its position and its truncation, so the bar is laid out
    // again.
    layout();
}

void NavBarView::backButtonViewPressed()
{
    if (NavBarViewDelegate* d = delegate())
        d->navBarViewBackPressed();
}

void NavBarView::handleStatsToggle()
{
    if (NavBarViewDelegate* d = delegate())
        d->navBarViewStatsToggled();
}

void NavBarView::handleDeckLinkToggle()
{
    if (NavBarViewDelegate* d = delegate())
        d->navBarViewDeckLinkToggled();
}

void NavBarView::resizeEvent(QResizeEvent* event)
{
    BoxView::resizeEvent(event);
    layout();
}

void NavBarView::changeEvent(QEvent* event)
{
    BoxView::changeEvent(event);
    // Entering or leaving full screen moves the back button, and a new parent can mean a different
    // window, so both events relayout.
    if (event->type() == QEvent::WindowStateChange || event->type() == QEvent::ParentChange)
        layout();
}

void NavBarView::layout()
{
    const int W = width();
    const int H = height();
    // The back button sits 80 points in normally and 20 in when the window is full screen.
    const int backX = window() && window()->isFullScreen() ? kBackButtonOriginX_FullScreen : kBackButtonOriginX_Regular;

    _bgView->setGeometry(rect());

    const QSize back = _backButtonView->sizeHint();
    _backButtonView->setGeometry(backX, centredY(H, back.height()), back.width(), back.height());

    const QFontMetrics metrics(_titleLabelView->font());
    // The title is centred but starts no further left than 10 past the back button's right edge,
    // and ends at least 10 before the bar's right edge. Example: W 800, text 196 plus 4 of slack
    // gives t 200; a back button ending at 130 gives x = max(300, 140) = 300, right = min(500,
    // 790) = 500, width 200.
    const int t = metrics.horizontalAdvance(_title) + 4;
    const int titleHeight = metrics.height();
    const int x = std::max(static_cast<int>(std::lround((W - t) / 2.0)), backX + back.width() + kTitleMinHmargin);
    const int right = std::min(x + t, W - kTitleMinHmargin);
    // Clamped to zero when the margins leave no room, so the label never gets a negative width.
    const int titleWidth = std::max(right - x, 0);
    _titleLabelView->setText(metrics.elidedText(_title, Qt::ElideRight, titleWidth));
    _titleLabelView->setGeometry(x, centredY(H, titleHeight), titleWidth, titleHeight);

    const QSize stats = _statsButton->sizeHint();
    // The stats button keeps a 10-point margin from the right edge, and the output button sits 8
    // points to its left.
    const int statsX = W - stats.width() - kTitleMinHmargin;
    _statsButton->setGeometry(statsX, centredY(H, stats.height()), stats.width(), stats.height());

    const QSize deckLink = _deckLinkButton->sizeHint();
    _deckLinkButton->setGeometry(statsX - deckLink.width() - 8, centredY(H, deckLink.height()), deckLink.width(), deckLink.height());
}
