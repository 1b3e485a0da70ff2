/*
 * Polls a statistics source on a QTimer, carries each report from the engine's thread back to the
 * main loop, and turns it into a snapshot with bitrates derived from byte counters. Every start
 * resets the per-stream state and bumps generation_, so a report asked for earlier is discarded
 * when it arrives. Each snapshot passes through the enricher, is stored and handed to onUpdate,
 * then feeds the frame-rate check and the summary counter. Callbacks may stop, restart or destroy
 * the monitor, so they run from copies and behind QPointer guards.
 */
#include "diagnostics/WebRtcStatsMonitor.h"

#include "diagnostics/FileLogger.h"
#include "diagnostics/MainThread.h"
#include "diagnostics/StatsReportReader.h"

#include <QPointer>
#include <QTimer>

#include <cmath>

WebRtcStatsMonitor::WebRtcStatsMonitor()
    : WebRtcStatsMonitor(Options{})
{
}

WebRtcStatsMonitor::WebRtcStatsMonitor(Options options)
    : options_(std::move(options))
{
}

WebRtcStatsMonitor::~WebRtcStatsMonitor() = default;

void WebRtcStatsMonitor::start(const std::shared_ptr<RTCPeerConnection>& peerConnection)
{
    // Held weakly so polling never keeps the connection alive; once it is gone the poll returns
    // false and asks for nothing.
    std::weak_ptr<RTCPeerConnection> weakConnection = peerConnection;
    start([weakConnection](RTCPeerConnection::StatisticsCompletion completion) {
        const std::shared_ptr<RTCPeerConnection> connection = weakConnection.lock();
        if (!connection)
            return false;
        connection->statisticsWithCompletionHandler(std::move(completion));
        return true;
    });
}

void WebRtcStatsMonitor::start(StatisticsPoll poll)
{
    // Stopping first disposes of any earlier timer and source before a new timer is made, so a
    // second start never leaves two timers running.
    stop();
    poll_ = std::move(poll);
    // A report already requested keeps the old number and is dropped in tick's posted lambda.
    ++generation_;
    tickCount_ = 0;
    warmupTicks_ = 0;
    prevVideoBytesReceived_ = 0;
    prevAudioBytesReceived_ = 0;
    prevTimestamp_ = 0;
    lowFpsLogged_ = false;
    // Durations in snapshots are measured from here, on the injected clock.
    streamStartTime_ = options_.clock();
    latestSnapshot_ = StatsSnapshot{};
    logInfo(QStringLiteral("WebRTC stats monitor started"));

    // Parented to this, so the timer also goes when the monitor is destroyed.
    timer_ = new QTimer(this);
    timer_->setInterval(options_.pollInterval);
    connect(timer_, &QTimer::timeout, this, &WebRtcStatsMonitor::tick);
    timer_->start();
}

void WebRtcStatsMonitor::stop()
{
    if (timer_) {
        logInfo(QStringLiteral("WebRTC stats monitor stopped"));
        timer_->stop();
        // stop() may run from within the timer's own signal.
        timer_->deleteLater();
        timer_ = nullptr;
    }
    // With no source, tick returns at once, including a tick already queued.
    poll_ = nullptr;
}

bool WebRtcStatsMonitor::isRunning() const
{
    return timer_ != nullptr;
}

void WebRtcStatsMonitor::tick()
{
    if (!poll_)
        return;
    // The guard turns null if the monitor is deleted before the report comes back.
    const QPointer<WebRtcStatsMonitor> guard(this);
    const uint64_t generation = generation_;
    // Calling the copy keeps the function object alive even if the call resets poll_ through
    // stop() or start().
    const StatisticsPoll poll = poll_; // the poll may stop or restart the monitor
    poll([guard, generation](const RTCStatisticsReport& report) {
        // On the engine's thread: touch nothing, only carry the report over.
        postToMain([guard, generation, report] {
            // Reports from a previous start, or for a monitor that no longer exists, are discarded
            // here.
            if (guard && guard->generation_ == generation)
                guard->processStatistics(report);
        });
    });
}

void WebRtcStatsMonitor::processStatistics(const RTCStatisticsReport& report)
{
    const StatsReportReading reading = readStatsReport(report);
    StatsSnapshot snapshot = reading.snapshot;

    const double timestamp = reading.videoTimestampSeconds;
    // Rates need a previous report and a later timestamp, so the first report only sets the bases.
    // Example: 1,250,000 more video bytes over dt = 1 s give 1,250,000 × 8 / 1 / 1,000,000 = 10
    // Mbps; 4,000 more audio bytes give 32 kbps.
    if (prevTimestamp_ > 0 && prevTimestamp_ < timestamp) {
        const double dt = timestamp - prevTimestamp_;
        // A counter below the previous one means the stream's counters started again: no rate
        // for this interval, and the new value is the base of the next one.
        if (reading.videoBytesReceived >= prevVideoBytesReceived_)
            snapshot.videoBitrateMbps = (double(reading.videoBytesReceived) - double(prevVideoBytesReceived_)) * 8 / dt / 1'000'000;
        if (reading.audioBytesReceived >= prevAudioBytesReceived_)
            snapshot.audioBitrateKbps = (double(reading.audioBytesReceived) - double(prevAudioBytesReceived_)) * 8 / dt / 1000;
    }
    // The bases move on even when no rate was computed, so a counter reset or a stalled timestamp
    // costs only one interval.
    prevVideoBytesReceived_ = reading.videoBytesReceived;
    prevAudioBytesReceived_ = reading.audioBytesReceived;
    prevTimestamp_ = timestamp;

    if (streamStartTime_)
        snapshot.streamDurationSeconds = std::chrono::duration<double>(options_.clock() - *streamStartTime_).count();

    if (snapshotEnricher) {
        // Called through a copy so the enricher may replace snapshotEnricher while it runs.
        const auto enrich = snapshotEnricher;
        enrich(snapshot);
    }
    latestSnapshot_ = snapshot;
    if (onUpdate) {
        // onUpdate may destroy the monitor; if it did, nothing after the call touches members.
        const QPointer<WebRtcStatsMonitor> alive(this);
        const auto update = onUpdate;
        update(snapshot);
        if (!alive)
            return;
    }

    watchFrameRate(snapshot);

    // At the default one-second poll, a summary about every ten seconds.
    if (++tickCount_ >= kLogEveryN) {
        tickCount_ = 0;
        logInfo(summaryLine(snapshot));
    }
}

void WebRtcStatsMonitor::watchFrameRate(const StatsSnapshot& snapshot)
{
    // Counts every processed report, so frame-rate checks begin with the sixth; a width below 1
    // means no picture yet.
    ++warmupTicks_;
    // A rate that is not a number says nothing either way.
    if (warmupTicks_ <= kWarmupThreshold || snapshot.resolutionWidth < 1 || !std::isfinite(snapshot.fps))
        return;
    const QString rate = snapshot.fps > 0 ? StatsSnapshot::fixed(snapshot.fps, 0) : StatsSnapshot::none();
    // One flag serves both bands: after a low-rate error, a later drop to zero logs nothing more.
    // Example: 15 fps logs "Low FPS", then 0 fps stays silent, then 25 fps logs the recovery and
    // rearms both messages.
    if (snapshot.fps < 1.0) {
        if (!lowFpsLogged_) {
            lowFpsLogged_ = true;
            logError(QStringLiteral("FPS dropped to 0 — no frames being decoded"));
        }
    } else if (snapshot.fps < kLowFps) {
        if (!lowFpsLogged_) {
            lowFpsLogged_ = true;
            logError(QStringLiteral("Low FPS: ") + rate + QStringLiteral(" fps (expected 20+)"));
        }
    } else if (lowFpsLogged_) {
        logSuccess(QStringLiteral("FPS recovered: ") + rate + QStringLiteral(" fps"));
        lowFpsLogged_ = false;
    }
}

// A rate of 0 shows as the none text, and the audio level appears only above kNoAudioLevelDb.
QString WebRtcStatsMonitor::summaryLine(const StatsSnapshot& s)
{
    const QString fps = s.fps > 0 ? StatsSnapshot::fixed(s.fps, 0) : StatsSnapshot::none();
    const QString level = s.audioLevelDb > StatsSnapshot::kNoAudioLevelDb
        ? StatsSnapshot::fixed(s.audioLevelDb, 0) + QStringLiteral(" dBFS")
        : StatsSnapshot::none();
    QString line;
    line.reserve(256);
    line += QStringLiteral("Stats: ") + s.resolutionString() + QStringLiteral(" @ ") + fps + QStringLiteral("fps ")
        + s.videoCodec + QLatin1Char(' ') + s.formatDescription();
    line += QStringLiteral(" | V: ") + s.videoBitrateString() + QStringLiteral(" A: ")
        + StatsSnapshot::fixed(s.audioBitrateKbps, 0) + QStringLiteral(" kbps ") + s.audioCodec + QLatin1Char(' ') + level;
    line += QStringLiteral(" | RTT: ") + StatsSnapshot::truncated(s.rttMs) + QStringLiteral("ms | Jitter: ")
        + StatsSnapshot::fixed(s.jitterMs, 1) + QStringLiteral("ms | Loss: ") + StatsSnapshot::fixed(s.packetLossPercent, 1)
        + QLatin1Char('%');
    line += QStringLiteral(" | Dropped: ") + s.droppedFramesString() + QStringLiteral(" | Frames: ")
        + s.framesReceivedString() + QStringLiteral(" | Duration: ") + s.durationString();
    line += QStringLiteral(" | Route: ") + s.candidateType + QStringLiteral(" | Recv V: ") + s.videoTotalString()
        + QStringLiteral(" A: ") + StatsSnapshot::fixed(s.audioTotalMB, 1) + QStringLiteral(" MB");
    return line;
}
