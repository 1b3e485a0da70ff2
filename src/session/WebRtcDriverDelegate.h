#pragma once

#include <QString>

#include <memory>
#include <optional>

class QTimer;

// The stream window as the driver sees it. The driver holds it weakly, through delegateLifetime().
class WebRtcDriverDelegate {
public:
    virtual ~WebRtcDriverDelegate() = default;

    virtual QString webRtcDriverDisplayName() = 0;
    virtual QString webRtcDriverConnectCode() = 0;
    virtual void webRtcDriverSetStatusText(const QString& text) = 0;
    // Leave the stream window.
    virtual void webRtcDriverRequestBack() = 0;
    // One tick of the admission countdown: show the text for counter, lower it, and after the last
    // value show the waiting text and stop the timer.
    virtual void webRtcDriverJoinCountdownTick(QTimer& timer, int& counter) = 0;
    virtual void webRtcDriverVideoSizeChanged() = 0;
    virtual void webRtcDriverTitleChanged(const QString& roomName, const std::optional<QString>& format) = 0;
    virtual void webRtcDriverMediaStreamChanged() = 0;
    virtual void webRtcDriverTenBitVideoDetected() = 0;

    // Expires when the delegate goes away.
    std::weak_ptr<void> delegateLifetime() const { return lifetime_; }

protected:
    // Implementations call this first in their destructor, so that nothing reaches a half-destroyed
    // delegate.
    void endDelegateLifetime() { lifetime_.reset(); }

private:
    std::shared_ptr<void> lifetime_ = std::make_shared<char>(0);
};
