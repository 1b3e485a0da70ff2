#pragma once

#include "app/BackButtonView.h"
#include "app/BoxView.h"
#include "app/WeakDelegate.h"

class QLabel;
class QPushButton;

class NavBarViewDelegate {
public:
    virtual ~NavBarViewDelegate() = default;
    virtual void navBarViewBackPressed() = 0;
    virtual void navBarViewStatsToggled() = 0;
    virtual void navBarViewDeckLinkToggled() = 0;
};

// The strip at the top of the stream window: back button, the room title in the middle, and the
// "Stats" and "Blackmagic Output (Beta)" buttons on the right.
class NavBarView : public BoxView, public BackButtonViewDelegate {
    Q_OBJECT
public:
    static constexpr int kBackButtonOriginX_Regular = 80;
    static constexpr int kBackButtonOriginX_FullScreen = 20;
    static constexpr int kTitleMinHmargin = 10;
    static constexpr qreal kBgOpacity = 0.4;

    explicit NavBarView(NavBarViewDelegate* delegate, QWidget* parent = nullptr);

    // Set by the window; the buttons follow after updateStatsButton() and updateDeckLinkButton().
    bool statsActive = false;
    bool deckLinkActive = false;
    bool deckLinkOutputRunning = false;

    void updateStatsButton();
    void updateDeckLinkButton();

    // The full title; shown truncated at the tail when it does not fit.
    void setTitle(const QString& title);
    QString title() const { return _title; }

    BackButtonView* backButtonView() const { return _backButtonView; }
    QLabel* titleLabelView() const { return _titleLabelView; }
    QPushButton* statsButton() const { return _statsButton; }
    QPushButton* deckLinkButton() const { return _deckLinkButton; }
    // The colour a button's title is drawn in.
    static QColor buttonColor(const QPushButton* button);

    void backButtonViewPressed() override;

    // Lays the bar out at once (also run on every resize).
    void layout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    NavBarViewDelegate* delegate() const;
    void handleStatsToggle();
    void handleDeckLinkToggle();
    static void styleButton(QPushButton* button, const QString& title, const QColor& color);

    WeakDelegate<NavBarViewDelegate> _delegate;
    BoxView* _bgView = nullptr;
    BackButtonView* _backButtonView = nullptr;
    QLabel* _titleLabelView = nullptr;
    QPushButton* _statsButton = nullptr;
    QPushButton* _deckLinkButton = nullptr;
    QString _title;
};
