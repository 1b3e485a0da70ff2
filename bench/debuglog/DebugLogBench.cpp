// The debug log window's main-thread work: reading a session file back into the store, and
// bringing the text up to date when lines arrive with the store at its cap.
#include "diagnostics/FileLogger.h"
#include "diagnostics/LogStore.h"
#include "diagnostics/LogTextView.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// A session file of the given number of ordinary log lines.
void BM_LoadFromLogFile(benchmark::State& state)
{
    QTemporaryDir dir;
    FileLogger logger(FileLogger::Options{dir.path()});
    for (int64_t i = 0; i < state.range(0); ++i)
        logger.log(QStringLiteral("WebRtcDriver: stats %1 fps=59.94 bitrate=8123 kbit/s loss=0.00%").arg(i),
                   i % 7 == 0 ? LogLevel::Warning : LogLevel::Info);
    logger.flushToDisk();
    for (auto _ : state) {
        LogStore store(logger);
        store.loadFromLogFile();
        benchmark::DoNotOptimize(store.size());
    }
}
BENCHMARK(BM_LoadFromLogFile)->Arg(6000)->Arg(300000)->Unit(benchmark::kMillisecond)->ArgNames({"lines"});

// A burst of lines reaching a full store and a shown view, with and without a filter.
void BM_TextViewRefreshAtCap(benchmark::State& state)
{
    QTemporaryDir dir;
    FileLogger logger(FileLogger::Options{QString()});
    LogStore store(logger);
    LogTextView view(store);
    view.resize(420, 500);
    view.show();
    for (size_t i = 0; i < LogStore::kMaxEntries; ++i)
        store.append(QStringLiteral("[2024-03-10 18:30:00.000] [INFO] line %1 SocketIO: ping").arg(i), LogLevel::Info);
    view.setFilterText(state.range(1) ? QStringLiteral("socketio") : QString());
    view.refresh();
    const int64_t burst = state.range(0);
    int64_t next = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < burst; ++i)
            store.append(QStringLiteral("[2024-03-10 18:30:01.000] [OK] new %1 SocketIO: pong").arg(next++), LogLevel::Success);
        view.refresh();
    }
}
BENCHMARK(BM_TextViewRefreshAtCap)
    ->Args({1, 0})
    ->Args({100, 0})
    ->Args({100, 1})
    ->ArgNames({"burst", "filtered"})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
