/*
 * Draws the store's entries into a read-only text document, one block per shown entry, coloured by
 * level and, under a filter, with each match highlighted. refresh() compares the filter with the
 * one last drawn: on a change it redraws everything, otherwise it removes the blocks whose entries
 * the store has dropped and appends the entries newer than lastSeenId_. renderedIds_ holds the id
 * of each block's entry, in block order. The following of the end is tracked in onScrolled, which
 * refresh and scrollToEnd keep from taking their own edits for the user leaving the bottom.
 */
#include "diagnostics/LogTextView.h"

#include "diagnostics/LogStore.h"
#include "diagnostics/MainThread.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// Dark-appearance system colours.
const QColor kGreen(48, 209, 88);
const QColor kYellow(255, 214, 10);
const QColor kRed(255, 69, 58);
const QColor kCyan(100, 210, 255);

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Characters at which an inserted text starts a new block.
bool breaksBlock(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case QChar::ParagraphSeparator:
    case 0xfdd0: // QTextBeginningOfFrame
    case 0xfdd1: // QTextEndOfFrame
        return true;
    default:
        return false;
    }
}

// A block holds one entry: a line break inside a message ("\n", "\r\n", "\r" or a paragraph
// separator) becomes a break inside its block, and the frame markers are shown as replacement
// characters.
QString shownText(const QString& line)
{
    // Most lines have no break and are returned unchanged.
    if (std::none_of(line.begin(), line.end(), breaksBlock))
        return line;
    QString text;
    text.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!breaksBlock(c)) {
            text += c;
        } else if (c.unicode() == 0xfdd0 || c.unicode() == 0xfdd1) {
            text += QChar(QChar::ReplacementCharacter);
        } else {
            // A \r\n pair becomes one separator: "a\r\nb" shows as a, a line separator, then b.
            if (c == u'\r' && i + 1 < line.size() && line[i + 1] == u'\n')
                ++i;
            text += QChar(QChar::LineSeparator);
        }
    }
    return text;
}

} // namespace

LogTextView::LogTextView(LogStore& store, QWidget* parent)
    : QPlainTextEdit(parent)
    , store_(store)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(4);

    font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font_.setPixelSize(kFontPixelSize);
    setFont(font_);

    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::black);
    colors.setColor(QPalette::Window, Qt::black);
    colors.setColor(QPalette::Text, colorFor(LogLevel::Info));
    setPalette(colors);
    setBackgroundVisible(false);
    // A thin dark scroller in keeping with the black text area.
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: black; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,0.25); border-radius: 3px; min-height: 24px;"
        " margin: 1px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LogTextView::onScrolled);
    // Refreshing here shows what the store already holds when the view is made.
    refresh();
}

QColor LogTextView::colorFor(LogLevel level)
{
    switch (level) {
    case LogLevel::Info: return withAlpha(Qt::white, 0.85);
    case LogLevel::Success: return withAlpha(kGreen, 0.9);
    case LogLevel::Warning: return withAlpha(kYellow, 0.9);
    case LogLevel::Error: return withAlpha(kRed, 0.9);
    case LogLevel::Action: return kCyan;
    case LogLevel::Separator: return withAlpha(kCyan, 0.4);
    }
    // Reached only for a value outside the listed levels.
    return withAlpha(Qt::white, 0.85);
}

QColor LogTextView::highlightForeground()
{
    return kYellow;
}

QColor LogTextView::highlightBackground()
{
    return withAlpha(kYellow, 0.3);
}

bool LogTextView::lineMatches(const QString& line, const QString& filter)
{
    return filter.isEmpty() || line.contains(filter, Qt::CaseInsensitive);
}

void LogTextView::setFilterText(const QString& filter)
{
    if (filter == filterText_)
        return;
    filterText_ = filter;
    refresh();
}

void LogTextView::refresh()
{
    // While this is set, onScrolled ignores scroll bar changes caused by inserting or removing
    // text, so an edit never changes the following.
    updating_ = true;
    if (filterText_ != renderedFilter_)
        rebuild();
    else {
        removeDroppedLines();
        appendNewEntries();
    }
    updating_ = false;
    if (shouldAutoScroll_)
        scrollToEnd();
}

void LogTextView::jumpToBottom()
{
    shouldAutoScroll_ = true;
    scrollToEnd();
}

void LogTextView::rebuild()
{
    document()->clear();
    renderedIds_.clear();
    renderedFilter_ = filterText_;
    // Ids start at 1, so 0 makes appendNewEntries take every entry the store holds.
    lastSeenId_ = 0;
    appendNewEntries();
}

void LogTextView::removeDroppedLines()
{
    const auto& entries = store_.entries();
    // An empty store gives the largest id, so every drawn block counts as dropped. Ids grow in
    // drawing order, so the dropped ones are always at the front.
    const uint64_t firstKept = entries.empty() ? UINT64_MAX : entries.front().id;
    size_t dropped = 0;
    while (dropped < renderedIds_.size() && renderedIds_[dropped] < firstKept)
        ++dropped;
    if (dropped == 0)
        return;
    if (dropped == renderedIds_.size()) {
        document()->clear();
        renderedIds_.clear();
        return;
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::Start);
    // Selects from the start up to the start of the first kept block, so the breaks go too; with
    // rendered ids 3, 5, 9 and a first kept id of 6, two blocks are removed and the block for 9
    // becomes the first.
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(dropped));
    cursor.removeSelectedText();
    renderedIds_.erase(renderedIds_.begin(), renderedIds_.begin() + static_cast<std::ptrdiff_t>(dropped));
}

void LogTextView::appendNewEntries()
{
    const auto& entries = store_.entries();
    if (entries.empty() || entries.back().id <= lastSeenId_)
        return;
    // New entries are the newest; find where they start from the end.
    auto first = entries.end();
    // Store ids rise from front to back, so walking back stops at the first entry already seen.
    while (first != entries.begin() && std::prev(first)->id > lastSeenId_)
        --first;

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (auto it = first; it != entries.end(); ++it) {
        if (!lineMatches(it->line, renderedFilter_))
            continue;
        // A new block is started only after one already shown, so the document never begins with
        // an empty block and filtered-out entries leave no gap.
        if (!renderedIds_.empty())
            cursor.insertBlock();
        appendLine(cursor, it->line, it->level);
        renderedIds_.push_back(it->id);
    }
    cursor.endEditBlock();
    // Set to the newest id even when that entry was filtered out, so a filtered entry is not
    // checked again until a rebuild.
    lastSeenId_ = entries.back().id;
}

void LogTextView::appendLine(QTextCursor& cursor, const QString& line, LogLevel level)
{
    QTextCharFormat plain;
    plain.setFont(font_);
    plain.setForeground(colorFor(level));
    const QString text = shownText(line);
    if (renderedFilter_.isEmpty()) {
        cursor.insertText(text, plain);
        return;
    }
    QTextCharFormat highlighted = plain;
    highlighted.setForeground(highlightForeground());
    highlighted.setBackground(highlightBackground());
    // Ranges found case-insensitively in the shown text itself, so they always fit it.
    qsizetype from = 0;
    for (;;) {
        // Matches never overlap and are sought in the shown text; with the filter "disk" and the
        // text "Disk disk" this writes Disk highlighted, a plain blank, then disk highlighted.
        const qsizetype at = text.indexOf(renderedFilter_, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        if (at > from)
            cursor.insertText(text.mid(from, at - from), plain);
        cursor.insertText(text.mid(at, renderedFilter_.size()), highlighted);
        from = at + renderedFilter_.size();
    }
    if (from < text.size())
        cursor.insertText(text.mid(from), plain);
}

void LogTextView::scrollToEnd()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    onScrolled(); // also when the value did not change
    // A scroll of our own never stops the following.
    postToMain(this, [this] { shouldAutoScroll_ = true; });
}

bool LogTextView::computeAtBottom() const
{
    const QScrollBar* bar = verticalScrollBar();
    const int linesBelow = bar->maximum() - bar->value();
    // The bar counts lines, which line spacing turns into pixels; with a spacing of 14, even one
    // line below is 14 pixels, over the 10 allowed, so only the very end counts.
    return linesBelow * fontMetrics().lineSpacing() <= kBottomTolerancePx;
}

void LogTextView::onScrolled()
{
    if (updating_)
        return;
    const bool atBottom = computeAtBottom();
    // Following changes at once; the shown bottom state and its signal are posted, sent only on a
    // change and dropped if the view is destroyed first.
    shouldAutoScroll_ = atBottom;
    postToMain(this, [this, atBottom] {
        if (atBottom_ == atBottom)
            return;
        atBottom_ = atBottom;
        emit atBottomChanged(atBottom);
    });
}
