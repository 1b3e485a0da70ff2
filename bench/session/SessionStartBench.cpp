// From start to the first picture and the first sound on 127.0.0.1: local backend, the local
// stream server in this process, the hand-over from the media room straight to WebRTC. The engine's
// set-up (the peer-connection factory) is reported apart from the network steps around it.
#include "RtcTestSender.h"
#include "ThrowAwayHome.h"
#include "session/FakeStreamWindow.h"
#include "session/SessionBackend.h"
#include "session/ToneSink.h"
#include "session/WebRtcDriverProbe.h"

#include "decklink/DeckLinkAudioDevice.h"
#include "session/SocketIOManager.h"
#include "session/WebRtcDriver.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace SessionBackend;

// Times of one session in milliseconds: engine covers the peer-connection set-up alone, while
// frame and sound are counted from the call to start.
struct Run {
    double engineMs = 0;
    double firstFrameMs = 0;
    double firstSoundMs = 0;
};

// One session from start to picture and sound; none when it did not get there in time.
std::optional<Run> runSession()
{
    LocalHttpServer server;
    RtcTestSender sender(RtcSenderOptions{});
    // If either local server fails to start there is no run, and the benchmark reports an error
    // instead of a time.
    if (!server.start() || !sender.listen())
        return std::nullopt;
    useServer(server);
    // Queued answers: the server name, the connect reply carrying the room, and stream checks that
    // point the driver at the local sender's URL.
    server.enqueue("GET", kServerNamePath, {200, R"({"serverName":"edge-4"})"});
    server.enqueue("POST", kConnectPath, {200, json(room())});
    answerStreamChecks(server, 0, sender.url());

    ToneSink sink;
    // The sound goes to ToneSink so its first arrival can be timed; the shared device is reset
    // again after the session.
    DeckLinkAudioDevice::shared()->setAudioSink(&sink);
    DeckLinkAudioDevice::shared()->setDeckLinkOutputEnabled(true);
    // Loopback port 1 is not served in this process, so no hub answers during the run.
    SocketIOManager unreachableHub(QUrl(QStringLiteral("http://127.0.0.1:1")));
    FakeStreamWindow window(QStringLiteral("Ann"), QStringLiteral("abc123"));
    WebRtcDriver::Options options;
    options.hub = &unreachableHub;
    options.track = [](const TrackEvents&) {};

    std::optional<Run> run;
    {
        const auto driver = WebRtcDriver::create(window, options);
        const auto startedAt = std::chrono::steady_clock::now();
        QElapsedTimer clock;
        clock.start();
        driver->start();
        // The engine is set up only after the connect reply arrives within 5 s, and that set-up is
        // timed on its own clock.
        if (waitUntil([&] { return driver->connectResponse().has_value(); }, 5000)) {
            QElapsedTimer engine;
            engine.start();
            WebRtcDriverProbe{*driver}.setUpWebRtc();
            const double engineMs = double(engine.nsecsElapsed()) / 1e6;
            if (waitUntil([&] { return window.firstVideoSizeAtMs && sink.firstSoundAt(); }, 15000)) {
                // The window records its first picture on its own clock; subtracting that clock's
                // current value and adding this run's clock moves it onto this run's clock.
                // Picture at 900, window clock at 1000 and run clock at 1200 give 1100 ms.
                const double frameMs = double(*window.firstVideoSizeAtMs - window.clock.elapsed() + clock.elapsed());
                const double soundMs = std::chrono::duration<double, std::milli>(*sink.firstSoundAt() - startedAt).count();
                run = Run{engineMs, frameMs, soundMs};
            }
        }
        // Shut down whether or not the session got picture and sound.
        driver->shutdown();
    }
    DeckLinkAudioDevice::shared()->setDeckLinkOutputEnabled(false);
    DeckLinkAudioDevice::shared()->setAudioSink(nullptr);
    // Gives pending events 50 ms to finish before the next session.
    spin(50);
    return run;
}

void BM_StartToFirstFrameAndSound(benchmark::State& state)
{
    for (auto _ : state) {
        const std::optional<Run> run = runSession();
        if (!run) {
            // One failed session ends the whole benchmark with an error rather than reporting a
            // partial time.
            state.SkipWithError("no picture or sound");
            return;
        }
        // With manual time, the reported time is the first-frame time; the other values are
        // counters.
        state.SetIterationTime(run->firstFrameMs / 1000.0);
        state.counters["engine_setup_ms"] = run->engineMs;
        // Everything up to the first frame except engine set-up: a frame at 420 ms with an engine
        // at 150 ms gives 270 ms.
        state.counters["network_steps_ms"] = run->firstFrameMs - run->engineMs;
        state.counters["first_frame_ms"] = run->firstFrameMs;
        state.counters["first_sound_ms"] = run->firstSoundMs;
    }
}

double worst(const std::vector<double>& values)
{
    // An empty list gives 0.
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// Each repetition is one session; median and worst over them.
BENCHMARK(BM_StartToFirstFrameAndSound)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("worst", worst)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Set up before the application exists: the platform and the local address variables must be
    // in place when QApplication is constructed.
    const ThrowAwayHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
