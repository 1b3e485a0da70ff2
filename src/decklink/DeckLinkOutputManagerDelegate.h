#pragma once

#include <QString>

// What the output manager tells the DeckLink preferences view. Every notice arrives on the main
// thread. The manager holds its delegate weakly.
class DeckLinkOutputManagerDelegate {
public:
    virtual ~DeckLinkOutputManagerDelegate() = default;

    // The device list changed; the view refreshes its device menu.
    virtual void deckLinkManagerDevicesChanged() = 0;
    // After a device-list change, when the output started, after a pending automatic output started.
    virtual void deckLinkManagerStateChanged() = 0;
    virtual void deckLinkManagerOutputStopped() = 0;
    // A start failed or the bridge reported an error.
    virtual void deckLinkManagerError(const QString& message) = 0;
    // The device refused HDR metadata.
    virtual void deckLinkManagerHDRNotSupported() = 0;
};
