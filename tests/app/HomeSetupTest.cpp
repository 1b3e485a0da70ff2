/*
 * Drives HomeSetup end to end against LocalHttpServer through HomeFixture. A test fills the name
 * and code, presses play, and checks the validation request, the resulting alert or stream page,
 * the session log lines and the sent events. Answers are staged with answer or enqueue before the
 * press, and playAndWait waits for the outcome. TearDown closes any alert and destroys the window.
 * Field values persist through UserDefaults, which several tests read back by opening another
 * HomeSetup.
 */
#include "HomeTestSupport.h"

#include "app/AppNotifications.h"
#include "app/WhatsNewSheet.h"
#include "diagnostics/LogSanitizer.h"
#include "diagnostics/SessionLogCapture.h"
#include "session/VisibleAlerts.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class HomeSetupTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        VisibleAlerts::closeAll();
        fixture.window.reset();
    }

    // Keeps only the paths of requests to the validation route, leaving out the event posts.
    QStringList validationRequests() const
    {
        QStringList paths;
        for (const LocalHttpServer::Request& request : fixture.server.requestsTo(HomeFixture::kValidPath))
            paths << request.path;
        return paths;
    }

    HomeFixture fixture;
};

TEST_F(HomeSetupTest, AcceptedCodePushesTheStreamPage)
{
    fixture.open();
    // The answer is staged before the press so that the request finds it.
    fixture.answer(200, R"({"status": true})");
    fixture.fill(QStringLiteral("Ann Lee"), QStringLiteral("123456"));
    // The capture starts after fill, so only lines from the press onward are checked.
    SessionLogCapture log;
    ASSERT_TRUE(fixture.playAndWait());

    ASSERT_EQ(fixture.server.requestsTo(HomeFixture::kValidPath).size(), 1u);
    const LocalHttpServer::Request request = fixture.server.requestsTo(HomeFixture::kValidPath).front();
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.path, QStringLiteral("/api/deviceTavrix/123456/valid"));
    // The expected header is Basic followed by the base64 of the API user and password joined by
    // '@'.
    EXPECT_EQ(request.headers.value("authorization"),
              "Basic " + (HomeFixture::kApiUser + QLatin1Char('@') + HomeFixture::kApiPassword).toUtf8().toBase64());

    EXPECT_TRUE(fixture.home()->showStream());
    EXPECT_FALSE(fixture.home()->isLoading());
    EXPECT_FALSE(fixture.home()->showAlert());
    RecordedStreamPage* page = fixture.streamPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_FALSE(fixture.home()->isVisible());
    EXPECT_EQ(page->displayName, QStringLiteral("Ann Lee"));
    EXPECT_EQ(page->code, QStringLiteral("123456"));

    // The lines in order; the code itself never appears in clear.
    const QStringList lines = log.lines();
    const QStringList expected = {
        QStringLiteral("[ACTION] [USER ACTION] ▶ Play Stream pressed — code: ") + obfuscateCode(QStringLiteral("123456"))
            + QStringLiteral(", name: Ann Lee"),
        QStringLiteral("[INFO] Validating tavrixCode: ") + obfuscateCode(QStringLiteral("123456")),
        QStringLiteral("[INFO] Backend response status code: 200"),
        QStringLiteral("[OK] Tavrix code accepted"),
        QStringLiteral("[ACTION] 🧭 Navigating to Stream view"),
    };
    // at moves just past each match, so the expected lines must appear in this order, though other
    // lines may sit between them. startsWith lets a line carry extra text after the expected part.
    qsizetype at = 0;
    for (const QString& line : expected) {
        const auto found = std::find_if(lines.begin() + at, lines.end(), [&](const QString& l) { return l.startsWith(line); });
        ASSERT_NE(found, lines.end()) << line.toStdString() << "\n" << lines.join('\n').toStdString();
        at = found - lines.begin() + 1;
    }
    // No line may hold the raw code anywhere, not even inside a URL.
    EXPECT_TRUE(lines.filter(QStringLiteral("123456")).isEmpty()) << lines.join('\n').toStdString();
    const QString validating = lines.filter(QStringLiteral("Validating")).join(QString());
    // The Validating lines must show the request URL with the code in its OBF: form.
    EXPECT_TRUE(validating.contains(QStringLiteral("/api/deviceTavrix/OBF:"))) << validating.toStdString();

    // Exactly these two events, in this order, with no rejection event.
    EXPECT_EQ(fixture.sentEvents(),
              QStringList({QStringLiteral("Tavrix: Play Stream Button Pressed"), QStringLiteral("Tavrix: Code Accepted")}));
}

TEST_F(HomeSetupTest, BackendUrlIsLoggedWithoutItsUserInfo)
{
    // User info put into the backend URL must not reach the log, while the host still shows after
    // " via ".
    QUrl base(fixture.server.baseUrl());
    base.setUserInfo(QStringLiteral("backenduser:backendsecret"));
    fixture.useBackend(QString::fromUtf8(base.toEncoded()));
    fixture.open();
    fixture.answer(200, R"({"status": true})");
    fixture.fill(QStringLiteral("Ann Lee"), QStringLiteral("123456"));
    SessionLogCapture log;
    ASSERT_TRUE(fixture.playAndWait());

    const QString logged = log.lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(logged.contains(QStringLiteral(" via http://127."))) << logged.toStdString();
    EXPECT_FALSE(logged.contains(QStringLiteral("backenduser")));
    EXPECT_FALSE(logged.contains(QStringLiteral("backendsecret")));
}

TEST_F(HomeSetupTest, AnswersOtherThanAcceptanceKeepTheHomeScreen)
{
    struct Case {
        const char* what;
        int status;
        QByteArray body;
        std::optional<AlertType> alert;
        const char* logLine;
        bool rejected;
    };
    // Only the first two cases count as rejections. A non-boolean or missing status and a 500
    // raise the backend error alert. A body that does not parse as JSON raises no alert at all,
    // only the parsing-error log line.
    const Case cases[] = {
        {"status false", 200, R"({"status": false})", AlertType::InvalidTavrixCode, "[WARN] WARNING: Tavrix code rejected by backend", true},
        {"not found", 404, "", AlertType::InvalidTavrixCode, "[WARN] WARNING: Tavrix code not found (404)", true},
        {"status as text", 200, R"({"status": "true"})", AlertType::BackendError, "[ERROR] ERROR: Invalid JSON format in backend response", false},
        {"array", 200, "[true]", AlertType::BackendError, "[ERROR] ERROR: Invalid JSON format in backend response", false},
        {"no status", 200, "{}", AlertType::BackendError, "[ERROR] ERROR: Invalid JSON format in backend response", false},
        {"server error", 500, R"({"status": true})", AlertType::BackendError, "[ERROR] ERROR: Backend error with status code: 500", false},
        {"not JSON", 200, "<html>", std::nullopt, "[ERROR] ERROR: JSON parsing error: ", false},
        {"empty body", 200, "", std::nullopt, "[ERROR] ERROR: JSON parsing error: ", false},
    };
    fixture.open();
    fixture.fill(QStringLiteral("Ann"), QStringLiteral("4711"));
    int rejections = 0;
    for (const Case& c : cases) {
        // Clearing first and then staging both an events answer and a validation answer gives each
        // round its own replies.
        fixture.server.clearRoutes();
        fixture.server.enqueue("POST", QStringLiteral("/events"), {200, "{}"});
        fixture.answer(c.status, c.body);
        SessionLogCapture log;
        ASSERT_TRUE(fixture.playAndWait()) << c.what;
        // One more event pass lets any alert from the answer show before the checks.
        QCoreApplication::processEvents();

        EXPECT_FALSE(fixture.home()->showStream()) << c.what;
        EXPECT_EQ(fixture.streamPage(), nullptr) << c.what;
        EXPECT_TRUE(fixture.home()->playButton()->isEnabled()) << c.what;
        EXPECT_FALSE(log.lines().filter(QString::fromUtf8(c.logLine)).isEmpty())
            << c.what << "\n" << log.lines().join('\n').toStdString();
        EXPECT_EQ(fixture.home()->showAlert(), c.alert.has_value()) << c.what;
        if (c.alert) {
            EXPECT_EQ(fixture.home()->alertType(), *c.alert) << c.what;
            const std::vector<QMessageBox*> boxes = VisibleAlerts::all();
            ASSERT_EQ(boxes.size(), 1u) << c.what;
            const AlertContent content = alertContent(*c.alert);
            EXPECT_EQ(boxes.front()->text(), content.title) << c.what;
            EXPECT_EQ(boxes.front()->buttons().front()->text(),
                      QString::fromUtf8(*c.alert == AlertType::InvalidTavrixCode ? "On it!" : "OK"))
                << c.what;
            VisibleAlerts::press(boxes.front());
            QCoreApplication::processEvents();
            // Pressing the alert's only button must also reset showAlert.
            EXPECT_FALSE(fixture.home()->showAlert()) << "the button clears the alert: " << c.what;
        } else {
            EXPECT_TRUE(VisibleAlerts::all().empty()) << c.what;
        }
        // The count of cases marked rejected is compared after the loop with the sent Code
        // Rejected events.
        rejections += c.rejected ? 1 : 0;
    }
    EXPECT_EQ(fixture.sentEvents().count(QStringLiteral("Tavrix: Code Rejected")), rejections);
    EXPECT_EQ(fixture.sentEvents().count(QStringLiteral("Tavrix: Code Accepted")), 0);
}

TEST_F(HomeSetupTest, UnreachableBackendRaisesTheBackendErrorAlert)
{
    // Listening and then closing yields a local port nothing listens on, so connecting to it is
    // refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = closed.serverPort();
    closed.close();

    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"connection refused", [&] { fixture.useBackend(QStringLiteral("http://127.0.0.1:%1").arg(deadPort)); }},
        {"no backend configured", [&] { fixture.useBackend(QString()); }},
        {"time-out", [&] {
             fixture.useBackend(fixture.server.baseUrl());
             fixture.answer(200, R"({"status": true})", 3000);
         }},
    };
    // The third argument, 250, acts as the request time-out here: the time-out case delays its
    // answer by 3000, far beyond it.
    fixture.open({1280, 720}, std::nullopt, 250);
    fixture.fill(QStringLiteral("Ann"), QStringLiteral("4711"));
    for (const Case& c : cases) {
        c.arrange();
        SessionLogCapture log;
        ASSERT_TRUE(fixture.playAndWait()) << c.what;
        EXPECT_EQ(fixture.home()->alertType(), AlertType::BackendError) << c.what;
        EXPECT_FALSE(log.lines().filter(QStringLiteral("[ERROR] ERROR: Network error: ")).isEmpty()) << c.what;
        // Only the case without a backend is expected to log " via nil".
        EXPECT_EQ(log.lines().filter(QStringLiteral(" via nil")).size(),
                  QString::fromLatin1(c.what) == QStringLiteral("no backend configured") ? 1 : 0)
            << c.what;
        const std::vector<QMessageBox*> boxes = VisibleAlerts::all();
        ASSERT_EQ(boxes.size(), 1u) << c.what;
        // All three failures give the same backend error box, titled Oops! with the support
        // address in its text.
        EXPECT_EQ(boxes.front()->text(), QStringLiteral("Oops!"));
        EXPECT_TRUE(boxes.front()->informativeText().contains(HomeFixture::kSupportEmail)) << c.what;
        EXPECT_FALSE(fixture.home()->showStream());
        VisibleAlerts::closeAll();
    }
}

TEST_F(HomeSetupTest, EmptyFieldsRaiseTheMissingValueAlertWithoutARequest)
{
    struct Case {
        const char* name;
        const char* code;
    };
    // Every empty combination: both fields, only the code, and only the name.
    const Case cases[] = {{"", ""}, {"Ann", ""}, {"", "4711"}};
    fixture.open();
    fixture.answer(200, R"({"status": true})");
    // A successful answer is staged, so a request sent by mistake would succeed; the checks after
    // the loop show none went out.
    for (const Case& c : cases) {
        fixture.fill(QString::fromUtf8(c.name), QString::fromUtf8(c.code));
        fixture.home()->playButton()->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(fixture.home()->alertType(), AlertType::MissingValue);
        ASSERT_EQ(VisibleAlerts::all().size(), 1u);
        EXPECT_EQ(VisibleAlerts::all().front()->text(), QStringLiteral("Hold Up!"));
        EXPECT_FALSE(fixture.home()->isLoading());
        // Stored all the same.
        HomeSetup reopened;
        EXPECT_EQ(reopened.displayName(), QString::fromUtf8(c.name));
        EXPECT_EQ(reopened.tavrixCode(), QString::fromUtf8(c.code));
        VisibleAlerts::closeAll();
    }
    // Gives a late request time to reach the server before the requests are counted.
    spinEventLoop(50);
    EXPECT_TRUE(validationRequests().isEmpty());
    EXPECT_TRUE(fixture.sentEvents().isEmpty());

    // Spaces count as a value and are sent as they are.
    fixture.fill(QStringLiteral("   "), QStringLiteral("4711"));
    ASSERT_TRUE(fixture.playAndWait());
    EXPECT_EQ(validationRequests().size(), 1);
    ASSERT_NE(fixture.streamPage(), nullptr);
    EXPECT_EQ(fixture.streamPage()->displayName, QStringLiteral("   "));
}

TEST_F(HomeSetupTest, CodeTravelsAsOneEscapedPathSegment)
{
    fixture.open();
    fixture.answer(404, "");
    // Each code holds a character that would otherwise split the path or start a query or
    // fragment. The test expects percent-encoding, e.g. '/' as %2F, '?' as %3F, space as %20, with
    // an empty query.
    const QString codes[] = {QStringLiteral("1/2?x"), QStringLiteral("../admin"), QStringLiteral("a b#c")};
    for (const QString& code : codes) {
        fixture.fill(QStringLiteral("Ann"), code);
        ASSERT_TRUE(fixture.playAndWait()) << code.toStdString();
        VisibleAlerts::closeAll();
    }
    const auto requests = fixture.server.requestsTo(HomeFixture::kValidPath);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, QStringLiteral("/api/deviceTavrix/1%2F2%3Fx/valid"));
    EXPECT_EQ(requests[0].query, QString());
    EXPECT_EQ(requests[1].path, QStringLiteral("/api/deviceTavrix/..%2Fadmin/valid"));
    EXPECT_EQ(requests[2].path, QStringLiteral("/api/deviceTavrix/a%20b%23c/valid"));
}

TEST_F(HomeSetupTest, OnlyOneValidationAtATime)
{
    fixture.open();
    // The 300 delay keeps the first request pending while the other three triggers are tried.
    fixture.answer(404, "", 300);
    fixture.fill(QStringLiteral("Ann"), QStringLiteral("4711"));
    fixture.home()->playButton()->click();
    EXPECT_TRUE(fixture.home()->isLoading());
    EXPECT_FALSE(fixture.home()->playButton()->isEnabled());
    EXPECT_TRUE(fixture.home()->playButton()->isLoading());

    // Neither the button, Return in a field nor a direct call sends a second request.
    fixture.home()->playButton()->click();
    QTest::keyClick(fixture.home()->tavrixCodeField()->lineEdit(), Qt::Key_Return);
    fixture.home()->playStreamPressed();
    // Waits until the delayed 404 ends the loading, then lets any stray second request arrive
    // before counting.
    ASSERT_TRUE(waitFor([&] { return !fixture.home()->isLoading(); }));
    spinEventLoop(50);
    EXPECT_EQ(validationRequests().size(), 1);
    EXPECT_TRUE(fixture.home()->playButton()->isEnabled());
}

TEST_F(HomeSetupTest, ReturnInAFieldDoesNotPressPlay)
{
    fixture.open();
    fixture.answer(200, R"({"status": true})");
    fixture.fill(QStringLiteral("Ann"), QStringLiteral("4711"));
    // Return in the name field and Enter on the keypad in the code field must both leave the form
    // idle.
    QTest::keyClick(fixture.home()->displayNameField()->lineEdit(), Qt::Key_Return);
    QTest::keyClick(fixture.home()->tavrixCodeField()->lineEdit(), Qt::Key_Enter);
    spinEventLoop(50);
    EXPECT_TRUE(validationRequests().isEmpty());
    EXPECT_FALSE(fixture.home()->isLoading());
}

TEST_F(HomeSetupTest, TabGoesFromNameToCodeToPlay)
{
    fixture.open();
    // Focus only moves inside an active window, so the window is activated and the test waits for
    // focus before tabbing.
    fixture.window->activateWindow();
    QLineEdit* name = fixture.home()->displayNameField()->lineEdit();
    name->setFocus();
    ASSERT_TRUE(waitFor([&] { return name->hasFocus(); }));
    QTest::keyClick(name, Qt::Key_Tab);
    EXPECT_TRUE(fixture.home()->tavrixCodeField()->lineEdit()->hasFocus());
    QTest::keyClick(fixture.home()->tavrixCodeField()->lineEdit(), Qt::Key_Tab);
    EXPECT_TRUE(fixture.home()->playButton()->hasFocus());
}

TEST_F(HomeSetupTest, StoredValuesComeBackIncludingRejectedOnes)
{
    fixture.open();
    fixture.answer(404, "");
    fixture.fill(QStringLiteral("Ann Lee"), QStringLiteral("999"));
    ASSERT_TRUE(fixture.playAndWait());
    EXPECT_EQ(fixture.home()->alertType(), AlertType::InvalidTavrixCode);
    VisibleAlerts::closeAll();
    // As after a restart: a new screen reads the stored values.
    fixture.window.reset();
    fixture.open();
    EXPECT_EQ(fixture.home()->displayName(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(fixture.home()->tavrixCode(), QStringLiteral("999"));
    // The value is stored as JSON text, so the raw string comes back with its quotes.
    EXPECT_EQ(UserDefaults::string(QStringLiteral("tavrixCode")), QStringLiteral("\"999\"")) << "stored as JSON text";
}

TEST_F(HomeSetupTest, LeavingTheStreamPageReturnsToTheFilledForm)
{
    struct Case {
        const char* how;
        QStringList lines;
    };
    // The pop notification logs "Stream dismissed" before the return line; onBack logs only the
    // return.
    const Case cases[] = {
        {"pop notification", {QStringLiteral("[ACTION] 🧭 Stream dismissed"), QStringLiteral("[ACTION] 🧭 Returned to HomeSetup")}},
        {"onBack", {QStringLiteral("[ACTION] 🧭 Returned to HomeSetup")}},
    };
    fixture.open();
    fixture.answer(200, R"({"status": true})");
    fixture.fill(QStringLiteral("Ann"), QStringLiteral("4711"));
    for (const Case& c : cases) {
        ASSERT_TRUE(fixture.playAndWait());
        // QPointer shows, after the deferred deletions, that leaving the page also releases it.
        QPointer<RecordedStreamPage> page = fixture.streamPage();
        ASSERT_TRUE(page) << c.how;
        SessionLogCapture log;
        if (QString::fromLatin1(c.how) == QStringLiteral("onBack"))
            page->onBack();
        else
            emit AppNotifications::shared().streamControllerPop();
        EXPECT_FALSE(fixture.home()->showStream()) << c.how;
        EXPECT_EQ(fixture.navigation->topPage(), nullptr);
        EXPECT_TRUE(fixture.home()->isVisible()) << c.how;
        EXPECT_EQ(fixture.home()->displayName(), QStringLiteral("Ann"));
        EXPECT_EQ(fixture.home()->tavrixCode(), QStringLiteral("4711"));
        EXPECT_EQ(log.lines().filter(QStringLiteral("🧭")), c.lines) << c.how;
        // The page is deleted later, so posted deletions are delivered before the QPointer is
        // checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(page) << "the page is released: " << c.how;
    }
    // Coming back does not count as appearing again.
    EXPECT_TRUE(SessionLogCapture().lines().filter(QStringLiteral("HomeSetup appeared")).isEmpty());
}

TEST_F(HomeSetupTest, AnswerAfterTheScreenWentAwayChangesNothing)
{
    fixture.open();
    // The 200 delay keeps the request pending while the window is destroyed.
    fixture.answer(200, R"({"status": true})", 200);
    fixture.fill(QStringLiteral("Ann"), QStringLiteral("4711"));
    fixture.home()->playButton()->click();
    // Confirms that the request left before the window goes away.
    ASSERT_TRUE(fixture.server.waitForRequests(1));
    SessionLogCapture log;
    fixture.window.reset();
    // 400 is longer than the 200 delay, so the answer has come back by the check.
    spinEventLoop(400);
    EXPECT_TRUE(log.lines().filter(QStringLiteral("Backend response")).isEmpty());
}

TEST_F(HomeSetupTest, MissingCredentialsSendWithoutAuthorization)
{
    // An empty second argument leaves the API credentials unset.
    fixture.useBackend(fixture.server.baseUrl(), QString());
    fixture.open();
    fixture.answer(200, R"({"status": true})");
    fixture.fill(QStringLiteral("Ann"), QStringLiteral("4711"));
    SessionLogCapture log;
    ASSERT_TRUE(fixture.playAndWait());
    const auto requests = fixture.server.requestsTo(HomeFixture::kValidPath);
    ASSERT_EQ(requests.size(), 1u);
    // With no credentials the header is left out and a warning is logged, yet the code is still
    // checked and the stream opens.
    EXPECT_FALSE(requests.front().headers.contains("authorization"));
    EXPECT_FALSE(log.lines().filter(QStringLiteral("[WARN] WARNING: API Key not set!")).isEmpty());
    EXPECT_TRUE(fixture.home()->showStream());
}

TEST_F(HomeSetupTest, WhatsNewShowsOncePerVersion)
{
    struct Step {
        std::optional<QString> version;
        bool shown;
    };
    // First display, closed by "Got it"; the same version again; a version without features.
    const Step steps[] = {
        {QStringLiteral("1.8"), true},
        {QStringLiteral("1.8"), false},
        {QStringLiteral("1.9"), false},
    };
    // The steps share the stored dismissed version: after the first step it is 1.8, so every later
    // step must also end with 1.8.
    for (const Step& step : steps) {
        SessionLogCapture log;
        fixture.open({1280, 720}, step.version);
        // The sheet is only awaited when it is expected; otherwise the short spin gives it a
        // chance to appear wrongly.
        if (step.shown)
            waitFor([&] { return fixture.home()->whatsNewSheet() != nullptr; });
        spinEventLoop(20);
        EXPECT_FALSE(log.lines().filter(QStringLiteral("HomeSetup appeared")).isEmpty());
        WhatsNewSheet* sheet = fixture.home()->whatsNewSheet();
        EXPECT_EQ(sheet != nullptr && sheet->isVisible(), step.shown) << step.version.value_or("none").toStdString();
        EXPECT_EQ(fixture.home()->showWhatsNew(), step.shown);
        if (sheet) {
            sheet->gotItButton()->click();
            QCoreApplication::processEvents();
            EXPECT_FALSE(fixture.home()->showWhatsNew());
        }
        EXPECT_EQ(UserDefaults::string(WhatsNewSheet::kDismissedKey), QStringLiteral("1.8"));
        fixture.window.reset();
    }

    // A newer listed version is due again, however the sheet was closed.
    UserDefaults::setString(WhatsNewSheet::kDismissedKey, QStringLiteral("1.7"));
    fixture.open({1280, 720}, QStringLiteral("1.8"));
    waitFor([&] { return fixture.home()->whatsNewSheet() != nullptr; });
    ASSERT_NE(fixture.home()->whatsNewSheet(), nullptr);
    QTest::keyClick(fixture.home()->whatsNewSheet(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(UserDefaults::string(WhatsNewSheet::kDismissedKey), QStringLiteral("1.8"));
}

} // namespace
