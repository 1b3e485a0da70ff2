#pragma once

#include "diagnostics/LogLevel.h"

#include <QColor>
#include <QPlainTextEdit>
#include <QString>

#include <cstdint>
#include <deque>

class LogStore;
class QTextCursor;

// The scrolling, coloured text of the debug log window: one line per store entry, optionally only
// the lines containing a filter text with each occurrence highlighted. Renders incrementally (new
// entries appended, dropped ones removed from the top) and rebuilds only when the filter changes.
// Follows the end of the log while the user is at the bottom. Main thread only.
class LogTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kFontPixelSize = 12; // sizes are in logical pixels
    static constexpr int kBottomTolerancePx = 10;

    explicit LogTextView(LogStore& store, QWidget* parent = nullptr);

    static QColor colorFor(LogLevel level);
    static QColor highlightForeground();
    static QColor highlightBackground();
    // Whether a line passes the filter (case-insensitive; an empty filter passes everything).
    static bool lineMatches(const QString& line, const QString& filter);

    QString filterText() const { return filterText_; }
    void setFilterText(const QString& filter);
    // Brings the text up to date with the store.
    void refresh();
    // Scrolls to the end and follows the log again.
    void jumpToBottom();

    bool isAtBottom() const { return atBottom_; }
    bool isFollowing() const { return shouldAutoScroll_; }

signals:
    // Posted after each scroll: whether the view shows the end of the log.
    void atBottomChanged(bool atBottom);

private:
    void rebuild();
    void removeDroppedLines();
    void appendNewEntries();
    void appendLine(QTextCursor& cursor, const QString& line, LogLevel level);
    void scrollToEnd();
    void onScrolled();
    bool computeAtBottom() const;

    LogStore& store_;
    QString filterText_;
    QString renderedFilter_;
    QFont font_;
    // The store entries shown, one per text block, oldest first.
    std::deque<uint64_t> renderedIds_;
    uint64_t lastSeenId_ = 0; // entries up to this id were rendered or filtered out
    bool shouldAutoScroll_ = true;
    bool atBottom_ = true;
    bool updating_ = false;
};
