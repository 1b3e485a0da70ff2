// Cost of sanitising a log message, beside the previous all-regex sanitiser as the reference, and
// of FileLogger::log on the caller's side.
#include "LogSanitizerReference.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/LogSanitizer.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Builds an SDP with ICE credentials, a fingerprint and candidate lines, then pads it so the
// sanitiser has a long, realistic input.
QString sdp1k()
{
    QString sdp = QStringLiteral(
        "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 110\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
        "a=ice-ufrag:Xk3f\r\na=ice-pwd:Zq8wX1nB4mT6rY2uP9sL0aCe\r\na=fingerprint:sha-256 "
        "4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB:4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF\r\n"
        "a=setup:actpass\r\na=mid:0\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:110 opus/48000/2\r\n"
        "a=fmtp:110 minptime=10;useinbandfec=1\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=rtpmap:96 VP8/90000\r\n"
        "a=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\na=rtcp-fb:96 ccm fir\r\na=rtcp-fb:96 goog-remb\r\n"
        "a=candidate:1 1 UDP 2122252543 192.168.1.20 54321 typ host\r\n"
        "a=candidate:2 1 UDP 1686052607 203.0.113.7 54321 typ srflx raddr 192.168.1.20 rport 54321\r\n");
    // Whole lines are appended until the size reaches 1024 UTF-16 units, so the result ends at or
    // just above 1 KB.
    while (sdp.size() < 1024)
        sdp += QStringLiteral("a=ssrc:1234567890 cname:abcdefghijklmnop\r\n");
    return sdp;
}

// This must equal the number of entries in corpusLine's array. The dense ranges and the equality
// check below both rely on it.
constexpr int kLineKinds = 5;

// 0: no secret (55 characters), 1: join code in a URL, 2: JSON credentials, 3: WebSocket URL, 4: 1 KB SDP.
const QString& corpusLine(int64_t which)
{
    // The function-local static is built once, on the first call, so the returned references stay
    // valid for the whole program. which must lie in 0..kLineKinds-1.
    static const QString lines[] = {
        QStringLiteral("WebRtcDriver: ICE connection state changed to connected"),
        QStringLiteral("HTTP GET https://api.example.com/api/deviceTavrix/123456/valid -> 200"),
        QStringLiteral(R"(ConnectResponse {"turn_credential":{"username":"1700000000:viewer","credential":"q8Zk/3+Rw=="},"token":"eyJhbGciOiJIUzI1NiJ9.abcdefghijk","tavrixCode":"123456"})"),
        QStringLiteral("WebRtcDriver: opening WebSocket wss://edge-7.example.com/ws/stream/9f8e7d6c?session=abc"),
        sdp1k(),
    };
    return lines[which];
}

void BM_Sanitize(benchmark::State& state)
{
    const QString& line = corpusLine(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(sanitize(line));
    state.SetItemsProcessed(state.iterations());
    // QString stores UTF-16, so each character counts as two bytes.
    state.SetBytesProcessed(state.iterations() * line.size() * 2);
}
BENCHMARK(BM_Sanitize)->DenseRange(0, kLineKinds - 1)->ArgNames({"line"});

void BM_SanitizeReference(benchmark::State& state)
{
    const QString& line = corpusLine(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(reference::sanitize(line));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * line.size() * 2);
}
BENCHMARK(BM_SanitizeReference)->DenseRange(0, kLineKinds - 1)->ArgNames({"line"});

// The caller's side of log(): sanitise, stamp, queue. The writer thread does the disk work.
void BM_FileLoggerLog(benchmark::State& state)
{
    QTemporaryDir dir;
    // logger is declared after dir, so it is destroyed first, before the temporary directory is
    // removed.
    FileLogger logger(FileLogger::Options{dir.path(), FileLogger::kSizeCapBytes, 20});
    const QString& line = corpusLine(state.range(0));
    for (auto _ : state)
        logger.log(line, LogLevel::Info);
    // This runs after the timed loop, so the disk writes it waits for are not part of the measured
    // caller-side cost.
    logger.flushToDisk();
}
// Only the plain line (0) and the JSON credentials line (2) are logged.
BENCHMARK(BM_FileLoggerLog)->Arg(0)->Arg(2)->ArgNames({"line"});

// The figures compare like with like only if both give the same text.
bool outputsMatchTheReference()
{
    bool same = true;
    // Every line is checked and printed even after a mismatch, so one run reports all differing
    // lines.
    for (int line = 0; line < kLineKinds; ++line) {
        const bool equal = sanitize(corpusLine(line)) == reference::sanitize(corpusLine(line));
        std::printf("line %d: output %s the reference\n", line, equal ? "identical to" : "DIFFERS from");
        same = same && equal;
    }
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    // A mismatch exits with 1 before any benchmark runs.
    if (!outputsMatchTheReference())
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
