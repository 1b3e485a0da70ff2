/*
 * Builds one of two stream servers behind the same interface. GStreamerServer wraps an
 * RtcTestSender in this process on its default address and a system-chosen port; BrowserLikeServer
 * runs a node script through NodeService, turning the options into command-line flags and reading
 * answers back from the script's reports. start() picks by kind and returns null with *problem set
 * when listening or launching fails.
 */
#include "TestStreamServer.h"

#include "RtcTestSender.h"

#include "nodeservice/NodeService.h"

#include <QJsonObject>

namespace {

class GStreamerServer final : public TestStreamServer {
public:
    explicit GStreamerServer(const RtcSenderOptions& options)
        : sender_(options)
    {
    }
    bool listen(QString* problem)
    {
        if (sender_.listen())
            return true;
        *problem = sender_.errorString();
        return false;
    }
    QUrl url() const override { return sender_.url(); }
    QStringList answers() const override { return sender_.answers(); }
    int opusPayloadType() const override { return 110; }

private:
    RtcTestSender sender_;
};

class BrowserLikeServer final : public TestStreamServer {
public:
    bool start(const RtcSenderOptions& options, const QStringList& onlyVideoCodecs, QString* problem)
    {
        // Port 0 lets the script choose; service_.start returns the port in use, or 0 on failure.
        QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--width"), QString::number(options.width),
                              QStringLiteral("--height"), QString::number(options.height), QStringLiteral("--fps"),
                              QString::number(options.framesPerSecond), QStringLiteral("--tone"),
                              QString::number(options.audioFrequencyHz)};
        if (!onlyVideoCodecs.isEmpty())
            arguments << QStringLiteral("--video-codecs") << onlyVideoCodecs.join(QLatin1Char(',')) << QStringLiteral("--only-listed-codecs");
        port_ = service_.start(QStringLiteral("browser-stream-server.js"), arguments,
                               {QStringLiteral("@roamhq/wrtc"), QStringLiteral("ws")}, 15000);
        if (port_ == 0)
            *problem = service_.problem();
        return port_ != 0;
    }
    QUrl url() const override { return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port_)); }
    QStringList answers() const override
    {
        QStringList sdps;
        // Answers come from the script's "answer" reports in the order recorded; a report without
        // an sdp field adds an empty string.
        for (const QJsonObject& report : service_.reportsOfType(QStringLiteral("answer")))
            sdps.append(report.value(QStringLiteral("sdp")).toString());
        return sdps;
    }
    int opusPayloadType() const override { return 111; }

private:
    NodeService service_;
    quint16 port_ = 0;
};

} // namespace

std::unique_ptr<TestStreamServer> TestStreamServer::start(Kind kind, const RtcSenderOptions& options, QString* problem,
                                                         const QStringList& onlyVideoCodecs)
{
    // Any kind other than GStreamer starts the browser-like server; onlyVideoCodecs is ignored for
    // GStreamer.
    if (kind == Kind::GStreamer) {
        auto server = std::make_unique<GStreamerServer>(options);
        if (!server->listen(problem))
            return nullptr;
        return server;
    }
    auto server = std::make_unique<BrowserLikeServer>();
    if (!server->start(options, onlyVideoCodecs, problem))
        return nullptr;
    return server;
}
