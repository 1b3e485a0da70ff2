// Cost of one 10 ms pull through the audio device: delegate, forwarding and local volume.
#include "decklink/DeckLinkAudioDevice.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Hands the render callback the device passes in to the benchmark through slot, so the loop pulls
// blocks itself with no audio thread running.
class CapturedOutput final : public AudioOutputUnit {
public:
    explicit CapturedOutput(AudioRenderCallback render, AudioRenderCallback* slot)
    {
        *slot = std::move(render);
    }
    int start() override { return 0; }
    void stop() override {}
    bool isRunning() const override { return true; }
    bool isSilentClock() const override { return true; }
    std::string description() const override { return "benchmark"; }
};

class RampDelegate final : public RTCAudioDeviceDelegate {
public:
    // Sample i becomes i*37 truncated to int16, so the data is nonzero and varies.
    int getPlayoutData(int16_t* interleaved, int frameCount) override
    {
        for (int i = 0; i < frameCount * kChannels; ++i)
            interleaved[i] = static_cast<int16_t>(i * 37);
        return 0;
    }
};

class NullSink final : public DeckLinkAudioSink {
public:
    bool writeAudioSamples(const int16_t* interleaved, uint32_t frameCount) override
    {
        // Keeps the forwarded write from being optimized away; returning true reports success.
        benchmark::DoNotOptimize(interleaved);
        benchmark::DoNotOptimize(frameCount);
        return true;
    }
};

// range(0): local volume in thousandths.
void BM_RenderBlock(benchmark::State& state)
{
    AudioRenderCallback render;
    NullSink sink;
    // render stays empty until the device calls this factory; the loop relies on that having
    // happened by startPlayout.
    DeckLinkAudioDevice device(
        [&render](AudioRenderCallback callback) { return std::make_unique<CapturedOutput>(std::move(callback), &render); });
    device.setAudioSink(&sink);
    device.setDeckLinkOutputEnabled(true);
    // Arg 1000 gives 1.0, 500 gives 0.5, 0 gives silence.
    device.setLocalVolume(static_cast<float>(state.range(0)) / 1000.0f);
    device.initializeWithDelegate(std::make_shared<RampDelegate>());
    device.startPlayout();

    std::vector<int16_t> buffer(AudioOutputUnit::kFramesPerBuffer * AudioOutputUnit::kChannels);
    for (auto _ : state) {
        render(buffer.data(), AudioOutputUnit::kFramesPerBuffer);
        benchmark::ClobberMemory();
    }
    // Items are frames, so the reported rate is audio frames rendered per second.
    state.SetItemsProcessed(state.iterations() * AudioOutputUnit::kFramesPerBuffer);
    device.terminateDevice();
}
BENCHMARK(BM_RenderBlock)->Arg(1000)->Arg(500)->Arg(0);

} // namespace

BENCHMARK_MAIN();
