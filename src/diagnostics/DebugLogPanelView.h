#pragma once

#include <QWidget>

#include <memory>

class FileRevealer;
class LogStore;
class LogTextView;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The content of the debug log window: header buttons, the optional filter bar with its match count,
// the UTC caption and the log text with its "Jump to Latest" button. Main thread only.
class DebugLogPanelView : public QWidget {
    Q_OBJECT
public:
    DebugLogPanelView(LogStore& store, std::shared_ptr<FileRevealer> revealer, QWidget* parent = nullptr);

    // Entries whose line contains the filter, case-insensitively; 0 for an empty filter.
    static qsizetype matchCount(const LogStore& store, const QString& filter);
    // "0 matches", "1 match", "12 matches".
    static QString matchText(qsizetype count);

    void toggleFilter();
    void revealLogs();
    void clearLog();

    bool isFilterVisible() const { return filterVisible_; }
    LogTextView* textView() const { return text_; }
    QLineEdit* filterField() const { return filterField_; }
    QLabel* matchLabel() const { return matchLabel_; }
    QPushButton* jumpButton() const { return jumpButton_; }
    QToolButton* filterButton() const { return filterButton_; }
    QPushButton* revealButton() const { return revealButton_; }
    QToolButton* clearButton() const { return clearButton_; }
    QToolButton* closeButton() const { return closeButton_; }

signals:
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeFilterBar();
    QWidget* makeCaption();
    QWidget* makeLogArea();
    void scheduleRefresh();
    void refreshNow();
    void updateFilterButton();
    void updateMatchText();
    void placeJumpButton();

    LogStore& store_;
    std::shared_ptr<FileRevealer> revealer_;
    bool filterVisible_ = false;
    bool refreshPending_ = false;

    QToolButton* filterButton_ = nullptr;
    QPushButton* revealButton_ = nullptr;
    QToolButton* clearButton_ = nullptr;
    QToolButton* closeButton_ = nullptr;
    QWidget* filterBar_ = nullptr;
    QLineEdit* filterField_ = nullptr;
    QLabel* matchLabel_ = nullptr;
    QToolButton* clearFilterButton_ = nullptr;
    QWidget* logArea_ = nullptr;
    LogTextView* text_ = nullptr;
    QPushButton* jumpButton_ = nullptr;
};
