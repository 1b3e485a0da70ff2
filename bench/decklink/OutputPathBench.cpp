// Per-frame cost of the whole output path, renderer -> manager -> conversion -> overlays ->
// scheduling on a virtual device, beside the plain conversion and the bridge alone, so that the
// share of the manager and the renderer shows. Each runs on one pinned core and reports its p50
// and p99 per frame.
#include "BenchFrames.h"

#include "decklink/DeckLinkAudioDevice.h"
#include "decklink/DeckLinkOutputManager.h"
#include "decklink/DeckLinkPictureConverter.h"
#include "decklink/DeckLinkRenderer.h"
#include "platform/decklink_api/VirtualDeckLinkDriver.h"
#include "platform/rtc/RTCPixelBuffer.h"
#include "platform/rtc/RTCVideoFrame.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// args: width, height (the picture and the output have the same size), 10-bit
enum class Stage { Conversion, Bridge, FullPath };

void pinToOneCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof set, &set);
}

uint32_t modeFor(int width)
{
    return width >= 3840 ? deckLinkFourCC("4k25") : deckLinkFourCC("Hp25");
}

void reportPercentiles(benchmark::State& state, std::vector<double>& millis)
{
    if (millis.empty())
        return;
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p99_ms"] = millis[std::min(size_t(double(millis.size()) * 0.99), millis.size() - 1)];
}

// A virtual device whose clock the benchmark moves by one frame per frame, so that the buffer stays
// at its level and nothing is dropped.
struct VirtualOutput {
    std::shared_ptr<VirtualDeckLinkDriver> driver;
    std::shared_ptr<DeckLinkBridge> bridge;
    std::shared_ptr<DeckLinkAudioDevice> audioDevice;
    std::shared_ptr<DeckLinkOutputManager> manager;

    VirtualOutput(int width, bool tenBit)
    {
        VirtualDeckLinkConfig config;
        config.devices.push_back(VirtualDeckLinkDeviceSpec{});
        driver = VirtualDeckLinkDriver::create(std::move(config), VirtualDeckLinkClock::Kind::Manual);
        DeckLinkDriverRegistry::install(driver);
        driver->devices()[0]->output().setHistoryLimits(8, 0, 48000);
        bridge = DeckLinkBridge::create();
        audioDevice = std::make_shared<DeckLinkAudioDevice>(
            [](AudioRenderCallback render) { return openSilentClockOutput(std::move(render), "bench"); });
        DeckLinkOutputManager::Options options;
        options.bridge = bridge;
        options.audioDevice = audioDevice;
        options.log = [](LogLevel, const QString&) {};
        options.track = [](const TrackEvents&) {};
        manager = DeckLinkOutputManager::create(std::move(options));
        bridge->startDiscovery();
        driver->waitUntilIdle();
        const DeckLinkDisplayModeInfo* found = nullptr;
        const auto modes = bridge->displayModesForDeviceAtIndex(0);
        for (const DeckLinkDisplayModeInfo& mode : modes) {
            if (mode.modeValue == modeFor(width))
                found = &mode;
        }
        if (found && manager->startOutput(0, *found, false, tenBit))
            manager->setWatermark(true, QStringLiteral("Viewer Name"), QStringLiteral("203.0.113.7"),
                QStringLiteral("2026-12-14"), QStringLiteral("10:00:00 UTC"), QStringLiteral("Room 1"));
    }
    ~VirtualOutput()
    {
        manager->stopOutput();
        manager.reset();
        bridge.reset();
        DeckLinkDriverRegistry::install(nullptr);
    }
    void tick() { driver->advanceClock(std::chrono::milliseconds(40)); }
};

void BM_OutputPath(benchmark::State& state, Stage stage)
{
    pinToOneCore();
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const bool tenBit = state.range(2) != 0;

    const BenchI420 i420Source(width, height);
    const BenchP010 p010Source(width, height);
    auto i420 = RTCI420Buffer::wrap(width, height, i420Source.y.data(), width, i420Source.u.data(), width / 2,
        i420Source.v.data(), width / 2, nullptr);
    auto p010 = RTCPixelBuffer::wrap(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, width, height,
        reinterpret_cast<const uint8_t*>(p010Source.luma.data()), width * 2,
        reinterpret_cast<const uint8_t*>(p010Source.chroma.data()), width * 2,
        {RTCColorPrimaries::Bt2020, RTCTransferFunction::Pq, RTCYCbCrMatrix::Bt2020}, nullptr);
    const RTCVideoFrame frame(tenBit ? std::shared_ptr<const RTCVideoFrameBuffer>(p010) : i420, 0);
    const I420Picture i420Picture{i420->dataY(), i420->strideY(), i420->dataU(), i420->strideU(), i420->dataV(),
        i420->strideV(), width, height};
    const P010Picture p010Picture{p010Source.luma.data(), width * 2, p010Source.chroma.data(), width * 2, width, height, false};

    std::unique_ptr<VirtualOutput> output;
    std::unique_ptr<DeckLinkRenderer> renderer;
    DeckLinkPictureConverter converter;
    const int rowBytes = tenBit ? v210RowBytes(width) : uyvyRowBytes(width);
    PageAlignedFrame target(size_t(rowBytes) * height);
    const auto scheduleOnBridge = [&] {
        if (tenBit)
            output->bridge->scheduleFrameWithPixelBuffer(p010Picture, width, height, DeckLinkColorPrimariesRec2020,
                DeckLinkTransferFunctionPQ);
        else
            output->bridge->scheduleFrameWithI420Data(i420Picture.y, i420Picture.yStride, i420Picture.u,
                i420Picture.uStride, i420Picture.v, i420Picture.vStride, width, height);
    };
    if (stage != Stage::Conversion) {
        output = std::make_unique<VirtualOutput>(width, tenBit);
        if (!output->manager->isRunning()) {
            state.SkipWithError("the virtual output did not start");
            return;
        }
        renderer = std::make_unique<DeckLinkRenderer>(output->manager);
        // Both hold the same frames in the device: four prerolled, then one played per frame.
        for (int i = 0; i < outputBufferLevelFrames(output->manager->outputBufferLevel()); ++i) {
            if (stage == Stage::Bridge)
                scheduleOnBridge();
            else
                renderer->renderFrame(frame);
        }
        if (stage == Stage::Bridge)
            output->bridge->startScheduledPlayback();
    }

    std::vector<double> millis;
    millis.reserve(4096);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        switch (stage) {
        case Stage::Conversion:
            if (tenBit)
                converter.convertP010ToV210(p010Picture, target.data(), rowBytes, width, height);
            else
                converter.convertI420ToUYVY(i420Picture, target.data(), rowBytes, width, height);
            benchmark::ClobberMemory();
            break;
        case Stage::Bridge:
            scheduleOnBridge();
            break;
        case Stage::FullPath:
            renderer->renderFrame(frame);
            break;
        }
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(elapsed / 1000.0);
        millis.push_back(elapsed);
        if (output) {
            state.PauseTiming();
            output->tick();
            state.ResumeTiming();
        }
    }
    if (output) {
        state.counters["dropped"] = double(output->manager->framesDropped());
        state.counters["failed"] = double(output->manager->scheduleFailCount());
    }
    reportPercentiles(state, millis);
}

void pathArgs(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"w", "h", "10bit"})
        ->Args({1920, 1080, 0})
        ->Args({1920, 1080, 1})
        ->Args({3840, 2160, 0})
        ->Args({3840, 2160, 1})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(BM_OutputPath, Conversion, Stage::Conversion)->Apply(pathArgs);
BENCHMARK_CAPTURE(BM_OutputPath, Bridge, Stage::Bridge)->Apply(pathArgs);
BENCHMARK_CAPTURE(BM_OutputPath, FullPath, Stage::FullPath)->Apply(pathArgs);

namespace {

// The whole per-frame output call at 2160p25 as the app makes it, with the watermark's time text
// changing every second (every 25 frames) and the statistics panel on: renderer -> manager ->
// bridge -> conversion -> overlays -> scheduling on the virtual device, whose clock moves one frame
// per call. The time text is set once 25 more frames have gone out, from a thread of its own that
// looks every 40 ms, as the main thread's timer sets it in the app: the frame thread never wakes the
// overlay worker itself. The output (and the overlay worker it starts) is made first and only then
// is this thread pinned, so the worker runs where the scheduler puts it, as in the app. Reports
// p50, p99 and max over the frames, the first frame on its own, and how many later frames took over
// twice the median.
void BM_OutputPathClockTicking(benchmark::State& state)
{
    const int width = 3840, height = 2160;
    const bool tenBit = state.range(0) != 0;
    const BenchI420 i420Source(width, height);
    const BenchP010 p010Source(width, height);
    auto i420 = RTCI420Buffer::wrap(width, height, i420Source.y.data(), width, i420Source.u.data(), width / 2,
        i420Source.v.data(), width / 2, nullptr);
    auto p010 = RTCPixelBuffer::wrap(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, width, height,
        reinterpret_cast<const uint8_t*>(p010Source.luma.data()), width * 2,
        reinterpret_cast<const uint8_t*>(p010Source.chroma.data()), width * 2,
        {RTCColorPrimaries::Bt2020, RTCTransferFunction::Pq, RTCYCbCrMatrix::Bt2020}, nullptr);
    const RTCVideoFrame frame(tenBit ? std::shared_ptr<const RTCVideoFrameBuffer>(p010) : i420, 0);

    VirtualOutput output(width, tenBit);
    if (!output.manager->isRunning()) {
        state.SkipWithError("the virtual output did not start");
        return;
    }
    output.bridge->setStatsOverlayText(QStringLiteral(
        "Stream Stats\n3840x2160  @  25 fps    VP9\n10-bit 4:2:0 Rec.2020 PQ\nVideo  18.2 Mbps    Audio  128 kbps\n"
        "\nOutput\nVirtual Device    auto"));
    DeckLinkRenderer renderer(output.manager);
    pinToOneCore();
    const auto setTime = [&](int64_t frameNumber) {
        const int64_t second = 10 * 3600 + frameNumber / 25;
        const QString time = QStringLiteral("%1:%2:%3 UTC")
                                 .arg(second / 3600 % 24, 2, 10, QLatin1Char('0'))
                                 .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(second % 60, 2, 10, QLatin1Char('0'));
        output.manager->setWatermark(true, QStringLiteral("Viewer Name"), QStringLiteral("203.0.113.7"),
            QStringLiteral("2026-12-14"), time, QStringLiteral("Room 1"));
    };

    // Wall time per frame, and this thread's own processor time, which leaves out the time other
    // processes of a loaded machine take the core away.
    const auto threadMillis = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    };
    std::vector<double> millis;
    std::vector<double> cpuMillis;
    millis.reserve(size_t(state.max_iterations));
    cpuMillis.reserve(size_t(state.max_iterations));
    int64_t frameNumber = 0;
    std::atomic<int64_t> framesOut{0};
    std::jthread mainThread([&](std::stop_token stop) {
        int64_t shown = 0;
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            const int64_t seconds = framesOut.load() / 25;
            if (seconds != shown) {
                shown = seconds;
                setTime(seconds * 25);
            }
        }
    });
    for (auto _ : state) {
        const double cpuStart = threadMillis();
        const Clock::time_point start = Clock::now();
        renderer.renderFrame(frame);
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        cpuMillis.push_back(threadMillis() - cpuStart);
        state.SetIterationTime(elapsed / 1000.0);
        millis.push_back(elapsed);
        state.PauseTiming();
        output.tick();
        framesOut.store(++frameNumber);
        state.ResumeTiming();
    }
    mainThread.request_stop();
    mainThread.join();
    state.counters["dropped"] = double(output.manager->framesDropped());
    state.counters["failed"] = double(output.manager->scheduleFailCount());
    if (millis.size() < 2)
        return;
    state.counters["first_ms"] = millis.front();
    std::vector<double> later(millis.begin() + 1, millis.end());
    std::sort(later.begin(), later.end());
    const double median = later[later.size() / 2];
    state.counters["max_ms"] = later.back();
    state.counters["over_2x_median"] = double(later.end() - std::upper_bound(later.begin(), later.end(), 2 * median));
    reportPercentiles(state, later);
    std::vector<double> laterCpu(cpuMillis.begin() + 1, cpuMillis.end());
    std::sort(laterCpu.begin(), laterCpu.end());
    state.counters["cpu_p50_ms"] = laterCpu[laterCpu.size() / 2];
    state.counters["cpu_p99_ms"] = laterCpu[std::min(size_t(double(laterCpu.size()) * 0.99), laterCpu.size() - 1)];
    state.counters["cpu_max_ms"] = laterCpu.back();
}

} // namespace

BENCHMARK(BM_OutputPathClockTicking)
    ->ArgName("10bit")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

namespace {

// The renderer's and the manager's own per-frame work with no output running: interval statistics,
// depth and colour, rate detection. This is what the full path adds to the bridge's work, apart
// from one buffer query.
void BM_RendererAndManagerOnly(benchmark::State& state)
{
    pinToOneCore();
    VirtualOutput output(1920, false);
    output.manager->stopOutput();
    DeckLinkRenderer renderer(output.manager);
    auto buffer = RTCPixelBuffer::create(kRTCPixelFormat420YpCbCr10BiPlanarVideoRange, 1920, 1080,
        {RTCColorPrimaries::Bt2020, RTCTransferFunction::Pq, RTCYCbCrMatrix::Bt2020});
    const RTCVideoFrame frame(buffer, 0);
    std::vector<double> millis;
    millis.reserve(1 << 20);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        renderer.renderFrame(frame);
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(elapsed / 1000.0);
        millis.push_back(elapsed);
    }
    reportPercentiles(state, millis);
}

} // namespace

BENCHMARK(BM_RendererAndManagerOnly)->UseManualTime()->Unit(benchmark::kMicrosecond);
