// Stand-in for the media-room presence until its client is built: the viewer counts as present
// at once, so "room-info" hands straight over to WebRTC (first time) or asks for a new offer
// (after a hub rejoin).
#include "session/WebRtcDriver.h"

#include "diagnostics/MainThread.h"

void WebRtcDriver::disconnectRoomInBackground() {}

void WebRtcDriver::requestMediaRoomToken()
{
    postToMain([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || !self->_running || self->windowGone())
            return;
        if (self->connectionCount >= 2 && self->userHasEverJoinedRoom) {
            if (self->hasWebSocket())
                self->sendRequestOffer();
        } else if (!self->hasPeerConnectionFactory()) {
            self->setUpWebRtc();
        }
    });
}
