// The caller's side of tracking an event: building its properties and queuing it.
#include "diagnostics/TrackEvents.h"
#include "platform/analytics/AnalyticsClient.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

AnalyticsClient::Options benchOptions(size_t cap)
{
    AnalyticsClient::Options options;
    options.token = QStringLiteral("0123456789abcdef0123456789abcdef");
    options.endpoint = QUrl(QStringLiteral("http://127.0.0.1:9/track")); // never flushed here
    options.maxQueuedEvents = cap;
    return options;
}

// Queue below its cap, then at its cap (every call drops the oldest).
void BM_Track(benchmark::State& state)
{
    AnalyticsClient client;
    client.setLoggingEnabled(false);
    client.setWarningHandler([](const QString&) {});
    client.initialize(benchOptions(static_cast<size_t>(state.range(0))));
    const TrackEvents event = TrackEvents::streamSubscribed(
        {QStringLiteral("Ann"), QStringLiteral("team"), QStringLiteral("room"), QStringLiteral("lobby")}, true, true, 1);
    for (auto _ : state)
        client.track(event.name(), event.properties());
}
BENCHMARK(BM_Track)->Arg(1000000)->Arg(100)->ArgNames({"cap"});

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
