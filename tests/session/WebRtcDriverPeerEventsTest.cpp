// The driver as delegate of its peer connection: events are called as the engine calls them (off
// the main thread) with the real current peer connection of a connected signalling WebSocket.
#include "MediaDriverFixture.h"
#include "ScriptedSignallingServer.h"

#include "diagnostics/LogSanitizer.h"
#include "platform/rtc/RTCDataChannel.h"
#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RTCStateNames.h"

#include <thread>

namespace {

using namespace SessionBackend;
using Ice = RTCIceConnectionState;

// Fixture that connects a driver to a scripted signalling server and keeps the peer connection the
// driver made. Delegate calls then carry the driver's current connection and not a stale one.
class WebRtcDriverPeerEventsTest : public MediaDriverFixture {
protected:
    void connect()
    {
        ASSERT_TRUE(signalling.listen());
        startWebRtc(signalling.url());
        // Waits until the driver has made its first peer connection and the signalling server has
        // received binary data. Every id check in these tests counts from 1 after this.
        ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() == 1 && !signalling.binary.isEmpty(); }));
        pc = probe().peerConnection();
    }

    // Calls the delegate from another thread, as the engine's signalling thread does, and lets
    // the main thread handle what it posted.
    void fromEngine(const std::function<void(RTCPeerConnectionDelegate&)>& call)
    {
        RTCPeerConnectionDelegate& delegate = probe().peerDelegate();
        // The thread's lambda captures call and delegate by reference. Joining before returning
        // keeps both alive for the whole run of the thread.
        std::thread([&] { call(delegate); }).join();
        // Work the delegate posts back to the main thread runs only while the event loop spins.
        // This short spin lets the checks that follow see its effects.
        spin(30);
    }

    ScriptedSignallingServer signalling;
    // Set by connect(). It stays empty in a test that never calls it, and after a restart it still
    // points at the first connection.
    std::shared_ptr<RTCPeerConnection> pc;
};

// One ICE state, the single log line it must produce, and whether the checking watchdog is still
// pending after the change.
struct IceCase {
    Ice state;
    QString line;
    bool watchdogAfter; // with a watchdog pending before the change
};

TEST_F(WebRtcDriverPeerEventsTest, IceStatesAreLoggedAndDriveTheWatchdog)
{
    connect();
    // States before connected are logged as INFO and leave the watchdog running. That covers new,
    // checking, count and an out-of-range value printed as its number. Connected and completed log
    // OK and stop it, and disconnected and closed log a warning and also stop it.
    const std::vector<IceCase> cases = {
        {Ice::Checking, QStringLiteral("[INFO] ICE connection: checking"), true},
        {Ice::New, QStringLiteral("[INFO] ICE connection: new"), true},
        {Ice::Count, QStringLiteral("[INFO] ICE connection: count"), true},
        {static_cast<Ice>(9), QStringLiteral("[INFO] ICE connection: 9"), true},
        {Ice::Connected, QStringLiteral("[OK] ICE connection: connected"), false},
        {Ice::Completed, QStringLiteral("[OK] ICE connection: completed"), false},
        {Ice::Disconnected, QStringLiteral("[WARN] WARNING: ICE connection: disconnected"), false},
        {Ice::Closed, QStringLiteral("[WARN] WARNING: ICE connection: closed"), false},
    };
    for (const IceCase& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // Each case first re-arms the watchdog with a checking event, so it is known to be pending
        // before the change under test.
        fromEngine([&](auto& d) { d.peerConnectionDidChangeIceConnectionState(pc, Ice::Checking); });
        ASSERT_TRUE(probe().iceWatchdogPending());
        // The tail opens after the arming event, so only the line of the state under test is
        // counted.
        SessionLogTail log;
        fromEngine([&](auto& d) { d.peerConnectionDidChangeIceConnectionState(pc, c.state); });
        EXPECT_EQ(log.linesContaining(c.line).size(), 1) << log.text().toStdString();
        EXPECT_EQ(probe().iceWatchdogPending(), c.watchdogAfter);
        // None of these states replaces the peer connection; failed is tested on its own.
        EXPECT_EQ(probe().peerConnectionId(), 1);
    }
    fromEngine([&](auto& d) { d.peerConnectionDidChangeIceConnectionState(pc, Ice::Connected); });
    SessionLogTail quiet;
    // Connected has stopped the watchdog. Waiting two full delays with no warning shows the timer
    // was stopped and not merely left pending.
    spin(2 * 1000 * kWatchdogDelay);
    EXPECT_TRUE(quiet.linesContaining(QStringLiteral("ICE has been in 'checking'")).isEmpty());
}

TEST_F(WebRtcDriverPeerEventsTest, CheckingTooLongWarnsOnceNamingTheTurnServer)
{
    connect();
    SessionLogTail log;
    fromEngine([&](auto& d) { d.peerConnectionDidChangeIceConnectionState(pc, Ice::Checking); });
    // Waits half the watchdog delay. A timer still running from the first checking would then fire
    // earlier than one restarted below.
    spin(500 * kWatchdogDelay);
    // A second checking starts the time again.
    fromEngine([&](auto& d) { d.peerConnectionDidChangeIceConnectionState(pc, Ice::Disconnected); });
    fromEngine([&](auto& d) { d.peerConnectionDidChangeIceConnectionState(pc, Ice::Checking); });
    ASSERT_TRUE(waitUntil([&] { return !log.linesContaining(QStringLiteral("ICE has been in 'checking'")).isEmpty(); }));
    // Two more delays pass after the warning, to show it is not repeated while the state stays
    // checking.
    spin(2 * 1000 * kWatchdogDelay);
    const QStringList warnings = log.linesContaining(QStringLiteral("ICE has been in 'checking'"));
    ASSERT_EQ(warnings.size(), 1);
    // The expected text goes through sanitize before the compare, like the logged line, and it
    // must name the configured TURN server.
    EXPECT_TRUE(warnings[0].contains(
        sanitize(QStringLiteral("WARNING: ICE has been in 'checking' for 0.25s \u2014 possible firewall/NAT issue (TURN: turn:127.0.0.1:3478)"))))
        << warnings[0].toStdString();
    EXPECT_EQ(probe().peerConnectionId(), 1) << "the watchdog only warns";
    EXPECT_EQ(probe().webSocketId(), 1);
}

TEST_F(WebRtcDriverPeerEventsTest, IceFailureRestartsTheWebSocketOnce)
{
    connect();
    SessionLogTail log;
    // All three calls run on one engine thread before the main loop spins, so the second failed
    // arrives before any restart is handled. It must still log once and schedule only one restart.
    fromEngine([&](auto& d) {
        d.peerConnectionDidChangeIceConnectionState(pc, Ice::Checking);
        d.peerConnectionDidChangeIceConnectionState(pc, Ice::Failed);
        d.peerConnectionDidChangeIceConnectionState(pc, Ice::Failed);
    });
    const QStringList lines = log.lines();
    EXPECT_EQ(log.linesContaining(QStringLiteral("[ERROR] ERROR: ICE connection: failed \u2014 likely firewall or network issue preventing media relay")).size(), 1);
    EXPECT_EQ(log.linesContaining(QStringLiteral("WebRtcDriver: Scheduling web socket restart")).size(), 1);
    // The failure line must come before the restart line.
    EXPECT_LT(lines.indexOf(lines.filter(QStringLiteral("ICE connection: failed")).value(0)),
              lines.indexOf(lines.filter(QStringLiteral("Scheduling web socket restart")).value(0)));
    EXPECT_FALSE(probe().iceWatchdogPending());
    // The restart makes a new WebSocket and a new peer connection, each with id 2.
    ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() == 2; }));
    EXPECT_EQ(probe().webSocketId(), 2);
}

TEST_F(WebRtcDriverPeerEventsTest, OtherEventsAreLoggedWithTheirNames)
{
    connect();
    SessionLogTail log;
    fromEngine([&](auto& d) {
        d.peerConnectionDidChangeSignalingState(pc, RTCSignalingState::HaveRemoteOffer);
        d.peerConnectionDidChangeIceGatheringState(pc, RTCIceGatheringState::Gathering);
        d.peerConnectionShouldNegotiate(pc);
        d.peerConnectionDidRemoveIceCandidates(pc, {});
        d.peerConnectionDidOpenDataChannel(pc, std::make_shared<RTCDataChannel>(QStringLiteral("chat"), 3));
    });
    // Each line carries the id of the peer connection the event came from, here 1. The data
    // channel line also shows the channel's label and id.
    const QString prefix = QStringLiteral("WebRtcDriver: Peer connection 1: ");
    EXPECT_EQ(log.linesContaining(prefix + QStringLiteral("Signaling state changed to haveRemoteOffer")).size(), 1);
    EXPECT_EQ(log.linesContaining(prefix + QStringLiteral("ICE gathering state changed to gathering")).size(), 1);
    EXPECT_EQ(log.linesContaining(prefix + QStringLiteral("Should negotiate")).size(), 1);
    EXPECT_EQ(log.linesContaining(prefix + QStringLiteral("Removed ICE candidates")).size(), 1);
    EXPECT_EQ(log.linesContaining(prefix + QStringLiteral("Opened data channel RTCDataChannel(label: chat, id: 3)")).size(), 1);
}

TEST_F(WebRtcDriverPeerEventsTest, EventsOfAReplacedPeerConnectionAreDropped)
{
    connect();
    // After this restart, the fixture's pc still points at connection 1, which the driver has
    // replaced with connection 2.
    probe().scheduleWebSocketRestart();
    ASSERT_TRUE(waitUntil([&] { return probe().peerConnectionId() == 2; }));
    SessionLogTail log;
    const auto stream = std::make_shared<RTCMediaStream>(QStringLiteral("old"));
    // Every event is fed with the old connection. That includes failed, which for the current
    // connection would schedule a restart.
    fromEngine([&](auto& d) {
        d.peerConnectionDidChangeIceConnectionState(pc, Ice::Failed);
        d.peerConnectionDidChangeSignalingState(pc, RTCSignalingState::Stable);
        d.peerConnectionDidAddStream(pc, stream);
        d.peerConnectionDidRemoveStream(pc, stream);
        d.peerConnectionDidGenerateIceCandidate(pc, RTCIceCandidate(QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 1 typ host"), 0, QStringLiteral("0")));
    });
    // The extra spin lets any late posted work reach the log before the check that nothing was
    // written.
    spin(50);
    EXPECT_TRUE(log.linesContaining(QStringLiteral("Peer connection")).isEmpty()) << log.text().toStdString();
    EXPECT_TRUE(log.linesContaining(QStringLiteral("ICE connection")).isEmpty());
    // A stream added on the old connection must not be adopted.
    EXPECT_FALSE(probe().mediaStream());
    // Still connection 2: the stale failed event did not restart anything.
    EXPECT_EQ(probe().peerConnectionId(), 2);
}

TEST(RtcStateNamesTest, NamesFollowTheLibraryValues)
{
    // Each list is indexed by enum value. Its last entry lies past the named values and must print
    // as the plain number.
    const QStringList signaling{"stable", "haveLocalOffer", "haveLocalPrAnswer", "haveRemoteOffer", "haveRemotePrAnswer", "closed", "6"};
    for (int i = 0; i < signaling.size(); ++i)
        EXPECT_EQ(signalingStateName(static_cast<RTCSignalingState>(i)), signaling[i]);
    const QStringList ice{"new", "checking", "connected", "completed", "failed", "disconnected", "closed", "count", "8"};
    for (int i = 0; i < ice.size(); ++i)
        EXPECT_EQ(iceConnectionStateName(static_cast<RTCIceConnectionState>(i)), ice[i]);
    const QStringList gathering{"new", "gathering", "complete", "3"};
    for (int i = 0; i < gathering.size(); ++i)
        EXPECT_EQ(iceGatheringStateName(static_cast<RTCIceGatheringState>(i)), gathering[i]);
}

} // namespace
