#pragma once

#include "RtcSenderOptions.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

// A local stream server behind the stream server's WebSocket signalling, for tests that run the
// same receive checks against each kind (a test parameter):
//   GStreamer:   RtcTestSender in this process (the codec of RtcSenderOptions, Opus on 110).
//   BrowserLike: tools/local-services/browser-stream-server.js on node, the browser's WebRTC
//                library offering AV1 first, then VP9 and VP8 with retransmission, Opus on 111.
// Both send a moving picture of the options' size and rate and a stereo tone of their frequency.
class TestStreamServer {
public:
    enum class Kind { GStreamer, BrowserLike };
    // "GStreamer" or "BrowserLike", for test names.
    static const char* kindName(Kind kind) { return kind == Kind::GStreamer ? "GStreamer" : "BrowserLike"; }

    // Listens on 127.0.0.1; null with *problem set when it cannot. onlyVideoCodecs (browser-like
    // server only, e.g. {"AV1"}): the offer lists just these video codecs, in this order.
    static std::unique_ptr<TestStreamServer> start(Kind kind, const RtcSenderOptions& options, QString* problem,
                                                   const QStringList& onlyVideoCodecs = {});
    virtual ~TestStreamServer() = default;

    virtual QUrl url() const = 0;
    // Answers the clients sent, oldest first.
    virtual QStringList answers() const = 0;
    // The payload type the offer gives Opus.
    virtual int opusPayloadType() const = 0;
};
