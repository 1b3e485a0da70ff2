// Per-frame cost of the black-picture monitor on the render thread, and the cost of turning one
// statistics report into a snapshot and a summary line.
#include "diagnostics/StatsReportReader.h"
#include "diagnostics/VideoHealthMonitor.h"
#include "diagnostics/WebRtcStatsMonitor.h"
#include "platform/rtc/RTCPixelBuffer.h"
#include "platform/rtc/RTCStatisticsReport.h"
#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoFrameBuffer.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

std::shared_ptr<const RTCVideoFrameBuffer> frameBuffer(int kind)
{
    if (kind == 0) {
        auto buffer = RTCI420Buffer::create(1920, 1080);
        std::memset(buffer->mutableDataY(), 90, size_t(buffer->strideY()) * 1080);
        return buffer;
    }
    return RTCPixelBuffer::create(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, 3840, 2160);
}

// One check: the nine patches of a 1080p I420 frame (kind 0) or a 2160p 10-bit frame (kind 1).
void BM_MeasureLuma(benchmark::State& state)
{
    const auto buffer = frameBuffer(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(VideoHealthMonitor::measureLuma(*buffer));
}
BENCHMARK(BM_MeasureLuma)->Arg(0)->Arg(1)->ArgNames({"kind"});

// A frame between two checks: a clock read and a comparison.
void BM_RenderFrameBetweenChecks(benchmark::State& state)
{
    VideoHealthMonitor monitor;
    const RTCVideoFrame frame(frameBuffer(0), 0);
    monitor.renderFrame(frame); // the first frame is the check; the rest wait five seconds
    for (auto _ : state)
        monitor.renderFrame(frame);
}
BENCHMARK(BM_RenderFrameBetweenChecks);

// A report as a receiving peer connection gives it: streams, codecs, transports and candidates.
RTCStatisticsReport typicalReport()
{
    RTCStatisticsReport report;
    const auto add = [&report](const QString& id, const QString& type, const QVariantMap& values) {
        report.statistics.insert(id, RTCStatistics{id, type, 1'700'000'000'000'000, values});
    };
    add(QStringLiteral("IT01V"), QStringLiteral("inbound-rtp"),
        {{"kind", "video"}, {"frameWidth", 1920}, {"frameHeight", 1080}, {"framesPerSecond", 30.0},
         {"framesReceived", 12345}, {"framesDecoded", 12340}, {"framesDropped", 2}, {"packetsReceived", 98765},
         {"packetsLost", 12}, {"jitter", 0.0015}, {"bytesReceived", qint64(215'300'000)}, {"codecId", "CIT01_102"}});
    add(QStringLiteral("IT01A"), QStringLiteral("inbound-rtp"),
        {{"kind", "audio"}, {"packetsLost", 0}, {"bytesReceived", qint64(6'600'000)}, {"audioLevel", 0.07},
         {"codecId", "CIT01_111"}});
    add(QStringLiteral("CIT01_102"), QStringLiteral("codec"), {{"mimeType", "video/H264"}, {"payloadType", 102}});
    add(QStringLiteral("CIT01_111"), QStringLiteral("codec"), {{"mimeType", "audio/opus"}, {"payloadType", 111}});
    add(QStringLiteral("T01"), QStringLiteral("transport"), {{"bytesReceived", qint64(222'000'000)}});
    for (int i = 0; i < 8; ++i) {
        const QString local = QStringLiteral("I-local-%1").arg(i);
        add(local, QStringLiteral("local-candidate"), {{"candidateType", "host"}, {"port", 50000 + i}});
        add(QStringLiteral("I-remote-%1").arg(i), QStringLiteral("remote-candidate"), {{"candidateType", "srflx"}});
        add(QStringLiteral("CP-%1").arg(i), QStringLiteral("candidate-pair"),
            {{"nominated", i == 3}, {"currentRoundTripTime", 0.023}, {"localCandidateId", local}});
    }
    return report;
}

void BM_ReadStatsReport(benchmark::State& state)
{
    const RTCStatisticsReport report = typicalReport();
    for (auto _ : state)
        benchmark::DoNotOptimize(readStatsReport(report));
}
BENCHMARK(BM_ReadStatsReport);

void BM_SummaryLine(benchmark::State& state)
{
    const StatsSnapshot snapshot = readStatsReport(typicalReport()).snapshot;
    for (auto _ : state)
        benchmark::DoNotOptimize(WebRtcStatsMonitor::summaryLine(snapshot));
}
BENCHMARK(BM_SummaryLine);

} // namespace
