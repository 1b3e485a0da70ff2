#pragma once

#include "app/StreamController.h"
#include "diagnostics/UserDefaults.h"
#include "http/LocalHttpServer.h"
#include "platform/config/DeploymentSettings.h"
#include "support/EventLoopWait.h"

#include <QAbstractAnimation>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace StreamWindowBackend {

inline const QString kServerNamePath = QStringLiteral("/vte-backend/api/v1/server/name");
inline const QString kConnectPath = QStringLiteral("/api/deviceTavrix/[^/]+/details");
inline const QString kStreamUrlPath = QStringLiteral("/api/deviceTavrix/[^/]+/stream-url");

// The connect answer of a lobby room with a watermark.
inline QByteArray roomJson()
{
    return QJsonDocument(QJsonObject{
                             {QStringLiteral("websocket_url"), QStringLiteral("wss://media.example.com/ws/room-7")},
                             {QStringLiteral("room_name"), QStringLiteral("Grading Suite")},
                             {QStringLiteral("room_type"), QStringLiteral("review")},
                             {QStringLiteral("room_id"), QStringLiteral("room-7")},
                             {QStringLiteral("team_id"), QStringLiteral("team-3")},
                             {QStringLiteral("turn_url"), QStringLiteral("turn:127.0.0.1:3478")},
                             {QStringLiteral("turn_credential"), QJsonObject{{QStringLiteral("username"), QStringLiteral("turn-user")},
                                                                     {QStringLiteral("credential"), QStringLiteral("turn-secret")}}},
                             {QStringLiteral("force_tcp"), false},
                             {QStringLiteral("watermark_enabled"), true},
                             {QStringLiteral("lobby"), true},
                             {QStringLiteral("lobby_persistence"), 5},
                             {QStringLiteral("user_id"), QStringLiteral("user-9")},
                         })
        .toJson(QJsonDocument::Compact);
}

} // namespace StreamWindowBackend

// A stream window in a 16:9 host window, its services on one local HTTP server: the stream edge
// keeps the server-name lookup waiting, the time and public-IP services answer at once.
class StreamWindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        server.enqueue("GET", QStringLiteral("/time/now"), {200, "Sun, 13 Dec 2026 03:10:00 GMT", 0, "text/plain"});
        server.enqueue("GET", QStringLiteral("/"), {200, R"({"ip":"203.0.113.7"})"});
        server.enqueue("GET", QStringLiteral("/vte-backend/api/v1/server/name"), {503, "{}", 60000});
        DeploymentSettings settings;
        settings.backend = server.baseUrl();
        settings.streamEdge = server.baseUrl();
        settings.timeService = server.baseUrl();
        settings.publicIpService = server.baseUrl();
        DeploymentSettings::setCurrent(settings);
        for (const QString& key : {StreamController::kVolumeKey, StreamController::kMutedKey, StreamController::kFeatureTipShownKey})
            UserDefaults::remove(key);
    }

    void TearDown() override
    {
        window.reset();
        host.reset();
    }

    StreamController::Options fastOptions()
    {
        StreamController::Options options;
        options.overlayHideDelay = 0.1;
        options.uiFadeDelay = 0.05;
        options.featureTipDelay = 0.05;
        options.volumeLogDelay = 0.1;
        options.track = [this](const TrackEvents& event) { events.push_back(event.name()); };
        return options;
    }

    // Creates the window in a host of the given size and shows it.
    StreamController& open(QSize size = {1280, 720}, std::optional<StreamController::Options> options = {})
    {
        host = std::make_unique<QWidget>();
        host->resize(size);
        window = std::make_unique<StreamController>(QStringLiteral("Ada Viewer"), QStringLiteral("483920"), [this] { ++backs; },
                                                    options ? *options : fastOptions(), host.get());
        window->setGeometry(QRect(QPoint(0, 0), size));
        host->show();
        spinEventLoop(30);
        return *window;
    }

    void markTipShown() { UserDefaults::setValue(StreamController::kFeatureTipShownKey, true); }

    // Runs the calls the window posts to itself while it sets up, and those they post in turn,
    // without letting a timer fire.
    static void runPostedCalls()
    {
        for (int pass = 0; pass < 8; ++pass)
            QCoreApplication::sendPostedEvents();
    }

    // Brings a running fade of the overlay to its end at once.
    static void finishOverlayFade(StreamController& w)
    {
        if (QAbstractAnimation* fade = w.overlayFade())
            fade->setCurrentTime(fade->totalDuration());
    }

    LocalHttpServer server;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<StreamController> window;
    std::vector<QString> events;
    int backs = 0;
};
