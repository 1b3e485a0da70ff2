/*
 * Decides when to check the update feed and what the viewer sees afterwards. start runs checkIfDue
 * once and then every kDuePollInterval; checkIfDue compares the last answered check, stored in
 * UserDefaults, against kCheckInterval. checkForUpdates runs a check at once. Both go through
 * runCheck into one UpdateChecker, whose finished signal lands in onFinished; across that wait,
 * manualPending_ records whether any request was the viewer's. Dialogs are shown through the
 * prompts, and checkFinished is emitted after them.
 */
#include "app/UpdaterController.h"

#include "app/UpdatePrompts.h"
#include "diagnostics/AppInfo.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/UserDefaults.h"
#include "platform/config/DeploymentSettings.h"

#include <QTimer>

UpdaterController::Options UpdaterController::configuredOptions()
{
    Options options;
    const QString feed = DeploymentSettings::current().updateFeed.trimmed();
    // A blank or whitespace-only feed leaves options.feed empty, which turns checks off.
    if (!feed.isEmpty())
        options.feed = DeploymentSettings::serviceUrl(feed);
    options.current = {appVersion(), appBuild()};
    return options;
}

bool UpdaterController::isAutomaticCheckDue(const std::optional<QDateTime>& lastCheck, const QDateTime& now)
{
    // A stored time later than now counts as due, so a clock set back cannot postpone checks.
    if (!lastCheck || !lastCheck->isValid() || *lastCheck > now)
        return true;
    // E.g. a last check 23 hours ago gives secsTo 82,800, below the 86,400 seconds of
    // kCheckInterval, so it is not due; at 24 hours it is.
    return lastCheck->secsTo(now) >= std::chrono::duration_cast<std::chrono::seconds>(kCheckInterval).count();
}

UpdaterController::UpdaterController(Options options, std::shared_ptr<UpdatePrompts> prompts, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , prompts_(std::move(prompts))
    , dueTimer_(new QTimer(this))
{
    if (!options_.now)
        options_.now = [] { return QDateTime::currentDateTimeUtc(); };
    // Without a feed no checker is made; a null checker_ is what start, checkForUpdates and
    // isEnabled test for "checks off".
    if (!options_.feed.isEmpty()) {
        checker_ = new UpdateChecker({options_.feed, options_.current, options_.requestTimeoutMs}, this);
        connect(checker_, &UpdateChecker::finished, this, &UpdaterController::onFinished);
    }
    dueTimer_->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kDuePollInterval));
    connect(dueTimer_, &QTimer::timeout, this, &UpdaterController::checkIfDue);
}

UpdaterController::~UpdaterController() = default;

void UpdaterController::start()
{
    if (!checker_) {
        logInfo(QStringLiteral("Updates: no update feed is set; automatic checks are off"));
        return;
    }
    checkIfDue();
    dueTimer_->start();
}

void UpdaterController::checkIfDue()
{
    std::optional<QDateTime> last;
    const QVariant stored = UserDefaults::value(kLastCheckKey);
    if (stored.isValid())
        last = QDateTime::fromString(stored.toString(), Qt::ISODateWithMs);
    if (isAutomaticCheckDue(last, options_.now()))
        runCheck(false);
}

void UpdaterController::checkForUpdates()
{
    if (!checker_) {
        logWarning(QStringLiteral("Updates: cannot check, no update feed is set"));
        if (prompts_)
            prompts_->showChecksOff();
        return;
    }
    runCheck(true);
}

void UpdaterController::runCheck(bool manual)
{
    // Set before the busy test, so a viewer's request made during a background check still gets
    // its dialog from that check's result.
    if (manual)
        manualPending_ = true;
    if (checker_->isChecking())
        return; // the running check answers for both
    checker_->check();
}

QString UpdaterController::currentVersionText() const
{
    const VersionCompare::Release& current = options_.current;
    if (current.shortVersion.isEmpty())
        return current.build;
    return QStringLiteral("%1 (%2)").arg(current.shortVersion, current.build);
}

void UpdaterController::onFinished(const UpdateCheckResult& result)
{
    // Read and cleared at once, so the next check counts as a background check unless the viewer
    // asks again.
    const bool manual = manualPending_;
    manualPending_ = false;
    // A feed that could not be reached is tried again at the next hourly look.
    if (result.answered)
        UserDefaults::setValue(kLastCheckKey, options_.now().toUTC().toString(Qt::ISODateWithMs));
    switch (result.outcome) {
    case UpdateCheckResult::Outcome::Error:
        logError(QStringLiteral("Updates: ") + result.error);
        if (manual && prompts_)
            prompts_->showCheckFailed();
        emit checkFinished(result, manual);
        return;
    case UpdateCheckResult::Outcome::UpToDate:
        logInfo(QStringLiteral("Updates: %1 is the newest version").arg(currentVersionText()));
        if (manual && prompts_)
            prompts_->showUpToDate(currentVersionText());
        emit checkFinished(result, manual);
        return;
    case UpdateCheckResult::Outcome::UpdateAvailable:
        logInfo(QStringLiteral("Updates: version %1 is available (this is %2)")
                    .arg(result.newest->displayVersion(), currentVersionText()));
        // An available update is shown whether or not the check was manual.
        presentUpdate(*result.newest, manual);
        return;
    }
}

void UpdaterController::presentUpdate(const AppcastItem& release, bool manual)
{
    UpdateCheckResult shown;
    shown.outcome = UpdateCheckResult::Outcome::UpdateAvailable;
    shown.newest = release;
    // If the notes are given inline, or there is no link to fetch them from, the dialog opens at
    // once.
    if (!release.description.isEmpty() || release.releaseNotesLink.isEmpty()) {
        if (prompts_)
            prompts_->showUpdateAvailable(release, currentVersionText(), release.description);
        emit checkFinished(shown, manual);
        return;
    }
    QPointer<UpdaterController> self(this);
    // The QPointer drops the answer when the controller is gone. Notes that fail to load are
    // passed on empty, so the dialog says none were published.
    checker_->fetchText(release.releaseNotesLink, [self, shown, manual](std::optional<QString> notes) {
        if (!self)
            return;
        if (!notes)
            logWarning(QStringLiteral("Updates: the release notes could not be loaded"));
        if (self->prompts_)
            self->prompts_->showUpdateAvailable(*shown.newest, self->currentVersionText(), notes.value_or(QString()));
        emit self->checkFinished(shown, manual);
    });
}
