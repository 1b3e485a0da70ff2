/*
 * Builds the content of the debug log window and keeps its filter bar, match count and jump button
 * in step with the log store. The constructor stacks the header, filter bar, divider, caption and
 * log area. Each of these comes from a make* helper, which also fills the member widget pointers
 * that later methods use. Store changes are coalesced by scheduleRefresh into one refreshNow per
 * event-loop pass, which redraws the LogTextView and recounts matches. Filter text flows from the
 * line edit to the text view and the match label. The jump button follows the text view's
 * atBottomChanged signal and is re-placed whenever the log area is resized.
 */
#include "diagnostics/DebugLogPanelView.h"

#include "diagnostics/DebugLogIcons.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/FileRevealer.h"
#include "diagnostics/LogStore.h"
#include "diagnostics/LogTextView.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using DebugLogIcons::Symbol;

// Sizes are in logical pixels.
const QColor kGrey(142, 142, 147);
const QColor kGreen(48, 209, 88);
const QColor kAccent(10, 132, 255);
constexpr int kFilterAnimationMs = 150;

QColor faded(QColor color, double opacity)
{
    // Returns a copy with only the alpha replaced; faded(kGrey, 0.5) keeps 142,142,147 and sets
    // alpha to 0.5.
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QString rgba(const QColor& color)
{
    // Style-sheet text with alpha as a 0–1 fraction, e.g. kGrey faded to 0.5 gives
    // "rgba(142,142,147,0.5)".
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

QString background(double white)
{
    // white is a grey level from 0 to 1: 0.08 gives qRound(20.4) = 20, so the result is
    // rgb(20,20,20).
    const int level = qRound(white * 255);
    return QStringLiteral("background-color: rgb(%1,%1,%1);").arg(level);
}

QFont sizedFont(int pixels, QFont::Weight weight = QFont::Normal, bool monospaced = false)
{
    // The monospaced form uses the system fixed font, the other the application default. The size
    // is set in pixels, not points.
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QToolButton* symbolButton(QWidget* parent, Symbol symbol, int size, const QColor& color, const QString& help)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(DebugLogIcons::icon(symbol, size, color));
    // The icon box is two units larger than the size given to the icon, here and in symbolLabel.
    button->setIconSize(QSize(size + 2, size + 2));
    button->setToolTip(help);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 2px; background: transparent; }"));
    return button;
}

QLabel* symbolLabel(QWidget* parent, Symbol symbol, int size, const QColor& color)
{
    auto* label = new QLabel(parent);
    label->setPixmap(DebugLogIcons::icon(symbol, size, color).pixmap(size + 2, size + 2));
    return label;
}

QFrame* divider(QWidget* parent, double opacity)
{
    auto* line = new QFrame(parent);
    // A one-pixel rule whose colour comes from the style sheet, not from a frame shape.
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(rgba(faded(kGrey, opacity))));
    return line;
}

QString shortcutText(const QKeySequence& keys)
{
    // NativeText gives the platform's spelling of the keys, e.g. "Ctrl+F".
    return keys.toString(QKeySequence::NativeText);
}

} // namespace

DebugLogPanelView::DebugLogPanelView(LogStore& store, std::shared_ptr<FileRevealer> revealer, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , revealer_(std::move(revealer))
{
    // A plain QWidget paints a style-sheet background only with WA_StyledBackground. The
    // object-name selector keeps the black background from cascading into the children.
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("DebugLogPanelView"));
    setStyleSheet(QStringLiteral("#DebugLogPanelView { background-color: black; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The order of addWidget sets the top-to-bottom order; the stretch of 1 gives all spare height
    // to the log area.
    layout->addWidget(makeHeader());
    layout->addWidget(makeFilterBar());
    layout->addWidget(divider(this, 0.2));
    layout->addWidget(makeCaption());
    layout->addWidget(makeLogArea(), 1);

    auto* filterShortcut = new QShortcut(QKeySequence::Find, this);
    // WindowShortcut lets the Find keys toggle the filter from any widget in the panel's window.
    filterShortcut->setContext(Qt::WindowShortcut);
    connect(filterShortcut, &QShortcut::activated, this, &DebugLogPanelView::toggleFilter);

    connect(&store_, &LogStore::entriesChanged, this, &DebugLogPanelView::scheduleRefresh);
    // These run after all make* helpers because they use filterButton_, filterField_, matchLabel_
    // and clearFilterButton_.
    updateFilterButton();
    updateMatchText();
}

QWidget* DebugLogPanelView::makeHeader()
{
    auto* header = new QWidget(this);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(background(0.08));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);

    row->addWidget(symbolLabel(header, Symbol::Ladybug, 11, faded(kGreen, 0.7)));
    auto* title = new QLabel(QStringLiteral("Debug Log"), header);
    title->setFont(sizedFont(11, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(rgba(kGrey)));
    row->addWidget(title);
    row->addStretch(1);

    // The tooltip names the Find shortcut. updateFilterButton later swaps the icon according to
    // filterVisible_.
    filterButton_ = symbolButton(header, Symbol::Filter, 11, faded(kGrey, 0.5),
                                 QStringLiteral("Filter log (%1)").arg(shortcutText(QKeySequence::Find)));
    connect(filterButton_, &QToolButton::clicked, this, &DebugLogPanelView::toggleFilter);
    row->addWidget(filterButton_);

    revealButton_ = new QPushButton(QStringLiteral("Reveal Logs"), header);
    revealButton_->setFont(sizedFont(11));
    revealButton_->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background-color: rgba(255,255,255,0.16); border: none; border-radius: 4px;"
        " padding: 2px 8px; } QPushButton:pressed { background-color: rgba(255,255,255,0.28); }"));
    connect(revealButton_, &QPushButton::clicked, this, &DebugLogPanelView::revealLogs);
    row->addWidget(revealButton_);

    clearButton_ = symbolButton(header, Symbol::Trash, 10, faded(kGrey, 0.5), QStringLiteral("Clear log"));
    connect(clearButton_, &QToolButton::clicked, this, &DebugLogPanelView::clearLog);
    row->addWidget(clearButton_);

    closeButton_ = symbolButton(header, Symbol::XMark, 10, faded(kGrey, 0.5),
                                QStringLiteral("Hide debug window (%1)").arg(shortcutText(QKeySequence(Qt::CTRL | Qt::Key_D))));
    // The view closes nothing itself; the click is passed on as closeRequested for the owner to
    // act on.
    connect(closeButton_, &QToolButton::clicked, this, &DebugLogPanelView::closeRequested);
    row->addWidget(closeButton_);
    return header;
}

QWidget* DebugLogPanelView::makeFilterBar()
{
    // filterBar_ wraps the bar and its divider, so both are hidden and animated as one.
    filterBar_ = new QWidget(this);
    auto* column = new QVBoxLayout(filterBar_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(filterBar_);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(background(0.06));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(6);
    row->addWidget(symbolLabel(bar, Symbol::MagnifyingGlass, 10, faded(kGrey, 0.5)));

    filterField_ = new QLineEdit(bar);
    filterField_->setPlaceholderText(QStringLiteral("Filter logs…"));
    filterField_->setFont(sizedFont(11));
    filterField_->setFrame(false);
    filterField_->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: transparent; border: none; }"));
    QPalette placeholder = filterField_->palette();
    // The placeholder colour comes from the PlaceholderText palette role, which the style sheet's
    // color does not set.
    placeholder.setColor(QPalette::PlaceholderText, faded(kGrey, 0.8));
    filterField_->setPalette(placeholder);
    row->addWidget(filterField_, 1);

    matchLabel_ = new QLabel(bar);
    matchLabel_->setFont(sizedFont(9, QFont::Medium));
    matchLabel_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(rgba(faded(kGrey, 0.6))));
    row->addWidget(matchLabel_);

    clearFilterButton_ = symbolButton(bar, Symbol::XMarkCircleFilled, 10, faded(kGrey, 0.5), QString());
    // Clearing the field emits textChanged with empty text. That clears the text view's filter and
    // hides the match label and this button.
    connect(clearFilterButton_, &QToolButton::clicked, filterField_, &QLineEdit::clear);
    row->addWidget(clearFilterButton_);

    column->addWidget(bar);
    column->addWidget(divider(filterBar_, 0.15));
    // It starts hidden, matching filterVisible_ = false.
    filterBar_->setVisible(false);

    // text_ is created later, in makeLogArea; this lambda runs only on text changes after
    // construction, by which time text_ exists.
    connect(filterField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        text_->setFilterText(text);
        updateMatchText();
    });
    return filterBar_;
}

QWidget* DebugLogPanelView::makeCaption()
{
    auto* caption = new QLabel(QStringLiteral("Timestamps are UTC"), this);
    caption->setFont(sizedFont(9, QFont::Normal, true));
    caption->setAttribute(Qt::WA_StyledBackground);
    caption->setStyleSheet(QStringLiteral("color: %1; %2").arg(rgba(faded(kGrey, 0.4)), background(0.05)));
    caption->setContentsMargins(6, 3, 6, 3);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return caption;
}

QWidget* DebugLogPanelView::makeLogArea()
{
    logArea_ = new QWidget(this);
    auto* stack = new QVBoxLayout(logArea_);
    stack->setContentsMargins(0, 0, 0, 0);
    text_ = new LogTextView(store_, logArea_);
    stack->addWidget(text_);

    // A child of logArea_ but not in its layout, so it floats over the text; placeJumpButton
    // positions it by hand.
    jumpButton_ = new QPushButton(QStringLiteral("Jump to Latest"), logArea_);
    jumpButton_->setIcon(DebugLogIcons::icon(Symbol::ArrowDown, 9, Qt::white));
    jumpButton_->setIconSize(QSize(9, 9));
    jumpButton_->setFont(sizedFont(10, QFont::Medium));
    jumpButton_->setCursor(Qt::PointingHandCursor);
    jumpButton_->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: rgba(51,51,51,0.9);"
                                              " border: none; border-radius: 12px; padding: 5px 10px; }"));
    jumpButton_->setVisible(false);
    connect(jumpButton_, &QPushButton::clicked, text_, &LogTextView::jumpToBottom);
    // The button appears only while the view is scrolled away from the bottom, and is then placed
    // and raised above the text view.
    connect(text_, &LogTextView::atBottomChanged, this, [this](bool atBottom) {
        jumpButton_->setVisible(!atBottom);
        if (!atBottom) {
            placeJumpButton();
            jumpButton_->raise();
        }
    });
    // Resize events of the log area keep the floating button centred along the bottom.
    logArea_->installEventFilter(this);
    return logArea_;
}

bool DebugLogPanelView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == logArea_ && event->type() == QEvent::Resize)
        placeJumpButton();
    return QWidget::eventFilter(watched, event);
}

void DebugLogPanelView::placeJumpButton()
{
    jumpButton_->adjustSize();
    const QSize size = jumpButton_->sizeHint();
    // Example: a 400 by 300 area and a 120 by 26 hint give x = (400-120)/2 = 140 and y = 300-8-26
    // = 266.
    jumpButton_->setGeometry((logArea_->width() - size.width()) / 2, logArea_->height() - 8 - size.height(),
                             size.width(), size.height());
}

qsizetype DebugLogPanelView::matchCount(const LogStore& store, const QString& filter)
{
    // An empty filter counts 0 rather than every entry.
    if (filter.isEmpty())
        return 0;
    qsizetype count = 0;
    for (const LogStore::Entry& entry : store.entries())
        count += LogTextView::lineMatches(entry.line, filter) ? 1 : 0;
    return count;
}

QString DebugLogPanelView::matchText(qsizetype count)
{
    // Only a count of exactly 1 drops "es": 1 gives "1 match", while 0 gives "0 matches".
    return QStringLiteral("%1 match%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("es"));
}

void DebugLogPanelView::toggleFilter()
{
    // The flag flips at once, so toggling again mid-animation starts a new animation from the
    // bar's current height.
    filterVisible_ = !filterVisible_;
    updateFilterButton();
    // Hiding the bar keeps the filter in force.
    auto* animation = new QPropertyAnimation(filterBar_, "maximumHeight", filterBar_);
    animation->setDuration(kFilterAnimationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    const int fullHeight = filterBar_->sizeHint().height();
    if (filterVisible_) {
        // Capping the height at 0 before showing the bar keeps it from appearing at full height
        // for one frame.
        filterBar_->setMaximumHeight(0);
        filterBar_->setVisible(true);
        animation->setStartValue(0);
        animation->setEndValue(fullHeight);
        connect(animation, &QPropertyAnimation::finished, filterBar_, [bar = filterBar_] {
            // Removing the cap lets the bar size itself freely again after growing.
            bar->setMaximumHeight(QWIDGETSIZE_MAX);
        });
        filterField_->setFocus();
    } else {
        animation->setStartValue(filterBar_->height());
        animation->setEndValue(0);
        connect(animation, &QPropertyAnimation::finished, filterBar_, [this] {
            // The flag is checked again because a toggle during the hide animation may have
            // reopened the bar, which must then stay visible.
            if (!filterVisible_)
                filterBar_->setVisible(false);
            filterBar_->setMaximumHeight(QWIDGETSIZE_MAX);
        });
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void DebugLogPanelView::revealLogs()
{
    const FileLogger& logger = store_.logger();
    // Without a revealer the button does nothing.
    if (revealer_)
        revealer_->reveal(logger.logFilePath(), logger.logsDirectoryPath());
}

void DebugLogPanelView::clearLog()
{
    store_.clear();
}

void DebugLogPanelView::scheduleRefresh()
{
    // A burst of lines becomes one update.
    if (refreshPending_)
        return;
    // The flag is set before the zero-delay timer, so every entriesChanged until the next
    // event-loop pass returns early.
    refreshPending_ = true;
    QTimer::singleShot(0, this, &DebugLogPanelView::refreshNow);
}

void DebugLogPanelView::refreshNow()
{
    // It is cleared first, so changes arriving during this refresh schedule another one.
    refreshPending_ = false;
    text_->refresh();
    updateMatchText();
}

void DebugLogPanelView::updateFilterButton()
{
    filterButton_->setIcon(filterVisible_ ? DebugLogIcons::icon(Symbol::FilterFilled, 11, kAccent)
                                          : DebugLogIcons::icon(Symbol::Filter, 11, faded(kGrey, 0.5)));
}

void DebugLogPanelView::updateMatchText()
{
    // A hidden filter bar still filters, so the label always follows the field's current text.
    const QString filter = filterField_->text();
    const bool filtering = !filter.isEmpty();
    matchLabel_->setVisible(filtering);
    clearFilterButton_->setVisible(filtering);
    if (filtering)
        matchLabel_->setText(matchText(matchCount(store_, filter)));
}
