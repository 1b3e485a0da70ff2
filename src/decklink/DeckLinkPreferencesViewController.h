#pragma once

#include "decklink/DeckLinkPreferencesView.h"

#include <QObject>
#include <QPointer>
#include <QSize>

// Holds the preferences view for the popover that shows it, and runs its refresh while shown.
class DeckLinkPreferencesViewController : public QObject {
    Q_OBJECT
public:
    explicit DeckLinkPreferencesViewController(QObject* parent = nullptr);
    explicit DeckLinkPreferencesViewController(DeckLinkPreferencesViewOptions options, QObject* parent = nullptr);
    // Frees the view unless a popover still holds it.
    ~DeckLinkPreferencesViewController() override;

    DeckLinkPreferencesView* prefsView() const { return prefsView_; }
    QSize preferredContentSize() const
    {
        return {DeckLinkPreferencesView::kPreferredWidth, DeckLinkPreferencesView::kPreferredHeight};
    }

    // refreshDevices, updateStatus and the refresh timer.
    void viewWillAppear();
    // Stops the refresh timer.
    void viewWillDisappear();

private:
    QPointer<DeckLinkPreferencesView> prefsView_;
};
