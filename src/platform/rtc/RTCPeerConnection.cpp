/*
 * Forwards every operation to the current engine and swaps in a successor engine when a remote
 * offer comes from a new peer. The mutex guards engine_, delegate_ and closed_ and is released
 * before an engine is called, except that a successor is handed the delegate while still locked so
 * it is never published without one. Once close() has run, delegate_ stays null and no successor
 * is adopted, so the closed connection cannot come back to life.
 */
#include "platform/rtc/RTCPeerConnection.h"

#include "platform/rtc/RTCPeerConnectionEngine.h"

RTCPeerConnection::RTCPeerConnection(std::shared_ptr<RTCPeerConnectionEngine> engine)
    : engine_(std::move(engine))
{
}

RTCPeerConnection::~RTCPeerConnection()
{
    // Closes whichever engine is current at destruction.
    engine_->close();
}

std::shared_ptr<RTCPeerConnectionEngine> RTCPeerConnection::engine() const
{
    std::lock_guard lock(mutex_);
    return engine_;
}

void RTCPeerConnection::setDelegate(RTCPeerConnectionDelegate* delegate)
{
    std::shared_ptr<RTCPeerConnectionEngine> current;
    {
        std::lock_guard lock(mutex_);
        // Once closed, delegate_ is kept null. The engine is called outside the lock because
        // setting a delegate may wait for an event still being delivered to the old one.
        delegate_ = closed_ ? nullptr : delegate;
        current = engine_;
    }
    current->setDelegate(delegate);
}

RTCPeerConnectionDelegate* RTCPeerConnection::delegate() const
{
    return engine()->delegate();
}

void RTCPeerConnection::setRemoteDescription(const RTCSessionDescription& description, Completion completion)
{
    std::shared_ptr<RTCPeerConnectionEngine> current = engine();
    // Decided on the engine seen now; if another caller swaps engines meanwhile,
    // engineForNewRemotePeer returns that engine instead.
    if (current->isNewRemotePeer(description))
        current = engineForNewRemotePeer(current);
    current->setRemoteDescription(description, std::move(completion));
}

std::shared_ptr<RTCPeerConnectionEngine> RTCPeerConnection::engineForNewRemotePeer(const std::shared_ptr<RTCPeerConnectionEngine>& current)
{
    std::shared_ptr<RTCPeerConnectionEngine> successor = current->startSuccessor();
    // No successor could start, so the offer is applied to the current engine.
    if (!successor)
        return current;
    // Given its owner before it is published, so its first event already names this connection.
    successor->attach(weak_from_this());
    std::shared_ptr<RTCPeerConnectionEngine> taken;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || engine_ != current) {
            // Closed, or handed over by another caller meanwhile: this offer goes where that went.
            taken = engine_;
        } else {
            // Before it is published, so that it never runs without the delegate set since.
            successor->setDelegate(delegate_);
            engine_ = successor;
        }
    }
    if (taken) {
        // The spare successor is discarded and the offer goes to the engine already in place.
        successor->close();
        return taken;
    }
    // Nothing of the old peer reaches the delegate after this; what comes next is the new one's.
    current->close();
    return successor;
}

void RTCPeerConnection::answerForConstraints(const RTCMediaConstraints& constraints, SessionDescriptionCompletion completion)
{
    engine()->createAnswer(constraints, std::move(completion));
}

void RTCPeerConnection::setLocalDescription(const RTCSessionDescription& description, Completion completion)
{
    engine()->setLocalDescription(description, std::move(completion));
}

void RTCPeerConnection::addIceCandidate(const RTCIceCandidate& candidate, Completion completion)
{
    engine()->addIceCandidate(candidate, std::move(completion));
}

void RTCPeerConnection::statisticsWithCompletionHandler(StatisticsCompletion completion)
{
    engine()->statistics(std::move(completion));
}

void RTCPeerConnection::close()
{
    std::shared_ptr<RTCPeerConnectionEngine> current;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        delegate_ = nullptr;
        current = engine_;
    }
    // Only the engine current at this moment is closed; a successor started concurrently sees
    // closed_ in engineForNewRemotePeer and closes itself there.
    current->close();
}

std::optional<RTCSessionDescription> RTCPeerConnection::localDescription() const
{
    return engine()->localDescription();
}

std::optional<RTCSessionDescription> RTCPeerConnection::remoteDescription() const
{
    return engine()->remoteDescription();
}

RTCSignalingState RTCPeerConnection::signalingState() const
{
    return engine()->signalingState();
}

RTCIceConnectionState RTCPeerConnection::iceConnectionState() const
{
    return engine()->iceConnectionState();
}

RTCIceGatheringState RTCPeerConnection::iceGatheringState() const
{
    return engine()->iceGatheringState();
}

RTCPeerConnectionState RTCPeerConnection::connectionState() const
{
    return engine()->connectionState();
}
