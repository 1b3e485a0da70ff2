#pragma once

#include "FakeStreamWindow.h"
#include "QtPrint.h"
#include "SessionBackend.h"
#include "SessionLogTail.h"
#include "WebRtcDriverProbe.h"
#include "session/SocketIOManager.h"
#include "session/WebRtcDriver.h"

#include <gtest/gtest.h>

// A driver that has its room description from a local backend and is handed over to WebRTC
// directly, without hub or media room. Delays are shortened.
class MediaDriverFixture : public ::testing::Test {
protected:
    static constexpr double kRestartDelay = 0.1;
    static constexpr double kWatchdogDelay = 0.25;

    static void SetUpTestSuite() { qputenv("TAVRIX_RTC_LOCAL_ADDRESSES", "127.0.0.1"); }

    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        SessionBackend::useServer(server);
        options.timing.webSocketRestartDelay = kRestartDelay;
        options.timing.iceCheckingWarningDelay = kWatchdogDelay;
        options.hub = &unreachableHub;
        options.track = [](const TrackEvents&) {};
    }

    void TearDown() override
    {
        // The countdown outlives the driver until the window stops it; this window never closes.
        if (driver)
            delete probe().admissionCountdown();
        if (driver && driver->running())
            driver->shutdown();
        driver.reset();
        SessionBackend::spin(20);
    }

    // Starts a driver for the room and waits for the room description.
    void startDriver(const QJsonObject& roomJson = SessionBackend::room())
    {
        server.enqueue("GET", SessionBackend::kServerNamePath, {200, R"({"serverName":"edge-4"})"});
        server.enqueue("POST", SessionBackend::kConnectPath, {200, SessionBackend::json(roomJson)});
        driver = WebRtcDriver::create(window, options);
        driver->start();
        ASSERT_TRUE(SessionBackend::waitUntil([&] { return driver->connectResponse().has_value(); }));
    }

    // Starts the driver and hands it over to WebRTC, with the stream checks answered as given.
    void startWebRtc(const QUrl& streamUrl, int notRunning = 0, const QJsonObject& roomJson = SessionBackend::room())
    {
        SessionBackend::answerStreamChecks(server, notRunning, streamUrl);
        startDriver(roomJson);
        probe().setUpWebRtc();
    }

    WebRtcDriverProbe probe() { return WebRtcDriverProbe{*driver}; }
    std::vector<LocalHttpServer::Request> streamChecks() const { return server.requestsTo(SessionBackend::kStreamUrlPath); }

    LocalHttpServer server;
    SocketIOManager unreachableHub{QUrl(QStringLiteral("http://127.0.0.1:1"))};
    FakeStreamWindow window{QStringLiteral("Ann"), QStringLiteral("abc123")};
    WebRtcDriver::Options options;
    std::shared_ptr<WebRtcDriver> driver;
};
