// What the DeckLink output control asks of the stream window: the look of the nav bar's DeckLink
// button and of the volume view, and the place of the preferences popover.
#include "app/StreamController.h"

void StreamController::setDeckLinkOutputRunning(bool running)
{
    _navBarView->deckLinkOutputRunning = running;
    _navBarView->updateDeckLinkButton();
    if (_volumeView->_deckLinkOutputActive == running)
        return;
    _volumeView->_deckLinkOutputActive = running;
    _volumeView->setToolTip(running ? StreamOutputControl::kVolumeToolTip : QString());
    _volumeView->layout();
}

QWidget* StreamController::deckLinkPopoverParent() const
{
    return _rootView;
}

QWidget* StreamController::deckLinkButton() const
{
    return _navBarView->deckLinkButton();
}

void StreamController::setDeckLinkPopoverActive(bool active)
{
    _navBarView->deckLinkActive = active;
    _navBarView->updateDeckLinkButton();
    // Once closed, the overlay hides after the usual delay unless the mouse is over it.
    if (!active)
        armHideOverlayTimer();
}
