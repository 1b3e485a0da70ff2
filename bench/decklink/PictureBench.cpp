// Per-frame cost of filling an output frame from a received picture, beside the references:
// libyuv's I420ToUYVY, FFmpeg's v210 encoder and a plain memcpy of the frame's byte count.
#include "BenchFrames.h"

#include "decklink/DeckLinkPictureConverter.h"
#include "decklink/DeckLinkPixelKernels.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef TAVRIX_BENCH_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#endif

namespace {

// Call this after the loop, when iterations() is final. Throughput is reported as output frame
// bytes per second, so every conversion is measured on the same scale as BM_Memcpy.
void frameCounters(benchmark::State& state, size_t frameBytes)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frameBytes));
}

// args: picture width, height, output width, height
void BM_I420ToUYVY(benchmark::State& state)
{
    // The source picture has the first two arguments as its size. The output size comes from the
    // next two.
    const BenchI420 src(int(state.range(0)), int(state.range(1)));
    const int outW = int(state.range(2)), outH = int(state.range(3));
    // The output can be larger than the picture (1280x720 into 1920x1080), so the frame is sized
    // from outW and outH, not from the source.
    PageAlignedFrame frame(size_t(uyvyRowBytes(outW)) * outH);
    DeckLinkPictureConverter converter;
    // I420 chroma planes are half the luma width, so their strides are width / 2. The last two
    // fields give the picture's own size, not the output's.
    const I420Picture picture{src.y.data(), src.width, src.u.data(), src.width / 2, src.v.data(), src.width / 2,
                              src.width, src.height};
    for (auto _ : state) {
        converter.convertI420ToUYVY(picture, frame.data(), uyvyRowBytes(outW), outW, outH);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    // The throughput counts the bytes of the output frame, so an upscaled case counts the 1080p
    // frame it fills.
    frameCounters(state, frame.size());
}
BENCHMARK(BM_I420ToUYVY)
    ->ArgNames({"w", "h", "outW", "outH"})
    ->Args({1920, 1080, 1920, 1080})
    ->Args({3840, 2160, 3840, 2160})
    ->Args({1280, 720, 1920, 1080})
    ->Args({1440, 1080, 1920, 1080})
    ->Unit(benchmark::kMillisecond);

// This is the libyuv reference. Input and output share one size, because I420ToUYVY does no
// scaling.
void BM_LibyuvI420ToUYVY(benchmark::State& state)
{
    const BenchI420 src(int(state.range(0)), int(state.range(1)));
    PageAlignedFrame frame(size_t(uyvyRowBytes(src.width)) * src.height);
    for (auto _ : state) {
        libyuv::I420ToUYVY(src.y.data(), src.width, src.u.data(), src.width / 2, src.v.data(), src.width / 2,
                           frame.data(), uyvyRowBytes(src.width), src.width, src.height);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    frameCounters(state, frame.size());
}
BENCHMARK(BM_LibyuvI420ToUYVY)->ArgNames({"w", "h"})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// The store kind of the 'v210' packer, measured: every row packed with plain stores (0) or
// streaming stores (1), into one frame (warm) or into four in turn (cold, as a driver's frames are).
// args: 1 ('v210'), stores, width, height, frames
void BM_PackStores(benchmark::State& state)
{
    const bool streaming = state.range(1) == 1;
    const int w = int(state.range(2)), h = int(state.range(3));
    const int frameCount = int(state.range(4));
    // The packer is chosen from the kernel table once, before the loop, so the loop makes only the
    // indirect row calls.
    const PixelKernels& kernels = pixelKernels();
    const int rowBytes = v210RowBytes(w);
    std::vector<PageAlignedFrame> frames;
    for (int i = 0; i < frameCount; ++i)
        frames.emplace_back(size_t(rowBytes) * h);
    const BenchP010 p010(w, h);
    const auto pack10 = streaming ? kernels.packP010RowToV210Streaming : kernels.packP010RowToV210;
    // next cycles through 0..frameCount-1. With frames=4, each buffer is written only every fourth
    // iteration. With frames=1, the same buffer is rewritten every time.
    int next = 0;
    for (auto _ : state) {
        uint8_t* frame = frames[next].data();
        next = (next + 1) % frameCount;
        // P010 has one interleaved Cb/Cr row for every two luma rows, each w samples long. So luma
        // row r pairs with chroma row r / 2, and row 5 reads chroma row 2.
        for (int r = 0; r < h; ++r)
            pack10(&p010.luma[size_t(r) * w], &p010.chroma[size_t(r / 2) * w], frame + size_t(rowBytes) * r, w,
                   SampleRange::Video);
        benchmark::DoNotOptimize(frame);
        benchmark::ClobberMemory();
    }
    // The counted bytes are the v210 frame size, so the store kinds compare on equal terms with
    // the other v210 benchmarks.
    frameCounters(state, size_t(rowBytes) * h);
}

// The converter (libyuv's packer band by band, the band's rows told to the overlays) and libyuv's
// I420ToUYVY on the whole frame in turn on the same picture and frames, each frame timed, so that
// both meet the same load; reports ours / libyuv over the whole run. args: width, height, frames
void BM_UYVYBesideLibyuv(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int w = int(state.range(0)), h = int(state.range(1));
    const int frameCount = int(state.range(2));
    std::vector<PageAlignedFrame> frames;
    for (int i = 0; i < frameCount; ++i)
        frames.emplace_back(size_t(uyvyRowBytes(w)) * h);
    const BenchI420 src(w, h);
    const I420Picture picture{src.y.data(), w, src.u.data(), w / 2, src.v.data(), w / 2, w, h};
    DeckLinkPictureConverter converter;
    double ours = 0, theirs = 0;
    int next = 0;
    // Each iteration takes two buffers in turn. With 4 frames, the converter writes buffers 0 and
    // 2 while libyuv writes 1 and 3. With 1 frame, both write the same buffer.
    for (auto _ : state) {
        uint8_t* frame = frames[next].data();
        next = (next + 1) % frameCount;
        const Clock::time_point start = Clock::now();
        converter.convertI420ToUYVY(picture, frame, uyvyRowBytes(w), w, h);
        // ClobberMemory keeps the compiler from moving the conversion's stores past the clock read
        // that ends its interval.
        benchmark::ClobberMemory();
        const Clock::time_point middle = Clock::now();
        uint8_t* other = frames[next].data();
        next = (next + 1) % frameCount;
        libyuv::I420ToUYVY(src.y.data(), w, src.u.data(), w / 2, src.v.data(), w / 2, other, uyvyRowBytes(w), w, h);
        benchmark::ClobberMemory();
        const Clock::time_point end = Clock::now();
        ours += std::chrono::duration<double, std::milli>(middle - start).count();
        theirs += std::chrono::duration<double, std::milli>(end - middle).count();
    }
    // These are per-iteration averages in milliseconds. The benchmark's own reported time covers
    // both conversions together.
    state.counters["ours_ms"] = ours / double(state.iterations());
    state.counters["libyuv_ms"] = theirs / double(state.iterations());
    // This is the ratio of the run totals, not an average of per-frame ratios. Above 1 means the
    // converter was slower than libyuv. It stays 0 when libyuv's total time is zero.
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_UYVYBesideLibyuv)
    ->ArgNames({"w", "h", "frames"})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 4})
    ->Args({3840, 2160, 1})
    ->Args({3840, 2160, 4})
    ->Unit(benchmark::kMillisecond);

// The 720p -> 1080p 8-bit upscale of the three planes with each of libyuv's filters; same_as_box
// tells whether the output equals the box filter's byte for byte. args: libyuv::FilterMode
void BM_UpscaleFilters(benchmark::State& state)
{
    const auto filter = libyuv::FilterMode(state.range(0));
    const BenchI420 src(1280, 720);
    const int w = 1920, h = 1080;
    // The luma plane goes from 1280x720 to 1920x1080. Each chroma plane goes from 640x360 to
    // 960x540, which is half of each luma dimension.
    auto scale = [&](libyuv::FilterMode mode, std::vector<uint8_t>& y, std::vector<uint8_t>& u, std::vector<uint8_t>& v) {
        libyuv::ScalePlane(src.y.data(), 1280, 1280, 720, y.data(), w, w, h, mode);
        libyuv::ScalePlane(src.u.data(), 640, 640, 360, u.data(), w / 2, w / 2, h / 2, mode);
        libyuv::ScalePlane(src.v.data(), 640, 640, 360, v.data(), w / 2, w / 2, h / 2, mode);
    };
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size());
    std::vector<uint8_t> boxY(y.size()), boxU(u.size()), boxV(v.size());
    // The box filter's output is made once, before timing, as the baseline for same_as_box.
    scale(libyuv::kFilterBox, boxY, boxU, boxV);
    for (auto _ : state) {
        scale(filter, y, u, v);
        benchmark::ClobberMemory();
    }
    // The bool is stored as 1 or 0. It compares the buffers from the last timed iteration with the
    // box filter's output.
    state.counters["same_as_box"] = y == boxY && u == boxU && v == boxV;
}
BENCHMARK(BM_UpscaleFilters)
    ->ArgName("filter")
    ->Arg(libyuv::kFilterNone)
    ->Arg(libyuv::kFilterLinear)
    ->Arg(libyuv::kFilterBilinear)
    ->Arg(libyuv::kFilterBox)
    ->Unit(benchmark::kMillisecond);

// The loops produce 2 sizes times 2 frame counts times 2 store kinds, which is 8 argument sets.
// Each set's first value is 1.
void packStoreArgs(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"v210", "stores", "w", "h", "frames"});
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
        for (int frames : {1, 4})
            for (int stores : {0, 1})
                bench->Args({1, stores, w, h, frames});
    bench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PackStores)->Apply(packStoreArgs);

void BM_P010ToV210(benchmark::State& state)
{
    const BenchP010 src(int(state.range(0)), int(state.range(1)));
    const int outW = int(state.range(2)), outH = int(state.range(3));
    PageAlignedFrame frame(size_t(v210RowBytes(outW)) * outH);
    DeckLinkPictureConverter converter;
    // P010 holds each sample in 16 bits, so both strides are width * 2 bytes. The chroma row is
    // interleaved Cb/Cr at half resolution, so it spans the same bytes as a luma row.
    const P010Picture picture{src.luma.data(), src.width * 2, src.chroma.data(), src.width * 2, src.width, src.height,
                              false};
    for (auto _ : state) {
        converter.convertP010ToV210(picture, frame.data(), v210RowBytes(outW), outW, outH);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    frameCounters(state, frame.size());
}
BENCHMARK(BM_P010ToV210)
    ->ArgNames({"w", "h", "outW", "outH"})
    ->Args({1920, 1080, 1920, 1080})
    ->Args({3840, 2160, 3840, 2160})
    ->Args({1280, 720, 3840, 2160})
    ->Args({720, 576, 1920, 1080}) // offset 284: merged at both edges
    ->Unit(benchmark::kMillisecond);

#ifdef TAVRIX_BENCH_FFMPEG
// FFmpeg's v210 encoder on the same picture, handed over as the planar 4:2:2 10-bit frame it takes.
void BM_FFmpegV210Encode(benchmark::State& state)
{
    const BenchP010 src(int(state.range(0)), int(state.range(1)));
    // If FFmpeg has no v210 encoder, codec is null, ctx stays null, and the benchmark is skipped
    // with an error.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_V210);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) {
        state.SkipWithError("no v210 encoder");
        return;
    }
    ctx->width = src.width;
    ctx->height = src.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV422P10;
    ctx->time_base = AVRational{1, 25};
    // One thread makes the figure a single core's encoding work.
    ctx->thread_count = 1;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("cannot open the v210 encoder");
        return;
    }
    frame->format = AV_PIX_FMT_YUV422P10;
    frame->width = src.width;
    frame->height = src.height;
    av_frame_get_buffer(frame, 64);
    // P010 keeps the 10 bits in the high end of each 16-bit word, while YUV422P10 keeps them in
    // the low end, so each sample is shifted right by 6 (0xFFC0 becomes 0x3FF).
    for (int r = 0; r < src.height; ++r) {
        auto* y = reinterpret_cast<uint16_t*>(frame->data[0] + r * frame->linesize[0]);
        auto* u = reinterpret_cast<uint16_t*>(frame->data[1] + r * frame->linesize[1]);
        auto* v = reinterpret_cast<uint16_t*>(frame->data[2] + r * frame->linesize[2]);
        const uint16_t* luma = &src.luma[size_t(r) * src.width];
        // Each P010 chroma row serves two output rows, so the 4:2:0 chroma is repeated vertically
        // to make 4:2:2.
        const uint16_t* chroma = &src.chroma[size_t(r / 2) * src.width];
        for (int x = 0; x < src.width; ++x)
            y[x] = luma[x] >> 6;
        // In the interleaved chroma row, even entries are Cb and odd entries are Cr. They go to
        // the U and V planes.
        for (int x = 0; x < src.width / 2; ++x) {
            u[x] = chroma[2 * x] >> 6;
            v[x] = chroma[2 * x + 1] >> 6;
        }
    }
    int64_t pts = 0;
    for (auto _ : state) {
        frame->pts = pts++;
        // One packet is expected back for each frame sent. A failure of either call ends the run
        // with an error.
        if (avcodec_send_frame(ctx, frame) < 0 || avcodec_receive_packet(ctx, packet) < 0) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(packet->data);
        // Releasing the packet each iteration keeps one packet's buffer from piling up across the
        // run.
        av_packet_unref(packet);
    }
    // The counted size is the v210 frame size of this code's row layout, so the figure lines up
    // with BM_P010ToV210.
    frameCounters(state, size_t(v210RowBytes(src.width)) * src.height);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}
BENCHMARK(BM_FFmpegV210Encode)->ArgNames({"w", "h"})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
#endif

// The floor: copying as many bytes as the frame holds. args: frame bytes per row, rows
void BM_Memcpy(benchmark::State& state)
{
    // The byte count is rowBytes times rows, so one case copies exactly as many bytes as one UYVY
    // or v210 output frame.
    const size_t bytes = size_t(state.range(0)) * size_t(state.range(1));
    PageAlignedFrame from(bytes), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    frameCounters(state, bytes);
}
// These byte counts match the 1080p and 2160p UYVY and v210 frames filled by the converter
// benchmarks.
BENCHMARK(BM_Memcpy)
    ->ArgNames({"rowBytes", "rows"})
    ->Args({uyvyRowBytes(1920), 1080})
    ->Args({v210RowBytes(1920), 1080})
    ->Args({uyvyRowBytes(3840), 2160})
    ->Args({v210RowBytes(3840), 2160})
    ->Unit(benchmark::kMillisecond);

} // namespace
