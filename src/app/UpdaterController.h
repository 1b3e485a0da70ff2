#pragma once

#include "platform/updater/UpdateChecker.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class UpdatePrompts;

// Runs the update checks: one in the background at start and then at most once a day (the time of
// the last check the feed's server answered is kept in user defaults), and the viewer's
// "Check for Updates…". Every failure
// gives one log line; only a check the viewer asked for shows what came of it when nothing is new.
// Main thread.
class UpdaterController : public QObject {
    Q_OBJECT
public:
    static inline const QString kLastCheckKey = QStringLiteral("LastUpdateCheckTime");
    static constexpr std::chrono::hours kCheckInterval{24};
    static constexpr std::chrono::minutes kDuePollInterval{60};

    struct Options {
        QUrl feed; // empty: checks are off
        VersionCompare::Release current;
        std::function<QDateTime()> now;   // default: the current UTC time
        int requestTimeoutMs = UpdateChecker::kDefaultTimeoutMs;
    };

    // The feed of the deployment settings and this build's version.
    static Options configuredOptions();
    // Due when there was no check yet, a day has passed, or the stored time lies in the future.
    static bool isAutomaticCheckDue(const std::optional<QDateTime>& lastCheck, const QDateTime& now);

    UpdaterController(Options options, std::shared_ptr<UpdatePrompts> prompts, QObject* parent = nullptr);
    ~UpdaterController() override;

    // Checks now when one is due, then looks again every hour whether the day has passed.
    void start();
    // The viewer's check: always runs and always answers with a dialog.
    void checkForUpdates();

    bool isEnabled() const { return checker_ != nullptr; }
    bool isChecking() const { return checker_ && checker_->isChecking(); }

signals:
    // A check has ended and whatever it shows has been shown (for tests and the log).
    void checkFinished(const UpdateCheckResult& result, bool manual);

private:
    void checkIfDue();
    void runCheck(bool manual);
    void onFinished(const UpdateCheckResult& result);
    void presentUpdate(const AppcastItem& release, bool manual);
    QString currentVersionText() const;

    Options options_;
    std::shared_ptr<UpdatePrompts> prompts_;
    UpdateChecker* checker_ = nullptr;
    QTimer* dueTimer_;
    bool manualPending_ = false;
};
