/*
 * Tests UpdaterController against an appcast feed served by a local HTTP server, with
 * UpdateDialogs whose open-link callback only records URLs. Each controller gets the current
 * version 1.2.0 (120), a settable "now" and the feed address, and every checkFinished result is
 * collected with its manual flag. Manual checks through checkForUpdates() show a dialog for each
 * outcome tested. Automatic ones through start() show only a newer version, log failures and are
 * spaced at least a day apart through the last-check key in UserDefaults. Several tests save
 * screenshots of the dialogs, drawn with the dark palette, to the working directory.
 */
#include "app/UpdaterController.h"

#include "AppTestSupport.h"
#include "EventLoopWait.h"
#include "app/AboutDialog.h"
#include "app/DarkAppearance.h"
#include "app/UpdateDialogs.h"
#include "http/LocalHttpServer.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>

namespace {

// Builds a one-item RSS feed. The short version fills the title, version string and download link,
// the build goes in rel:version, and extra is inserted into the item verbatim. For example,
// feedWith("1.3.0", "130") yields a link ending in /tavrix/1.3.0, the page the first test expects
// opened.
QByteArray feedWith(const QString& shortVersion, const QString& build, const QString& extra = {})
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:rel="https://example.com/xml-namespaces/releases">
  <channel><title>Vantle Tavrix</title>
    <item>
      <title>Version %1</title>
      <pubDate>Sat, 12 Dec 2026 10:00:00 +0000</pubDate>
      <rel:version>%2</rel:version>
      <rel:shortVersionString>%1</rel:shortVersionString>
      <link>https://downloads.example.com/tavrix/%1</link>
      %3
    </item>
  </channel>
</rss>)")
        .arg(shortVersion, build, extra)
        .toUtf8();
}

// CDATA release notes that mix ordinary HTML with a script, a picture pointing at a local file and
// a link, so tests can see what the notes view keeps.
const QString kNotes = QStringLiteral(
    "<![CDATA[<h3>What’s new</h3><ul><li>Joins are faster.</li><li>10-bit output on more devices.</li></ul>"
    "<script>alert(1)</script><img src=\"file:///etc/hostname\"><p><a href=\"https://example.com\">More</a></p>]]>");

// Flushes the shared logger and returns the log file's non-empty lines, or none if the file cannot
// be opened. Tests take the size before a check and read mid(before) afterwards to count only the
// lines that check added.
QStringList sessionLog()
{
    FileLogger::shared().flushToDisk();
    QFile file(FileLogger::shared().logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Visible top-level widgets of type T; because QMessageBox is a QDialog, visibleDialogs<QDialog>()
// also finds message boxes.
template <typename T>
QList<T*> visibleDialogs()
{
    QList<T*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible())
            found << dialog;
    }
    return found;
}

// Closes every top-level dialog, then drains events so the closes are processed before the next
// count of visible dialogs.
void closeDialogs()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(widget))
            widget->close();
    }
    DebugWindowFixture::drainEvents();
}

class UpdaterControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        // The last-check time is cleared before and after each test, so no earlier check makes an
        // automatic check look not yet due.
        UserDefaults::remove(UpdaterController::kLastCheckKey);
        // The dialogs as the application shows them, for the review images.
        savedPalette = QApplication::palette();
        QApplication::setPalette(DarkAppearance::palette());
        // One UpdateDialogs instance serves every controller a test makes; its opener appends to
        // opened and launches nothing.
        dialogs = std::make_shared<UpdateDialogs>(nullptr, [this](const QUrl& url) { opened << url; });
    }
    void TearDown() override
    {
        closeDialogs();
        UserDefaults::remove(UpdaterController::kLastCheckKey);
        // Restores the palette saved in SetUp so the dark palette does not leak into other tests.
        QApplication::setPalette(savedPalette);
    }

    // An empty feedPath leaves the feed unset, which turns update checks off. now is read through
    // a lambda, so a test can move the member and later calls see the new time.
    std::unique_ptr<UpdaterController> makeController(const QString& feedPath = QStringLiteral("/appcast.xml"))
    {
        UpdaterController::Options options;
        if (!feedPath.isEmpty())
            options.feed = QUrl(server.baseUrl() + feedPath);
        options.current = {QStringLiteral("1.2.0"), QStringLiteral("120")};
        options.now = [this] { return now; };
        options.requestTimeoutMs = 5000;
        auto controller = std::make_unique<UpdaterController>(options, dialogs);
        QObject::connect(controller.get(), &UpdaterController::checkFinished,
                         [this](const UpdateCheckResult& result, bool manual) { finished.push_back({result, manual}); });
        return controller;
    }

    // Waits for a total rather than for one result, since some tests run several checks in turn.
    bool waitForChecks(size_t count) { return waitFor([&] { return finished.size() >= count; }); }

    struct Finished {
        UpdateCheckResult result;
        bool manual;
    };

    LocalHttpServer server;
    QPalette savedPalette;
    std::shared_ptr<UpdateDialogs> dialogs;
    QList<QUrl> opened;
    std::vector<Finished> finished;
    QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC);
};

TEST_F(UpdaterControllerTest, NewerVersionOffersTheDownloadPage)
{
    server.enqueue("GET", "/appcast.xml", {200, feedWith("1.3.0", "130", "<description>" + kNotes + "</description>"), 0, "text/xml"});
    auto controller = makeController();
    controller->checkForUpdates();
    ASSERT_TRUE(waitForChecks(1));
    // Build 130 is newer than the current 120, so the manual check reports an available update and
    // shows its dialog.
    EXPECT_EQ(finished[0].result.outcome, UpdateCheckResult::Outcome::UpdateAvailable);

    const auto shown = visibleDialogs<UpdateAvailableDialog>();
    ASSERT_EQ(shown.size(), 1);
    UpdateAvailableDialog* dialog = shown.front();
    // The plain text keeps the list items and drops the script's content; the picture is checked
    // against the HTML, where its source would appear.
    const QString notes = dialog->notesView()->toPlainText();
    EXPECT_TRUE(notes.contains(QStringLiteral("Joins are faster."))) << notes.toStdString();
    EXPECT_FALSE(notes.contains(QStringLiteral("alert"))) << "scripts are not shown";
    EXPECT_FALSE(dialog->notesView()->toHtml().contains(QStringLiteral("hostname"))) << "pictures are dropped";
    bool mentionsVersion = false;
    // Some label must name both the new version and the current one written as version and build.
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        mentionsVersion |= label->text().contains(QStringLiteral("1.3.0")) && label->text().contains(QStringLiteral("1.2.0 (120)"));
    EXPECT_TRUE(mentionsVersion);

    dialog->resize(560, 420);
    DebugWindowFixture::drainEvents();
    EXPECT_TRUE(dialog->grab().save(QDir::currentPath() + QStringLiteral("/update-available.png")));

    ASSERT_TRUE(dialog->downloadButton()->isEnabled());
    // Clicking download hands the item's link to the opener, and once events drain the dialog is
    // no longer visible.
    dialog->downloadButton()->click();
    EXPECT_EQ(opened, QList<QUrl>({QUrl(QStringLiteral("https://downloads.example.com/tavrix/1.3.0"))}));
    DebugWindowFixture::drainEvents();
    EXPECT_TRUE(visibleDialogs<UpdateAvailableDialog>().isEmpty());
}

TEST_F(UpdaterControllerTest, ReleaseNotesComeFromTheirLinkWhenTheFeedHasNone)
{
    server.enqueue("GET", "/appcast.xml",
                   {200, feedWith("1.3.0", "130", QStringLiteral("<rel:releaseNotesLink>%1/notes.html</rel:releaseNotesLink>").arg(server.baseUrl())), 0, "text/xml"});
    server.enqueue("GET", "/notes.html", {200, "Plain notes: fixes & more", 0, "text/plain"});
    auto controller = makeController();
    // start() runs an automatic check, reported with manual false. The feed has no description, so
    // the notes are fetched from the release-notes link and the plain-text body appears verbatim,
    // ampersand included.
    controller->start();
    ASSERT_TRUE(waitForChecks(1));
    EXPECT_FALSE(finished[0].manual);
    const auto shown = visibleDialogs<UpdateAvailableDialog>();
    ASSERT_EQ(shown.size(), 1) << "an automatic check offers a newer version too";
    EXPECT_EQ(shown.front()->notesView()->toPlainText(), QStringLiteral("Plain notes: fixes & more"));
}

TEST_F(UpdaterControllerTest, DownloadNeedsASecureLink)
{
    AppcastItem release;
    release.version = QStringLiteral("130");
    release.downloadLink = QUrl(QStringLiteral("javascript:alert(1)"));
    // The dialog is built directly from an item whose link has a javascript scheme; the button is
    // disabled and a click on it opens nothing.
    UpdateAvailableDialog dialog(release, QStringLiteral("1.2.0"), {}, [this](const QUrl& url) { opened << url; });
    EXPECT_FALSE(dialog.downloadButton()->isEnabled());
    dialog.downloadButton()->click();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdaterControllerTest, SameVersionIsUpToDate)
{
    server.enqueue("GET", "/appcast.xml", {200, feedWith("1.2.0", "120"), 0, "text/xml"});
    auto controller = makeController();
    controller->checkForUpdates();
    ASSERT_TRUE(waitForChecks(1));
    EXPECT_EQ(finished[0].result.outcome, UpdateCheckResult::Outcome::UpToDate);
    EXPECT_TRUE(visibleDialogs<UpdateAvailableDialog>().isEmpty());
    // A manual check that finds the same build shows one information box naming the current
    // version and build.
    const auto boxes = visibleDialogs<QMessageBox>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front()->icon(), QMessageBox::Information);
    EXPECT_EQ(boxes.front()->text(), QStringLiteral("You’re up to date."));
    EXPECT_TRUE(boxes.front()->informativeText().contains(QStringLiteral("1.2.0 (120)")));
    EXPECT_TRUE(boxes.front()->grab().save(QDir::currentPath() + QStringLiteral("/update-up-to-date.png")));
}

TEST_F(UpdaterControllerTest, MalformedFeedsShowTheErrorAndLogOneLine)
{
    // Not XML, an HTML page, a feed with no item, and an item whose build is not a number: each
    // must end as an error.
    const QByteArray bodies[] = {
        "this is not xml",
        "<html><body>Maintenance</body></html>",
        R"(<rss version="2.0"><channel><title>x</title></channel></rss>)",
        feedWith("1.3.0", "thirteen"),
    };
    for (const QByteArray& body : bodies) {
        server.clearRoutes();
        server.enqueue("GET", "/appcast.xml", {200, body, 0, "text/xml"});
        // finished is cleared and a new controller made each round, so waitForChecks(1) waits for
        // this body's result, and the log size taken just before isolates this round's lines.
        finished.clear();
        const qsizetype before = sessionLog().size();
        auto controller = makeController();
        controller->checkForUpdates();
        ASSERT_TRUE(waitForChecks(1)) << body.constData();
        EXPECT_EQ(finished[0].result.outcome, UpdateCheckResult::Outcome::Error) << body.constData();
        const QStringList added = sessionLog().mid(before);
        // Each failure adds exactly one log line, carrying the error prefix.
        ASSERT_EQ(added.size(), 1) << body.constData();
        EXPECT_TRUE(added[0].contains(QStringLiteral("[ERROR] ERROR: Updates: "))) << added[0].toStdString();
        const auto boxes = visibleDialogs<QMessageBox>();
        ASSERT_EQ(boxes.size(), 1) << body.constData();
        EXPECT_EQ(boxes.front()->icon(), QMessageBox::Warning);
        EXPECT_EQ(boxes.front()->windowTitle(), QStringLiteral("Update Error"));
        if (&body == &bodies[0]) {
                    EXPECT_TRUE(boxes.front()->grab().save(QDir::currentPath() + QStringLiteral("/update-error.png")));
        }
        // The box is closed before the next round, so that round again finds exactly one.
        closeDialogs();
    }
}

TEST_F(UpdaterControllerTest, AutomaticCheckFailureIsOnlyLogged)
{
    server.enqueue("GET", "/appcast.xml", {503, "busy", 0, "text/plain"});
    const qsizetype before = sessionLog().size();
    auto controller = makeController();
    // An automatic check that gets a 503 shows no dialog at all and logs one line naming the
    // status.
    controller->start();
    ASSERT_TRUE(waitForChecks(1));
    EXPECT_EQ(finished[0].result.outcome, UpdateCheckResult::Outcome::Error);
    EXPECT_TRUE(visibleDialogs<QDialog>().isEmpty());
    const QStringList added = sessionLog().mid(before);
    ASSERT_EQ(added.size(), 1);
    EXPECT_TRUE(added[0].contains(QStringLiteral("HTTP status 503")));
}

TEST_F(UpdaterControllerTest, AutomaticCheckRunsAtMostOnceADay)
{
    server.enqueue("GET", "/appcast.xml", {200, feedWith("1.2.0", "120"), 0, "text/xml"});
    {
        // Each controller lives only in its block; the last-check time persists in UserDefaults
        // between them, and the server's request count shows whether a check ran.
        auto controller = makeController();
        controller->start();
        ASSERT_TRUE(waitForChecks(1));
        EXPECT_TRUE(visibleDialogs<QDialog>().isEmpty()) << "nothing new: an automatic check shows nothing";
    }
    EXPECT_EQ(server.requests().size(), 1u);

    // 23 hours after the first check the automatic check is not due, so start() sends nothing;
    // spinning 200 ms gives any request time to arrive.
    now = now.addSecs(23 * 3600);
    {
        auto controller = makeController();
        controller->start();
        spinEventLoop(200);
    }
    EXPECT_EQ(server.requests().size(), 1u) << "checked less than a day ago";

    // One more hour makes exactly 24, the due boundary, so the third start() checks again.
    now = now.addSecs(3600);
    {
        auto controller = makeController();
        controller->start();
        ASSERT_TRUE(waitForChecks(2));
    }
    EXPECT_EQ(server.requests().size(), 2u);

    // The viewer's check runs whenever asked.
    auto controller = makeController();
    // The manual check ignores the daily spacing and reaches the server right after an automatic
    // one.
    controller->checkForUpdates();
    ASSERT_TRUE(waitForChecks(3));
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(UpdaterControllerTest, UnreachableFeedIsTriedAgainSoon)
{
    const QUrl feed(server.baseUrl() + QStringLiteral("/appcast.xml"));
    server.stop();
    UpdaterController::Options options;
    options.feed = feed;
    options.current = {QStringLiteral("1.2.0"), QStringLiteral("120")};
    options.now = [this] { return now; };
    // Built by hand against a stopped server, without the request timeout makeController sets.
    UpdaterController controller(options, dialogs);
    QObject::connect(&controller, &UpdaterController::checkFinished,
                     [this](const UpdateCheckResult& result, bool manual) { finished.push_back({result, manual}); });
    controller.start();
    ASSERT_TRUE(waitForChecks(1));
    EXPECT_EQ(finished[0].result.outcome, UpdateCheckResult::Outcome::Error);
    // A failed connection stores no last-check time, so the next automatic start checks again
    // instead of waiting a day.
    EXPECT_FALSE(UserDefaults::value(UpdaterController::kLastCheckKey).isValid()) << "no answer, so no day's pause";
}

TEST_F(UpdaterControllerTest, DueRule)
{
    // No stored time or an invalid one is due; 86399 s ago is not, exactly 86400 s is, and a
    // stored time ahead of the clock counts as due rather than holding checks back.
    const QDateTime at(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC);
    EXPECT_TRUE(UpdaterController::isAutomaticCheckDue(std::nullopt, at));
    EXPECT_TRUE(UpdaterController::isAutomaticCheckDue(QDateTime(), at));
    EXPECT_FALSE(UpdaterController::isAutomaticCheckDue(at.addSecs(-86399), at));
    EXPECT_TRUE(UpdaterController::isAutomaticCheckDue(at.addSecs(-86400), at));
    EXPECT_TRUE(UpdaterController::isAutomaticCheckDue(at.addSecs(3600), at)) << "a stored time ahead of the clock";
}

TEST_F(UpdaterControllerTest, WithoutAFeedChecksAreOff)
{
    auto controller = makeController(QString());
    // With no feed the controller is disabled: start() does nothing, and the manual check at once
    // shows a box saying checks are off, with no request sent.
    EXPECT_FALSE(controller->isEnabled());
    controller->start();
    controller->checkForUpdates();
    const auto boxes = visibleDialogs<QMessageBox>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front()->text(), QStringLiteral("Update checks are off."));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdaterControllerTest, PlainHttpFeedIsRefused)
{
    UpdaterController::Options options;
    // A plain http feed is refused before any request, with one log line that mentions only https.
    options.feed = QUrl(QStringLiteral("http://updates.example.com/appcast.xml"));
    options.current = {QStringLiteral("1.2.0"), QStringLiteral("120")};
    UpdaterController controller(options, dialogs);
    QObject::connect(&controller, &UpdaterController::checkFinished,
                     [this](const UpdateCheckResult& result, bool manual) { finished.push_back({result, manual}); });
    const qsizetype before = sessionLog().size();
    controller.checkForUpdates();
    ASSERT_TRUE(waitForChecks(1));
    EXPECT_EQ(finished[0].result.outcome, UpdateCheckResult::Outcome::Error);
    const QStringList added = sessionLog().mid(before);
    ASSERT_EQ(added.size(), 1);
    EXPECT_TRUE(added[0].contains(QStringLiteral("only https"))) << added[0].toStdString();
}

TEST(AboutDialogTest, ShowsNameVersionAndBuild)
{
    // The window title and the label named "version" are checked, the latter as "Version 1.0.0
    // (42)", before a screenshot is saved with the dark palette.
    AboutDialog dialog(QStringLiteral("1.0.0"), QStringLiteral("42"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About Vantle Tavrix"));
    const QLabel* version = dialog.findChild<QLabel*>(QStringLiteral("version"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("Version 1.0.0 (42)"));
    dialog.setPalette(DarkAppearance::palette());
    dialog.show();
    DebugWindowFixture::drainEvents();
    EXPECT_TRUE(dialog.grab().save(QDir::currentPath() + QStringLiteral("/about.png")));
}

} // namespace
