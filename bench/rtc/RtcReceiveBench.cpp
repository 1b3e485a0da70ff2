// Receiving a 1080p30 stream over 127.0.0.1 from the local sender, which runs in its own process
// so that its encoding does not count: decode-to-renderer latency per frame, and the CPU time this
// process spends per second of stream.
#include "SignalingTestClient.h"

#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RTCPeerConnection.h"
#include "platform/rtc/RTCPeerConnectionFactory.h"
#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoRenderer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

int64_t steadyNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Notes how long each frame took from entering the decoder to reaching the renderer.
class LatencyRenderer final : public RTCVideoRenderer {
public:
    ~LatencyRenderer() override { detachFromAllTracks(); }
    void setSize(int, int) override {}
    void renderFrame(const RTCVideoFrame& frame) override
    {
        std::lock_guard lock(mutex_);
        ++frames_;
        if (frame.decodeStartTimeUs() > 0)
            latenciesUs_.push_back(steadyNowUs() - frame.decodeStartTimeUs());
    }
    int frames() const
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<int64_t> takeLatencies()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(latenciesUs_, {});
    }

private:
    mutable std::mutex mutex_;
    int frames_ = 0;
    std::vector<int64_t> latenciesUs_;
};

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// A sender process and a receiving peer connection with a renderer on its video track.
class ReceivingSession {
public:
    bool start(const QString& codec, benchmark::State& state)
    {
        sender_.setProgram(QStringLiteral(TAVRIX_RTC_SENDER_PATH));
        sender_.setArguments({QStringLiteral("--codec"), codec, QStringLiteral("--width"), QStringLiteral("1920"), QStringLiteral("--height"),
                              QStringLiteral("1080"), QStringLiteral("--fps"), QStringLiteral("30"), QStringLiteral("--bitrate"),
                              QStringLiteral("4000")});
        sender_.start();
        if (!sender_.waitForReadyRead(10000)) {
            state.SkipWithError("the sender did not start");
            return false;
        }
        const QString line = QString::fromUtf8(sender_.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("listening "))) {
            state.SkipWithError("the sender reported no address");
            return false;
        }
        factory_ = std::make_unique<RTCPeerConnectionFactory>(nullptr);
        client_ = std::make_unique<SignalingTestClient>(*factory_, RTCConfiguration{});
        client_->connectTo(QUrl(line.mid(10)));
        if (!waitFor([&] { return !client_->addedStreams.empty(); }, 10000) || client_->addedStreams.front()->videoTracks().empty()) {
            state.SkipWithError("no stream arrived");
            return false;
        }
        client_->addedStreams.front()->videoTracks().front()->addRenderer(&renderer_);
        // Let the decoder settle past the first key frame.
        if (!waitFor([&] { return renderer_.frames() >= 30; }, 10000)) {
            state.SkipWithError("no frames arrived");
            return false;
        }
        renderer_.takeLatencies();
        return true;
    }

    ~ReceivingSession()
    {
        client_.reset();
        factory_.reset();
        if (sender_.state() != QProcess::NotRunning) {
            sender_.terminate();
            if (!sender_.waitForFinished(3000))
                sender_.kill();
        }
    }

    LatencyRenderer& renderer() { return renderer_; }

private:
    QProcess sender_;
    std::unique_ptr<RTCPeerConnectionFactory> factory_;
    std::unique_ptr<SignalingTestClient> client_;
    LatencyRenderer renderer_;
};

double percentile(std::vector<int64_t> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return double(values[std::min(values.size() - 1, size_t(double(values.size()) * p))]);
}

void BM_DecodeToRendererLatency1080p30(benchmark::State& state, const char* codec)
{
    ReceivingSession session;
    if (!session.start(QString::fromLatin1(codec), state))
        return;
    std::vector<int64_t> all;
    for (auto _ : state) {
        // One iteration: the next decoded frame; its time is its decode-to-renderer latency.
        std::vector<int64_t> latest;
        waitFor([&] {
            latest = session.renderer().takeLatencies();
            return !latest.empty();
        }, 2000);
        if (latest.empty()) {
            state.SkipWithError("frames stopped");
            break;
        }
        all.insert(all.end(), latest.begin(), latest.end());
        state.SetIterationTime(double(latest.back()) / 1e6);
    }
    state.counters["p50_ms"] = percentile(all, 0.50) / 1000.0;
    state.counters["p99_ms"] = percentile(all, 0.99) / 1000.0;
    state.counters["frames"] = double(all.size());
}

void BM_ReceiveCpuPerStreamSecond1080p30(benchmark::State& state, const char* codec)
{
    ReceivingSession session;
    if (!session.start(QString::fromLatin1(codec), state))
        return;
    double cpuTotal = 0;
    int framesTotal = 0;
    for (auto _ : state) {
        // One iteration: one second of stream; its time is the CPU time this process spent on it.
        const int framesBefore = session.renderer().frames();
        const double cpuBefore = processCpuSeconds();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        waitFor([&] { return std::chrono::steady_clock::now() >= end; }, 2000);
        const double cpu = processCpuSeconds() - cpuBefore;
        cpuTotal += cpu;
        framesTotal += session.renderer().frames() - framesBefore;
        state.SetIterationTime(cpu);
    }
    state.counters["cpu_ms_per_stream_s"] = benchmark::Counter(cpuTotal * 1000.0 / double(state.iterations()));
    state.counters["fps"] = benchmark::Counter(double(framesTotal) / double(state.iterations()));
}

} // namespace

BENCHMARK_CAPTURE(BM_DecodeToRendererLatency1080p30, VP8, "vp8")->UseManualTime()->Iterations(150)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeToRendererLatency1080p30, H264, "h264")->UseManualTime()->Iterations(150)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReceiveCpuPerStreamSecond1080p30, VP8, "vp8")->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReceiveCpuPerStreamSecond1080p30, H264, "h264")->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
