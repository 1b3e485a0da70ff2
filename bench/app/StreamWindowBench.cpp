// The stream window's main-thread work per video frame: a 1280x720 picture pushed at 30 fps into
// a 1603x920 window, with the chrome above the picture shown (watermark, nav bar, volume,
// statistics panel) and with the picture alone. The CPU column is the main thread's time per
// frame; process_cpu adds the threads Qt's drawing hands work to.
#include "ThrowAwayHome.h"
#include "app/StreamWindowBackend.h"

#include "app/DarkAppearance.h"
#include "app/StreamController.h"
#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoView.h"
#include "session/SocketIOManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <array>
#include <string>
#include <vector>
#include <memory>

namespace {

constexpr QSize kWindowSize(1603, 920);
constexpr int kFrameWidth = 1280;
constexpr int kFrameHeight = 720;
constexpr int kFrameIntervalUs = 33'333;
constexpr int kWarmUpFrames = 15;

// A picture with diagonal bands; phase moves them, so consecutive frames differ everywhere.
RTCVideoFrame bandedFrame(int phase)
{
    const auto buffer = RTCI420Buffer::create(kFrameWidth, kFrameHeight);
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            buffer->mutableDataY()[y * buffer->strideY() + x] = static_cast<uint8_t>(16 + (x + y + phase) % 220);
    for (int y = 0; y < buffer->chromaHeight(); ++y)
        for (int x = 0; x < buffer->chromaWidth(); ++x) {
            buffer->mutableDataU()[y * buffer->strideU() + x] = static_cast<uint8_t>(64 + (x + phase) % 128);
            buffer->mutableDataV()[y * buffer->strideV() + x] = static_cast<uint8_t>(64 + (y + phase) % 128);
        }
    return RTCVideoFrame(buffer, 0);
}

StatsSnapshot playingSnapshot(int second)
{
    StatsSnapshot s;
    s.resolutionWidth = kFrameWidth;
    s.resolutionHeight = kFrameHeight;
    s.fps = 30;
    s.videoCodec = QStringLiteral("H264");
    s.audioCodec = QStringLiteral("opus");
    s.videoBitrateMbps = 4.2 + second % 3 * 0.1;
    s.framesReceived = 30 * second;
    s.framesDecoded = 30 * second;
    s.packetsReceived = 400 * second;
    s.jitterMs = 1.5;
    s.rttMs = 12;
    s.candidateType = QStringLiteral("host");
    s.audioBitrateKbps = 64;
    s.videoTotalMB = 0.5 * second;
    s.audioTotalMB = 0.01 * second;
    s.audioLevelDb = -20;
    s.streamDurationSeconds = second;
    s.bitDepth = 8;
    return s;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Paint events of chosen views: a view drawn from a cached picture gets none.
class PaintCounter : public QObject {
public:
    void watch(QWidget* view, const char* name)
    {
        views_.push_back({view, name, 0});
        view->installEventFilter(this);
    }
    void report(benchmark::State& state) const
    {
        for (const Watched& w : views_)
            state.counters[std::string(w.name) + "_paints"] = benchmark::Counter(double(w.paints) / double(state.iterations()));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            for (Watched& w : views_)
                if (w.view == watched)
                    ++w.paints;
        return false;
    }

private:
    struct Watched {
        QWidget* view;
        const char* name;
        int64_t paints;
    };
    std::vector<Watched> views_;
};

// Runs the event loop until the deadline, as the main thread does between frames.
void runEventLoopUntil(const QElapsedTimer& clock, qint64 deadlineUs)
{
    const qint64 remainingUs = deadlineUs - clock.nsecsElapsed() / 1000;
    if (remainingUs <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(int((remainingUs + 999) / 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The stream window in a host window of the size the app opens it at, its services on one local
// HTTP server that keeps the session waiting, so that only what the test pushes in happens.
class StreamWindowScene {
public:
    bool open()
    {
        if (!server_.start())
            return false;
        StreamWindowBackend::serveAWaitingWindow(server_, 3'600'000);

        StreamController::Options options;
        options.overlayHideDelay = 3600;
        options.uiFadeDelay = 0;
        options.featureTipDelay = 3600;
        options.track = [](const TrackEvents&) {};
        options.driver.hub = &hub_;
        host_ = std::make_unique<QWidget>();
        host_->resize(kWindowSize);
        window_ = new StreamController(QStringLiteral("Ada Viewer"), QStringLiteral("483920"), [] {}, options, host_.get());
        window_->setGeometry(QRect(QPoint(0, 0), kWindowSize));
        host_->show();
        video_ = qobject_cast<RTCVideoView*>(window_->videoView());
        if (!video_ || !window_->watermarkView())
            return false;
        WatermarkOverlayView& watermark = *window_->watermarkView();
        QElapsedTimer clock;
        clock.start();
        while (watermark.timeText().isEmpty() && clock.elapsed() < 5000)
            runEventLoopUntil(clock, clock.nsecsElapsed() / 1000 + 10'000);
        // As once the stream plays: the picture shown, the waiting state gone, the room known.
        video_->show();
        window_->hideWaitingUi(false);
        window_->webRtcDriverTitleChanged(QStringLiteral("Grading Suite"), QStringLiteral("8-bit I420"));
        watermark.setRoomLine(QStringLiteral("room-7 / 48213 / team-3"));
        return !watermark.timeText().isEmpty() && !window_->waitingBackground();
    }

    void showChrome(bool shown)
    {
        if (window_->statsOverlayView()->isVisible() != shown)
            window_->toggleStatsOverlay();
        window_->setOverlayUiVisible(shown, false);
        if (shown)
            window_->statsOverlayView()->update(playingSnapshot(1));
        QElapsedTimer clock;
        clock.start();
        runEventLoopUntil(clock, 50'000);
        // Shown as for a room with a watermark, once the window's layout has settled.
        window_->watermarkView()->setVisible(shown);
    }

    // Counts the paints of the views that lie above the picture.
    void countPaints(PaintCounter& counter)
    {
        counter.watch(video_, "picture");
        counter.watch(window_->watermarkView(), "watermark");
        counter.watch(window_->navBarView(), "navbar");
        counter.watch(window_->volumeView(), "volume");
        counter.watch(window_->statsOverlayView(), "stats");
        counter.watch(window_->labelView(), "label");
    }

    // One frame period: the next picture arrives, the event loop runs until the next is due.
    void runFrame(const QElapsedTimer& clock, qint64 deadlineUs)
    {
        video_->renderFrame(frames_[size_t(frame_ % frames_.size())]);
        ++frame_;
        // Once a second the statistics arrive, as from the stats monitor.
        if (frame_ % 30 == 0 && window_->statsOverlayView()->isVisible())
            window_->statsOverlayView()->update(playingSnapshot(int(frame_ / 30)));
        runEventLoopUntil(clock, deadlineUs);
    }

    ~StreamWindowScene()
    {
        if (host_)
            host_->hide();
        host_.reset();
    }

private:
    LocalHttpServer server_;
    SocketIOManager hub_{QUrl(QStringLiteral("http://127.0.0.1:1"))};
    std::unique_ptr<QWidget> host_;
    StreamController* window_ = nullptr; // owned by the host
    RTCVideoView* video_ = nullptr;
    std::array<RTCVideoFrame, 3> frames_{bandedFrame(0), bandedFrame(40), bandedFrame(80)};
    int64_t frame_ = 0;
};

void BM_StreamWindowFrame(benchmark::State& state)
{
    StreamWindowScene scene;
    if (!scene.open()) {
        state.SkipWithError("the stream window did not open");
        return;
    }
    scene.showChrome(state.range(0) != 0);
    QElapsedTimer clock;
    clock.start();
    qint64 deadlineUs = 0;
    for (int i = 0; i < kWarmUpFrames; ++i)
        scene.runFrame(clock, deadlineUs += kFrameIntervalUs);
    PaintCounter paints;
    scene.countPaints(paints);
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state)
        scene.runFrame(clock, deadlineUs += kFrameIntervalUs);
    // Milliseconds per frame.
    state.counters["process_cpu"]
        = benchmark::Counter((processCpuSeconds() - cpuBefore) * 1e3 / double(state.iterations()));
    paints.report(state);
}
BENCHMARK(BM_StreamWindowFrame)->ArgName("chrome")->Arg(0)->Arg(1)->Iterations(150)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    const ThrowAwayHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setOrganizationName(QStringLiteral("Vantle"));
    QApplication::setApplicationName(QStringLiteral("Tavrix"));
    QApplication app(argc, argv);
    DarkAppearance::apply(app);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
