#pragma once

#include "diagnostics/StatsSnapshot.h"

#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

class StatsOverlayViewDelegate {
public:
    virtual ~StatsOverlayViewDelegate() = default;
    virtual void statsOverlayCloseRequested() = 0;
    virtual void statsOverlayDeckLinkStatsToggled(bool enabled) = 0;
};

// The translucent statistics panel in the stream window's bottom-right corner: eight lines from
// one snapshot, a waiting text while no stream is present, an optional DeckLink section and the
// checkbox that sends the statistics to the output. It keeps no timer and no data: the window
// pushes everything in and positions it. Main thread.
class StatsOverlayView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 280;
    static constexpr int horizontalPadding = 16;
    static constexpr int verticalPadding = 16;
    static constexpr int lineSpacing = 3;
    static constexpr int sectionSpacing = 10;
    static constexpr int cornerRadius = 10;
    static constexpr int kValueLineCount = 8;

    explicit StatsOverlayView(QWidget* parent = nullptr);

    // Held weakly: the delegate must be a QObject.
    void setDelegate(StatsOverlayViewDelegate* delegate);

    void showWaitingState();
    void update(const StatsSnapshot& snapshot);
    using QWidget::update;
    // Replaces the DeckLink section; an empty list removes it.
    void setDeckLinkLines(const QStringList& lines);
    // The height the panel needs for what it shows now.
    int preferredHeight() const;
    // Flips the checkbox and tells the delegate, as a click would.
    void toggleDeckLinkCheckbox();
    bool isDeckLinkCheckboxOn() const;

    // The parts, for the window and for tests.
    QLabel* titleLabel() const { return _titleLabel; }
    QPushButton* closeButton() const { return _closeButton; }
    const std::vector<QLabel*>& valueLabels() const { return _labels; }
    const std::vector<QLabel*>& deckLinkLabels() const { return _deckLinkLabels; }
    QCheckBox* deckLinkCheckbox() const { return _deckLinkCheckbox; }
    QLabel* deckLinkCheckboxLabel() const { return _deckLinkCheckboxLabel; }
    bool isDeckLinkSectionVisible() const { return _deckLinkVisible; }

    // The text colour of one of the panel's labels.
    static QColor textColor(const QLabel* label);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleClose();
    void handleDeckLinkCheckbox(bool checked);
    void handleCheckboxLabelClick();
    void setLine(int index, const QString& text, const QColor& color);
    QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color);
    void setNeedsLayout();
    void layoutContent();

    StatsOverlayViewDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateGuard_;
    QFrame* _bgView = nullptr;
    QLabel* _titleLabel = nullptr;
    QPushButton* _closeButton = nullptr;
    std::vector<QLabel*> _labels;
    std::vector<QLabel*> _deckLinkLabels;
    bool _deckLinkVisible = false;
    QCheckBox* _deckLinkCheckbox = nullptr;
    QLabel* _deckLinkCheckboxLabel = nullptr;
    QFont _font;
    QFont _sectionFont;
    bool layoutPending_ = false;
};
