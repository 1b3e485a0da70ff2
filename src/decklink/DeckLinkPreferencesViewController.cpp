/*
 * Owns a DeckLinkPreferencesView sized to its preferred dimensions and drives it around display:
 * appearing refreshes devices and status and starts the refresh timer, and disappearing stops it.
 * The QPointer lets each call skip a view that was already destroyed.
 */
#include "decklink/DeckLinkPreferencesViewController.h"

DeckLinkPreferencesViewController::DeckLinkPreferencesViewController(QObject* parent)
    : DeckLinkPreferencesViewController(DeckLinkPreferencesViewOptions{}, parent)
{
}

DeckLinkPreferencesViewController::DeckLinkPreferencesViewController(DeckLinkPreferencesViewOptions options, QObject* parent)
    : QObject(parent)
    , prefsView_(new DeckLinkPreferencesView(std::move(options)))
{
    prefsView_->setGeometry(0, 0, DeckLinkPreferencesView::kPreferredWidth, DeckLinkPreferencesView::kPreferredHeight);
}

DeckLinkPreferencesViewController::~DeckLinkPreferencesViewController()
{
    // A view that has a parent widget is deleted by Qt along with that parent, so deleting it here
    // as well would free it twice.
    if (prefsView_ && !prefsView_->parentWidget())
        delete prefsView_;
}

void DeckLinkPreferencesViewController::viewWillAppear()
{
    if (!prefsView_)
        return;
    prefsView_->refreshDevices();
    prefsView_->updateStatus();
    prefsView_->startRefreshTimer();
}

void DeckLinkPreferencesViewController::viewWillDisappear()
{
    if (prefsView_)
        prefsView_->stopRefreshTimer();
}
