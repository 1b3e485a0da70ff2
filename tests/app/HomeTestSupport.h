/*
 * Test support for the home screen. HomeFixture starts one local HTTP server that answers both the
 * backend and the analytics endpoint, points the deployment settings and the shared analytics
 * client at it, and clears the stored name, code and dismissed-version defaults. open() builds a
 * window holding a HomeNavigation whose stream factory makes RecordedStreamPage labels, so a test
 * can read what the stream page was created with. A test fills the fields, queues validation
 * replies with answer() before playAndWait(), and reads the analytics that went out through
 * sentEvents().
 */
#pragma once

#include "app/HomeNavigation.h"
#include "diagnostics/UserDefaults.h"
#include "http/LocalHttpServer.h"
#include "platform/analytics/AnalyticsClient.h"
#include "platform/config/DeploymentSettings.h"
#include "support/EventLoopWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

// The stream page as the home screen sees it: what it was made with and its way back.
class RecordedStreamPage : public QLabel {
public:
    // Keeps the factory's arguments in public fields so a test can compare the name and code, or
    // call onBack to act as the page's way back.
    RecordedStreamPage(QString name, QString joinCode, std::function<void()> back)
        : QLabel(QStringLiteral("stream"))
        , displayName(std::move(name))
        , code(std::move(joinCode))
        , onBack(std::move(back))
    {
    }

    QString displayName;
    QString code;
    std::function<void()> onBack;
};

// The backend and the analytics service on one local server, the settings pointing at them, and
// a window with the page stack.
class HomeFixture {
public:
    // useBackend copies these into the settings; a test can pass another password to useBackend to
    // make the backend's credentials differ.
    static inline const QString kApiUser = QStringLiteral("Brindlemoorhavens");
    static inline const QString kApiPassword = QStringLiteral("Pw7Zb8Sc8Vr8Lg2Se3As1Yz3");
    // answer() queues every reply under this path, which carries `.+` in place of one path
    // segment.
    static inline const QString kValidPath = QStringLiteral("/api/deviceTavrix/.+/valid");
    static inline const QString kSupportEmail = QStringLiteral("help@tavrix.test");

    HomeFixture()
    {
        // The server starts before its base URL is read; the 200 reply for POST /events gives
        // analytics flushes an answer.
        server.start();
        server.enqueue("POST", QStringLiteral("/events"), {200, "{}"});
        useBackend(server.baseUrl());
        AnalyticsClient::Options analytics;
        analytics.token = QStringLiteral("00112233445566778899aabbccddeeff");
        analytics.endpoint = QUrl(server.baseUrl() + QStringLiteral("/events"));
        // The analytics client is a process-wide instance; pointing it at the local server lets
        // sentEvents() read its requests back from the server.
        AnalyticsClient::mainInstance().initialize(analytics);
        AnalyticsClient::mainInstance().setLoggingEnabled(false);
        // Removes the three stored keys so values left by an earlier test don't carry into this
        // one.
        for (const char* key : {"displayName", "tavrixCode", "whatsNewDismissedForVersion"})
            UserDefaults::remove(QString::fromLatin1(key));
    }

    // Re-initializes the shared client with default options, so it no longer points at this
    // fixture's server, which is destroyed right after this body.
    ~HomeFixture() { AnalyticsClient::mainInstance().initialize(AnalyticsClient::Options{}); }

    // Replaces the current settings as a whole; a test can call it again with another base URL or
    // password.
    void useBackend(const QString& base, const QString& password = kApiPassword)
    {
        DeploymentSettings settings;
        settings.backend = base;
        settings.apiUser = kApiUser;
        settings.apiPassword = password;
        settings.supportEmail = kSupportEmail;
        DeploymentSettings::setCurrent(settings);
    }

    // A window of the given size showing the page stack.
    HomeNavigation* open(QSize size = {1280, 720}, std::optional<QString> version = std::nullopt,
                         int timeoutMs = HomeSetup::kValidationTimeoutMs)
    {
        // Each call makes a fresh window; reassigning the unique_ptr destroys the previous window
        // and, with it, the navigation it parents.
        window = std::make_unique<QWidget>();
        window->resize(size);
        HomeSetup::Options options;
        options.bundleVersion = std::move(version);
        options.validationTimeoutMs = timeoutMs;
        // Returning RecordedStreamPage lets streamPage() cast the top page back and read its
        // arguments.
        options.streamFactory = [](const QString& name, const QString& code, std::function<void()> onBack) {
            return new RecordedStreamPage(name, code, std::move(onBack));
        };
        navigation = new HomeNavigation(options, window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigation);
        window->show();
        // Waits for visibility, then processes pending events so the first layout has run before
        // the test reads anything.
        waitFor([this] { return window->isVisible(); });
        QCoreApplication::processEvents();
        return navigation;
    }

    HomeSetup* home() const { return navigation->home(); }
    // dynamic_cast gives nullptr while the top page is not a stream page, e.g. while the home
    // screen is still on top.
    RecordedStreamPage* streamPage() const { return dynamic_cast<RecordedStreamPage*>(navigation->topPage()); }

    void fill(const QString& name, const QString& code)
    {
        home()->displayNameField()->setText(name);
        home()->tavrixCodeField()->setText(code);
    }

    // Queues one reply for a validation GET; a non-zero delayMs keeps the request pending, which
    // can outlast the validation timeout.
    void answer(int status, const QByteArray& body, int delayMs = 0)
    {
        server.enqueue("GET", kValidPath, {status, body, delayMs});
    }

    // Presses Play and waits until the answer has been handled.
    bool playAndWait()
    {
        home()->playButton()->click();
        return waitFor([this] { return !home()->isLoading(); });
    }

    // The analytics events sent so far, by name.
    QStringList sentEvents()
    {
        // Flushes pending analytics first, with a 5000 ms limit, then decodes each posted body's
        // events array and collects each event's name in request order; a body that isn't JSON
        // gives no names.
        AnalyticsClient::mainInstance().flushAndWait(5000);
        QStringList names;
        for (const LocalHttpServer::Request& request : server.requestsTo(QStringLiteral("/events"))) {
            const QJsonArray events =
                QJsonDocument::fromJson(request.body).object().value(QStringLiteral("events")).toArray();
            for (const QJsonValue& event : events)
                names << event.toObject().value(QStringLiteral("event")).toString();
        }
        return names;
    }

    LocalHttpServer server;
    std::unique_ptr<QWidget> window;
    HomeNavigation* navigation = nullptr;
};
