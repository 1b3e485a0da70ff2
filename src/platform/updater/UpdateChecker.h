#pragma once

#include "platform/updater/Appcast.h"
#include "platform/updater/VersionCompare.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

struct UpdateCheckResult {
    enum class Outcome { UpToDate, UpdateAvailable, Error };

    Outcome outcome = Outcome::Error;
    std::optional<AppcastItem> newest; // the newest release of the feed (none on error)
    QString error;                     // what went wrong, for the log; empty unless Error
    bool answered = false;             // the feed's server gave an HTTP answer
};

// Reads the update feed and tells whether it lists a release newer than the running one. It only
// reads: it never downloads or runs anything. Addresses must be https; plain http is accepted only
// for a loopback host (local testing). Main thread.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 30000;
    static constexpr qint64 kMaxFeedBytes = 4 * 1024 * 1024;
    static constexpr int kMaxRedirects = 5;

    struct Options {
        QUrl feed;
        VersionCompare::Release current;
        int timeoutMs = kDefaultTimeoutMs;
    };

    static bool isAllowedUrl(const QUrl& url);

    explicit UpdateChecker(Options options, QObject* parent = nullptr);
    ~UpdateChecker() override;

    const Options& options() const { return options_; }

    // Starts one check; finished() follows. False (and no signal) when a check is already running.
    bool check();
    bool isChecking() const { return !reply_.isNull() || refusing_; }

    // Fetches a release-notes page under the same address rules; the text is nothing on any failure.
    // The completion is dropped when the checker goes away first.
    void fetchText(const QUrl& url, std::function<void(std::optional<QString>)> completion);

signals:
    void finished(const UpdateCheckResult& result);

private:
    // Sends a GET that follows only allowed redirects and stops past kMaxFeedBytes.
    QNetworkReply* get(const QUrl& url);
    void onFeedFinished(QNetworkReply* reply);
    static QString failureText(QNetworkReply* reply);

    Options options_;
    QNetworkAccessManager* manager_;
    QPointer<QNetworkReply> reply_;
    bool refusing_ = false; // a refused address is being reported
};
