#pragma once

#include "StreamWindowBackend.h"

#include "app/StreamController.h"
#include "diagnostics/UserDefaults.h"
#include "support/EventLoopWait.h"

#include <QAbstractAnimation>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

// A stream window in a 16:9 host window, its services on one local HTTP server: the stream edge
// keeps the server-name lookup waiting, the time and public-IP services answer at once.
class StreamWindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        StreamWindowBackend::serveAWaitingWindow(server, 60000);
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
