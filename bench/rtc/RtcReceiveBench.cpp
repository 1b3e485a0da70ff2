// Receiving a 1080p30 stream over 127.0.0.1 from the local sender, which runs in its own process
// so that its encoding does not count.
//  - Decode-to-renderer latency per frame through the rtc layer.
//  - CPU time this process spends per decoded frame, over a steady window after warm-up, for the
//    rtc layer and, in the same run, for a bare webrtcbin -> decodebin -> fakesink receiver of the
//    same stream (same sender arguments, same signalling). The two alternate so that a change in
//    the machine's load falls on both.
#include "SignalingTestClient.h"

#include "platform/rtc/GstRuntime.h"
#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RTCPeerConnection.h"
#include "platform/rtc/RTCPeerConnectionFactory.h"
#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/RTCVideoRenderer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr int kFramesPerSecond = 30;
// Frames decoded before the window opens: the first key frame, the jitter buffer filling and any
// backlog from the sender's start are over by then.
constexpr int kWarmUpFrames = 4 * kFramesPerSecond;
// The measured window is 300 frames, ten seconds at 30 fps.
constexpr int kWindowFrames = 10 * kFramesPerSecond;

// Monotonic microseconds, unaffected by wall-clock changes. It is used for latencies and window
// lengths.
int64_t steadyNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CLOCK_PROCESS_CPUTIME_ID sums all threads of this process, so decoder and streaming threads
// count too. The separate sender process does not.
int64_t processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Runs the event loop without spinning until condition holds; false on timeout.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    // An already-true condition returns at once without starting a nested loop.
    if (condition())
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    bool met = false;
    QEventLoop loop;
    QTimer poll;
    // The nested event loop keeps delivering Qt events while it waits. WebSocket messages and
    // queued calls from GStreamer threads need this to reach their handlers.
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        met = condition();
        // The condition is checked every 20 ms, so the timeout is overshot by up to one interval.
        if (met || deadline.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    return met;
}

// Counts decoded frames and notes process CPU time and wall time exactly at one chosen frame.
class FrameClock {
public:
    // This can be called from any streaming thread. fetch_add gives each frame a unique 1-based
    // count, so exactly one caller matches the mark and records the two times.
    void frameDecoded()
    {
        const int count = frames_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (count == mark_.load(std::memory_order_relaxed)) {
            markCpuNs_ = processCpuNs();
            markTimeUs_ = steadyNowUs();
            // The release store publishes markCpuNs_ and markTimeUs_ to the thread that later sees
            // marked_ with an acquire load in at().
            marked_.store(count, std::memory_order_release);
        }
    }
    int frames() const { return frames_.load(std::memory_order_relaxed); }

    struct Point {
        int frame = 0;
        int64_t cpuNs = 0;
        int64_t timeUs = 0;
    };
    // Waits for frame number frame (counted from the first) and returns the CPU and wall time then.
    std::optional<Point> at(int frame, int timeoutMs)
    {
        // at() must be called before frame number frame is decoded. If the mark is set after that
        // frame has passed, it is never matched and at() times out.
        mark_.store(frame, std::memory_order_relaxed);
        if (!waitFor([&] { return marked_.load(std::memory_order_acquire) == frame; }, timeoutMs))
            return std::nullopt;
        // The plain fields can be read here because the acquire load that saw marked_ == frame
        // follows the release store made after they were written.
        return Point{frame, markCpuNs_, markTimeUs_};
    }

private:
    std::atomic<int> frames_{0};
    // -1 means no mark is set. Counts start at 1, so -1 never matches.
    std::atomic<int> mark_{-1};
    std::atomic<int> marked_{-1};
    int64_t markCpuNs_ = 0;
    int64_t markTimeUs_ = 0;
};

// Notes how long each frame took from entering the decoder to reaching the renderer.
class CountingRenderer final : public RTCVideoRenderer {
public:
    // Only a reference to the clock is kept, so the clock must outlive the renderer.
    explicit CountingRenderer(FrameClock& clock) : clock_(clock) {}
    // Detaching stops the tracks from calling renderFrame on a renderer that is being destroyed.
    ~CountingRenderer() override { detachFromAllTracks(); }
    void setSize(int, int) override {}
    void renderFrame(const RTCVideoFrame& frame) override
    {
        // Frames with no decode start time are still counted but give no latency. Latencies are
        // recorded only after recordLatencies(true).
        if (recordLatency_.load(std::memory_order_relaxed) && frame.decodeStartTimeUs() > 0) {
            std::lock_guard lock(mutex_);
            latenciesUs_.push_back(steadyNowUs() - frame.decodeStartTimeUs());
        }
        clock_.frameDecoded();
    }
    void recordLatencies(bool on) { recordLatency_.store(on); }
    std::vector<int64_t> takeLatencies()
    {
        std::lock_guard lock(mutex_);
        // exchange hands back everything gathered and leaves an empty vector. Each call therefore
        // returns only the frames since the previous call.
        return std::exchange(latenciesUs_, {});
    }

private:
    FrameClock& clock_;
    std::atomic<bool> recordLatency_{false};
    std::mutex mutex_;
    std::vector<int64_t> latenciesUs_;
};

// The sender process, started with the benchmark's stream.
class SenderProcess {
public:
    // Asks the sender to exit, waits up to 3 seconds, and then kills it.
    ~SenderProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(3000))
                process_.kill();
        }
    }
    // The signalling URL, or an empty one with error set.
    QUrl start(const QString& codec, QString& error)
    {
        process_.setProgram(QStringLiteral(TAVRIX_RTC_SENDER_PATH));
        // The stream is fixed at 1920x1080, kFramesPerSecond frames per second and a bitrate of
        // 4000, with only the codec varying.
        process_.setArguments({QStringLiteral("--codec"), codec, QStringLiteral("--width"), QStringLiteral("1920"), QStringLiteral("--height"),
                               QStringLiteral("1080"), QStringLiteral("--fps"), QString::number(kFramesPerSecond),
                               QStringLiteral("--bitrate"), QStringLiteral("4000")});
        process_.start();
        // Waits up to 10 seconds for the sender's first output line.
        if (!process_.waitForReadyRead(10000)) {
            error = QStringLiteral("the sender did not start");
            return {};
        }
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("listening "))) {
            error = QStringLiteral("the sender reported no address");
            return {};
        }
        // The line is "listening " followed by the URL. mid(10) drops that 10-character prefix.
        return QUrl(line.mid(10));
    }

private:
    QProcess process_;
};

// A receiver of the sender's stream whose decoded video frames reach a FrameClock.
class Receiver {
public:
    virtual ~Receiver() = default;
    virtual bool connectTo(const QUrl& url, QString& error) = 0;
    FrameClock& clock() { return clock_; }

protected:
    // clock_ is protected so each receiver kind can feed it from its own frame path.
    FrameClock clock_;
};

// The rtc layer, as the application uses it: a peer connection with a renderer on its video track.
class LayerReceiver final : public Receiver {
public:
    // The client and factory are reset here, before the members' reverse-order destruction would
    // destroy renderer_ first. The connection therefore ends while the renderer still exists.
    ~LayerReceiver() override
    {
        client_.reset();
        factory_.reset();
    }
    bool connectTo(const QUrl& url, QString& error) override
    {
        factory_ = std::make_unique<RTCPeerConnectionFactory>(nullptr);
        client_ = std::make_unique<SignalingTestClient>(*factory_, RTCConfiguration{});
        client_->connectTo(url);
        // Waits up to 10 seconds for a stream, and also fails if that stream has no video track.
        if (!waitFor([&] { return !client_->addedStreams.empty(); }, 10000) || client_->addedStreams.front()->videoTracks().empty()) {
            error = QStringLiteral("no stream arrived");
            return false;
        }
        // Only the first video track of the first stream gets the counting renderer.
        client_->addedStreams.front()->videoTracks().front()->addRenderer(&renderer_);
        return true;
    }
    CountingRenderer& renderer() { return renderer_; }

private:
    std::unique_ptr<RTCPeerConnectionFactory> factory_;
    std::unique_ptr<SignalingTestClient> client_;
    // clock_ belongs to the base class, which is fully built before this member is initialised.
    CountingRenderer renderer_{clock_};
};

// The reference: webrtcbin -> decodebin -> fakesink for every received stream, nothing else,
// answering the offer as the layer's signalling does (the same Opus line rewrite, loopback only).
class BareReceiver final : public Receiver {
public:
    // Both handlers take context_ as their receiver. They run on context_'s thread and stop once
    // context_ is gone. Connecting the socket requests an offer, and every text message goes to
    // handleOffer.
    BareReceiver()
    {
        ensureGstInitialized();
        QObject::connect(&socket_, &QWebSocket::connected, &context_,
                         [this] { socket_.sendBinaryMessage(QByteArrayLiteral("{\"command\":\"request_offer\"}")); });
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, &context_, [this](const QString& text) { handleOffer(text); });
    }
    ~BareReceiver() override
    {
        // Cutting all of the socket's connections keeps a late message or connection signal from
        // reaching handlers during teardown.
        socket_.disconnect();
        if (pipeline_) {
            // The pipeline is set to NULL first, so its streaming threads stop before the handlers
            // are disconnected and the references dropped.
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            g_signal_handlers_disconnect_by_data(webrtc_, this);
            // This releases the extra reference taken when webrtc_ was created. The pipeline's
            // unref releases the bin's own reference.
            gst_object_unref(webrtc_);
            gst_object_unref(pipeline_);
        }
    }

    bool connectTo(const QUrl& url, QString& error) override
    {
        pipeline_ = gst_pipeline_new(nullptr);
        webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
        if (!webrtc_) {
            error = QStringLiteral("webrtcbin is missing");
            return false;
        }
        // The extra reference keeps webrtc_ valid for signal emission and disconnection
        // independently of the bin's ownership.
        gst_object_ref(webrtc_);
        gst_bin_add(GST_BIN(pipeline_), webrtc_);
        g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        // This runs before the pipeline starts, so candidate gathering already uses the loopback
        // address.
        gatherOnLoopbackOnly();
        g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&BareReceiver::onWebRtcPad), this);
        g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(&BareReceiver::onIceCandidate), this);
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            error = QStringLiteral("the bare pipeline did not start");
            return false;
        }
        // Opening the socket leads to the constructor's connected handler, which requests the
        // offer and starts negotiation.
        socket_.open(url);
        // videoLinked_ is set on a streaming thread once decoded video is linked to a sink.
        if (!waitFor([&] { return videoLinked_.load(); }, 10000)) {
            error = QStringLiteral("no video stream arrived at the bare receiver");
            return false;
        }
        return true;
    }

private:
    // Both g_object_get calls return new references, which are released here. A NiceAgent given
    // explicit local addresses gathers on those instead of on every interface.
    void gatherOnLoopbackOnly()
    {
        GstObject* ice = nullptr;
        g_object_get(webrtc_, "ice-agent", &ice, nullptr);
        NiceAgent* agent = nullptr;
        if (ice)
            g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            NiceAddress address;
            nice_address_init(&address);
            nice_address_set_from_string(&address, "127.0.0.1");
            nice_agent_add_local_address(agent, &address);
            g_object_unref(agent);
        }
        if (ice)
            gst_object_unref(ice);
    }

    // Messages other than offers are ignored. The offer's id and candidates are kept for the
    // answer, and the description is applied asynchronously, continuing in onRemoteSet.
    void handleOffer(const QString& text)
    {
        const QJsonObject offer = QJsonDocument::fromJson(text.toUtf8()).object();
        if (offer.value(QStringLiteral("command")).toString() != QLatin1String("offer"))
            return;
        offerId_ = offer.value(QStringLiteral("id")).toInt();
        offerCandidates_ = offer.value(QStringLiteral("candidates")).toArray();
        GstSDPMessage* sdp = nullptr;
        // The SDP text sits one level down, at sdp.sdp, in the offer message.
        gst_sdp_message_new_from_text(offer.value(QStringLiteral("sdp")).toObject().value(QStringLiteral("sdp")).toString().toUtf8().constData(),
                                      &sdp);
        GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
        GstPromise* promise = gst_promise_new_with_change_func(&BareReceiver::onRemoteSet, this, nullptr);
        g_signal_emit_by_name(webrtc_, "set-remote-description", description, promise);
        gst_webrtc_session_description_free(description);
    }

    // Runs on a GStreamer thread once the remote description is applied, and chains the answer
    // request.
    static void onRemoteSet(GstPromise* promise, gpointer data)
    {
        auto* self = static_cast<BareReceiver*>(data);
        gst_promise_unref(promise);
        GstPromise* answerPromise = gst_promise_new_with_change_func(&BareReceiver::onAnswerCreated, self, nullptr);
        g_signal_emit_by_name(self->webrtc_, "create-answer", nullptr, answerPromise);
    }

    // If no answer arrives, this returns without sending anything, so connectTo later fails on its
    // 10-second wait.
    static void onAnswerCreated(GstPromise* promise, gpointer data)
    {
        auto* self = static_cast<BareReceiver*>(data);
        GstWebRTCSessionDescription* answer = nullptr;
        if (const GstStructure* reply = gst_promise_get_reply(promise))
            gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
        gst_promise_unref(promise);
        if (!answer)
            return;
        gchar* text = gst_sdp_message_as_text(answer->sdp);
        QString rewritten = QString::fromUtf8(text);
        g_free(text);
        gst_webrtc_session_description_free(answer);
        // The same Opus line rewrite as SignalingTestClient is applied before setting the local
        // description. The text applied locally and the text sent are therefore identical.
        rewritten.replace(SignalingTestClient::kOpusLine, SignalingTestClient::kOpusStereoLine);
        GstSDPMessage* sdp = nullptr;
        gst_sdp_message_new_from_text(rewritten.toUtf8().constData(), &sdp);
        GstWebRTCSessionDescription* local = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        g_signal_emit_by_name(self->webrtc_, "set-local-description", local, nullptr);
        gst_webrtc_session_description_free(local);
        // The rest is queued onto context_'s thread, because the socket is used there and not from
        // GStreamer threads.
        QMetaObject::invokeMethod(&self->context_, [self, rewritten] { self->answerSet(rewritten); }, Qt::QueuedConnection);
    }

    // The offer's remote candidates are added only after both descriptions are set, and then the
    // answer is sent.
    void answerSet(const QString& sdp)
    {
        for (const QJsonValue& value : std::as_const(offerCandidates_)) {
            const QJsonObject candidate = value.toObject();
            g_signal_emit_by_name(webrtc_, "add-ice-candidate", unsigned(candidate.value(QStringLiteral("sdpMLineIndex")).toInt()),
                                  candidate.value(QStringLiteral("candidate")).toString().toUtf8().constData());
        }
        send(QJsonObject{{QStringLiteral("id"), offerId_},
                         {QStringLiteral("command"), QStringLiteral("answer")},
                         {QStringLiteral("sdp"), QJsonObject{{QStringLiteral("type"), QStringLiteral("answer")}, {QStringLiteral("sdp"), sdp}}}});
    }

    void send(const QJsonObject& message) { socket_.sendBinaryMessage(QJsonDocument(message).toJson(QJsonDocument::Compact)); }

    // Each locally gathered candidate is sent in its own message under the offer's id. It is
    // marshalled from the GStreamer thread to context_'s thread.
    static void onIceCandidate(GstElement*, unsigned mLineIndex, char* candidate, gpointer data)
    {
        auto* self = static_cast<BareReceiver*>(data);
        const QString line = QString::fromUtf8(candidate);
        QMetaObject::invokeMethod(&self->context_, [self, line, mLineIndex] {
            const QJsonObject entry{{QStringLiteral("sdpMLineIndex"), int(mLineIndex)}, {QStringLiteral("candidate"), line}};
            self->send(QJsonObject{{QStringLiteral("id"), self->offerId_},
                                   {QStringLiteral("command"), QStringLiteral("candidate")},
                                   {QStringLiteral("candidates"), QJsonArray{entry}}});
        }, Qt::QueuedConnection);
    }

    // Only src pads carry received streams. Each gets its own decodebin, synced up to the running
    // pipeline's state.
    static void onWebRtcPad(GstElement*, GstPad* pad, gpointer data)
    {
        auto* self = static_cast<BareReceiver*>(data);
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        GstElement* decodebin = gst_element_factory_make("decodebin", nullptr);
        g_signal_connect(decodebin, "pad-added", G_CALLBACK(&BareReceiver::onDecodedPad), self);
        gst_bin_add(GST_BIN(self->pipeline_), decodebin);
        gst_element_sync_state_with_parent(decodebin);
        GstPad* sinkPad = gst_element_get_static_pad(decodebin, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    }

    // Every decoded stream ends in a fakesink, but only a video stream gets the frame-counting
    // probe. Caps come from the pad's current caps, or from a caps query if none are set yet.
    static void onDecodedPad(GstElement*, GstPad* pad, gpointer data)
    {
        auto* self = static_cast<BareReceiver*>(data);
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps)
            caps = gst_pad_query_caps(pad, nullptr);
        const bool isVideo = caps && gst_caps_get_size(caps) > 0
            && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
        if (caps)
            gst_caps_unref(caps);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        // Without sync, buffers are consumed as they arrive rather than at clock time. Without
        // async, the sink does not hold up the pipeline's state change.
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(self->pipeline_), sink);
        gst_element_sync_state_with_parent(sink);
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        if (isVideo) {
            gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER,
                              [](GstPad*, GstPadProbeInfo*, gpointer clock) {
                                  static_cast<FrameClock*>(clock)->frameDecoded();
                                  return GST_PAD_PROBE_OK;
                              },
                              &self->clock_, nullptr);
        }
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
        // The flag is set only after the link, so connectTo returns with video already flowing to
        // the probe.
        if (isVideo)
            self->videoLinked_.store(true);
    }

    // context_ is declared first, so it is destroyed last, after the socket whose signals target
    // it.
    QObject context_;
    QWebSocket socket_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    int offerId_ = 0;
    QJsonArray offerCandidates_;
    std::atomic<bool> videoLinked_{false};
};

// Sorts a copy and takes index floor(n * p), clamped to n - 1. For 150 values, p 0.99 gives index
// 148 and p 0.5 gives index 75. An empty set gives 0.
double percentile(std::vector<int64_t> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return double(values[std::min(values.size() - 1, size_t(double(values.size()) * p))]);
}

void BM_DecodeToRendererLatency1080p30(benchmark::State& state, const char* codec)
{
    SenderProcess sender;
    QString error;
    const QUrl url = sender.start(QString::fromLatin1(codec), error);
    LayerReceiver receiver;
    // The wait for the warm-up frame starts right after the stream arrives, before 120 frames can
    // have been decoded.
    if (url.isEmpty() || !receiver.connectTo(url, error) || !receiver.clock().at(kWarmUpFrames, 20000)) {
        state.SkipWithError(error.isEmpty() ? "no frames arrived" : qPrintable(error));
        return;
    }
    // Recording starts only after warm-up, so the first key frame and the buffer filling stay out
    // of the latencies.
    receiver.renderer().recordLatencies(true);
    std::vector<int64_t> all;
    for (auto _ : state) {
        // One iteration: the next decoded frame; its time is its decode-to-renderer latency.
        std::vector<int64_t> latest;
        // The poll runs every 20 ms and frames arrive about every 33 ms, so one take can hold more
        // than one frame. All of them feed the percentiles, but only the last sets the iteration
        // time.
        waitFor([&] {
            latest = receiver.renderer().takeLatencies();
            return !latest.empty();
        }, 2000);
        if (latest.empty()) {
            state.SkipWithError("frames stopped");
            break;
        }
        all.insert(all.end(), latest.begin(), latest.end());
        // Microseconds are converted to the seconds that manual timing expects: 12000 µs gives
        // 0.012.
        state.SetIterationTime(double(latest.back()) / 1e6);
    }
    state.counters["p50_ms"] = percentile(all, 0.50) / 1000.0;
    state.counters["p99_ms"] = percentile(all, 0.99) / 1000.0;
    state.counters["frames"] = double(all.size());
}

struct WindowResult {
    double cpuMsPerFrame = 0;
    double framesPerSecond = 0;
};

// One receiver of a fresh sender: CPU per decoded frame over kWindowFrames frames after warm-up.
std::optional<WindowResult> measureWindow(Receiver& receiver, const char* codec, QString& error)
{
    SenderProcess sender;
    const QUrl url = sender.start(QString::fromLatin1(codec), error);
    if (url.isEmpty() || !receiver.connectTo(url, error))
        return std::nullopt;
    const auto start = receiver.clock().at(kWarmUpFrames, 20000);
    // The timeout is twice the window's nominal length plus 5 seconds: 2 * 300 * 1000 / 30 + 5000
    // = 25000 ms.
    const auto end = start ? receiver.clock().at(kWarmUpFrames + kWindowFrames, 2 * kWindowFrames * 1000 / kFramesPerSecond + 5000)
                           : std::nullopt;
    if (!end) {
        // This also covers a missing start, and reports how many frames had arrived.
        error = QStringLiteral("frames stopped after %1").arg(receiver.clock().frames());
        return std::nullopt;
    }
    WindowResult result;
    // This is the CPU delta over the window, divided into 300 frames. For example, 3e9 ns of CPU
    // gives 3000 ms / 300 = 10 ms per frame.
    result.cpuMsPerFrame = double(end->cpuNs - start->cpuNs) / 1e6 / kWindowFrames;
    // A window that took 10,000,000 µs gives 300 * 1e6 / 1e7 = 30 fps.
    result.framesPerSecond = kWindowFrames * 1e6 / double(end->timeUs - start->timeUs);
    return result;
}

// Each iteration measures both receivers, each on its own fresh sender, alternating which goes
// first; the iteration time is the layer's CPU per frame.
void BM_ReceiveCpuPerFrame1080p30(benchmark::State& state, const char* codec)
{
    double layerCpu = 0;
    double bareCpu = 0;
    double layerFps = 0;
    double bareFps = 0;
    double lowestRatio = 0;
    double highestRatio = 0;
    int round = 0;
    for (auto _ : state) {
        std::optional<WindowResult> layer;
        std::optional<WindowResult> bare;
        QString error;
        // Even rounds run the layer first and odd rounds run the bare receiver first. The loop
        // stops at the first error.
        for (int turn = 0; turn < 2 && error.isEmpty(); ++turn) {
            if ((turn + round) % 2 == 0) {
                // Each receiver lives only in its block, so it is torn down before the other one
                // starts. Its sender is already gone when measureWindow returns.
                LayerReceiver receiver;
                layer = measureWindow(receiver, codec, error);
                if (!layer)
                    error.prepend(QStringLiteral("layer: "));
            } else {
                BareReceiver receiver;
                bare = measureWindow(receiver, codec, error);
                if (!bare)
                    error.prepend(QStringLiteral("bare: "));
            }
        }
        if (!layer || !bare) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        // Above 1 means the layer spent more CPU per frame than the bare receiver.
        const double ratio = layer->cpuMsPerFrame / bare->cpuMsPerFrame;
        // The first round seeds both the minimum and the maximum.
        lowestRatio = round == 0 ? ratio : std::min(lowestRatio, ratio);
        highestRatio = round == 0 ? ratio : std::max(highestRatio, ratio);
        ++round;
        layerCpu += layer->cpuMsPerFrame;
        bareCpu += bare->cpuMsPerFrame;
        layerFps += layer->framesPerSecond;
        bareFps += bare->framesPerSecond;
        state.SetIterationTime(layer->cpuMsPerFrame / 1e3);
    }
    // These are per-round means, while layer_vs_bare is the ratio of totals, not the mean of
    // per-round ratios.
    state.counters["layer_ms_per_frame"] = layerCpu / round;
    state.counters["bare_ms_per_frame"] = bareCpu / round;
    state.counters["layer_vs_bare"] = layerCpu / bareCpu;
    // Spread of the rounds: each session's sender encodes its own stream, so single rounds vary.
    state.counters["round_min"] = lowestRatio;
    state.counters["round_max"] = highestRatio;
    state.counters["layer_fps"] = layerFps / round;
    state.counters["bare_fps"] = bareFps / round;
}

} // namespace

// With manual time, each reported iteration is one frame's decode-to-renderer latency. The run has
// a fixed 150 iterations.
BENCHMARK_CAPTURE(BM_DecodeToRendererLatency1080p30, VP8, "vp8")->UseManualTime()->Iterations(150)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeToRendererLatency1080p30, H264, "h264")->UseManualTime()->Iterations(150)->Unit(benchmark::kMillisecond);
// Each of the 6 rounds runs two sessions of at least 420 frames, about 14 seconds each at 30 fps.
BENCHMARK_CAPTURE(BM_ReceiveCpuPerFrame1080p30, VP8, "vp8")->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReceiveCpuPerFrame1080p30, H264, "h264")->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Set before anything starts, so it is in this process's environment. Sender processes started
    // by QProcess inherit it by default.
    qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1");
    // The application object must exist before any QEventLoop, QWebSocket or QProcess is used.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
