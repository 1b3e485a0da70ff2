#pragma once

#include <QString>

// What the bridge tells its delegate (the output manager). Every notice arrives on the main
// thread, one queued call per event, and is dropped when the delegate is gone by then.
class DeckLinkBridgeDelegate {
public:
    virtual ~DeckLinkBridgeDelegate() = default;

    virtual void deckLinkDeviceListChanged() = 0;
    virtual void deckLinkOutputStarted() = 0;
    virtual void deckLinkOutputStopped() = 0;
    // Declared for the delegate; the bridge itself never sends it.
    virtual void deckLinkOutputError(const QString& message) = 0;
    virtual void deckLinkScheduledFrameCompleted() = 0;
    virtual void deckLinkHDRNotSupported() = 0;
};
