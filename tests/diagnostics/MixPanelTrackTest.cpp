/*
 * Checks that tracked events, including one sent from a worker thread, reach the analytics
 * endpoint through the shared main AnalyticsClient as one batched POST. A LocalHttpServer serves
 * as the endpoint and the client is pointed at it. Three events are tracked and flushed, then the
 * single recorded request body is parsed and compared.
 */
#include "diagnostics/MixPanelTrack.h"

#include "http/LocalHttpServer.h"
#include "platform/analytics/AnalyticsClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(MixPanelTrackTest, EventsReachTheAnalyticsServiceThroughTheMainClient)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.start());
    // Only one reply is queued, and exactly one request is expected.
    server.enqueue("POST", "/events", {200, "{}"});
    AnalyticsClient& client = AnalyticsClient::mainInstance();
    AnalyticsClient::Options options;
    options.token = QStringLiteral("00112233445566778899aabbccddeeff");
    options.endpoint = QUrl(server.baseUrl() + QStringLiteral("/events"));
    client.initialize(options);
    client.setLoggingEnabled(false);

    const TrackRoomFields room{QStringLiteral("Ann"), QStringLiteral("t1"), QStringLiteral("r1"), QStringLiteral("lobby")};
    std::thread worker([&] { MixPanelTrack::track(TrackEvents::roomExit(room, true)); });
    worker.join();
    // TrackingService::None keeps this event out of the batch, so the body holds two events, not
    // three.
    MixPanelTrack::track(TrackEvents::appLaunch(), TrackingService::None);
    // Only framesScheduled is set, so Frames Dropped is expected to go out as its default 0.
    MixPanelTrack::track(TrackEvents::deckLinkOutputDisabled({.framesScheduled = 7}));
    client.flushAndWait(5000);

    ASSERT_EQ(server.requests().size(), 1u);
    const QJsonArray events =
        QJsonDocument::fromJson(server.requests().front().body).object().value(QStringLiteral("events")).toArray();
    ASSERT_EQ(events.size(), 2);
    const QJsonObject exit = events[0].toObject();
    EXPECT_EQ(exit.value(QStringLiteral("event")).toString(), QStringLiteral("Tavrix: Room Exited"));
    EXPECT_EQ(exit.value(QStringLiteral("properties")).toObject(),
              QJsonObject({{"Device Type", "macOS"}, {"Display Name", "Ann"}, {"TeamID", "t1"}, {"RoomID", "r1"},
                           {"RoomType", "lobby"}, {"User Has Been Kicked", true}}));
    const QJsonObject disabled = events[1].toObject().value(QStringLiteral("properties")).toObject();
    EXPECT_EQ(disabled.value(QStringLiteral("Frames Scheduled")), QJsonValue(7));
    EXPECT_EQ(disabled.value(QStringLiteral("Frames Dropped")), QJsonValue(0));

    // Puts the shared client back on default options so it no longer points at this test's server.
    client.initialize(AnalyticsClient::Options{});
}

} // namespace
