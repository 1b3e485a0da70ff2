#pragma once

#include "diagnostics/MonotonicClock.h"
#include "diagnostics/StatsSnapshot.h"
#include "platform/rtc/RTCPeerConnection.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

// Measures the received stream once a second: asks the peer connection for a statistics report,
// turns it into a StatsSnapshot, lets the owner of the picture enrich it, keeps it and hands it on.
// Writes frame-rate warnings (after a warm-up), their recovery and a summary line every tenth
// report to the session log. Main thread only; reports are requested on the engine's thread and
// come back through the main event loop.
class WebRtcStatsMonitor final : public QObject {
public:
    // One statistics request: asks for a report and returns true, or returns false when the source
    // is gone. The completion may run on any thread, also before the call returns.
    using StatisticsPoll = std::function<bool(RTCPeerConnection::StatisticsCompletion completion)>;

    static constexpr std::chrono::milliseconds kPollInterval{1000};
    static constexpr int kLogEveryN = 10;
    static constexpr int kWarmupThreshold = 5;
    static constexpr double kLowFps = 20.0;

    struct Options {
        std::chrono::milliseconds pollInterval = kPollInterval;
        MonotonicClock clock = steadyMonotonicClock();
    };

    WebRtcStatsMonitor();
    explicit WebRtcStatsMonitor(Options options);
    ~WebRtcStatsMonitor() override;

    // Starts polling peerConnection, held weakly; a second start replaces the first. Reports asked
    // for before the latest start are dropped when they arrive.
    void start(const std::shared_ptr<RTCPeerConnection>& peerConnection);
    // The same with another source of reports.
    void start(StatisticsPoll poll);
    // Stops the timer and forgets the source. A report already asked for is still processed.
    void stop();
    bool isRunning() const;

    // One poll, as the timer runs it: asks the source for a report unless it is gone.
    void tick();

    const StatsSnapshot& latestSnapshot() const { return latestSnapshot_; }

    // The one-line summary written every tenth report.
    static QString summaryLine(const StatsSnapshot& snapshot);

    // Called with a copy of every finished snapshot. Set by the owner of the picture; holds it weakly.
    std::function<void(const StatsSnapshot&)> onUpdate;
    // May change a snapshot before it is stored and delivered; what the report and the duration give
    // is final by then.
    std::function<void(StatsSnapshot&)> snapshotEnricher;

private:
    void processStatistics(const RTCStatisticsReport& report);
    void watchFrameRate(const StatsSnapshot& snapshot);

    const Options options_;
    QTimer* timer_ = nullptr; // child of this; exists only while running
    StatisticsPoll poll_;
    // Bumped by every start; a report carries the generation it was asked for in.
    uint64_t generation_ = 0;

    int tickCount_ = 0;
    int64_t prevVideoBytesReceived_ = 0;
    int64_t prevAudioBytesReceived_ = 0;
    double prevTimestamp_ = 0;
    bool lowFpsLogged_ = false;
    int warmupTicks_ = 0;
    std::optional<std::chrono::nanoseconds> streamStartTime_;
    StatsSnapshot latestSnapshot_;
};
