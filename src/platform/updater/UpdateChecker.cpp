/*
 * Fetches the update feed, or a release-notes page, and reports the outcome. check and fetchText
 * both go through get, which puts the timeout, redirect, cache and size rules on one request. When
 * the request finishes, failureText turns the abort markers and HTTP or network errors into one
 * reason. onFeedFinished then hands a good body to Appcast::parse and compares the newest release
 * with the running one. While a feed request or a refusal is pending, reply_ or refusing_ keeps a
 * second check from starting.
 */
#include "platform/updater/UpdateChecker.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Marks set on a reply just before it is aborted, so that failureText can tell a size or redirect
// abort from other cancellations.
const char* const kTooLargeProperty = "tavrixTooLarge";
const char* const kRefusedRedirectProperty = "tavrixRefusedRedirect";

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool UpdateChecker::isAllowedUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

UpdateChecker::UpdateChecker(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , manager_(new QNetworkAccessManager(this))
{
    // The manager deletes each reply after its finished signal, which also clears the reply_ guard
    // pointer.
    manager_->setAutoDeleteReplies(true);
}

UpdateChecker::~UpdateChecker()
{
    if (reply_)
        reply_->abort();
}

QNetworkReply* UpdateChecker::get(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(options_.timeoutMs);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // Under this policy each redirect waits for redirectAllowed, which the lambda below emits only
    // for allowed targets.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Accept", "application/rss+xml, application/xml, text/xml, text/html, text/plain");
    QNetworkReply* reply = manager_->get(request);
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (isAllowedUrl(target)) {
            emit reply->redirectAllowed();
        } else {
            reply->setProperty(kRefusedRedirectProperty, target.toString(QUrl::RemoveUserInfo));
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // Checked as the body arrives: once more than 4194304 bytes have been received, the
        // transfer is cut off rather than read to the end.
        if (received > kMaxFeedBytes) {
            reply->setProperty(kTooLargeProperty, true);
            reply->abort();
        }
    });
    return reply;
}

QString UpdateChecker::failureText(QNetworkReply* reply)
{
    // The size and redirect marks come first because both aborts also leave a cancel error that
    // would otherwise read as a timeout.
    if (reply->property(kTooLargeProperty).toBool())
        return QStringLiteral("the answer is larger than %1 bytes").arg(kMaxFeedBytes);
    const QString refused = reply->property(kRefusedRedirectProperty).toString();
    if (!refused.isEmpty())
        return QStringLiteral("redirect to %1 refused (https only)").arg(refused);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Any final status other than 200, 204 and 304 included, counts as a failure.
    if (status.isValid() && status.toInt() != 200)
        return QStringLiteral("HTTP status %1").arg(status.toInt());
    if (reply->error() == QNetworkReply::NoError)
        return {};
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        return QStringLiteral("no answer in time");
    return reply->errorString();
}

bool UpdateChecker::check()
{
    if (isChecking())
        return false;
    const QUrl feed = options_.feed;
    if (!isAllowedUrl(feed)) {
        UpdateCheckResult result;
        result.error = feed.isValid() && !feed.host().isEmpty()
            ? QStringLiteral("the feed address %1 is refused: only https is allowed").arg(feed.toString(QUrl::RemoveUserInfo))
            : QStringLiteral("the feed address is not valid");
        // Reported from the event loop, like every other outcome.
        refusing_ = true;
        // Queued, so finished never arrives before check() returns; refusing_ keeps isChecking
        // true until then.
        QMetaObject::invokeMethod(this, [this, result] {
            refusing_ = false;
            emit finished(result);
        }, Qt::QueuedConnection);
        return true;
    }
    QNetworkReply* reply = get(feed);
    reply_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFeedFinished(reply); });
    return true;
}

void UpdateChecker::onFeedFinished(QNetworkReply* reply)
{
    // Cleared before finished is emitted, so a handler may start the next check at once.
    reply_ = nullptr;
    UpdateCheckResult result;
    // Set even on failure: it tells a server that answered with an error from one that was never
    // reached.
    result.answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    const QString failure = failureText(reply);
    if (!failure.isEmpty()) {
        result.error = QStringLiteral("the feed could not be read: ") + failure;
        emit finished(result);
        return;
    }
    const Appcast::Result parsed = Appcast::parse(reply->readAll());
    if (parsed.error != Appcast::Error::None) {
        result.error = Appcast::describe(parsed.error) + QStringLiteral(" (") + parsed.detail + QLatin1Char(')');
        emit finished(result);
        return;
    }
    // parse reports NoItems for an empty list, so newest is set here and may be dereferenced.
    result.newest = parsed.feed.newest();
    const bool newer = VersionCompare::compareReleases({result.newest->shortVersion, result.newest->version},
                                                       options_.current)
        > 0;
    result.outcome = newer ? UpdateCheckResult::Outcome::UpdateAvailable : UpdateCheckResult::Outcome::UpToDate;
    emit finished(result);
}

void UpdateChecker::fetchText(const QUrl& url, std::function<void(std::optional<QString>)> completion)
{
    if (!isAllowedUrl(url)) {
        QMetaObject::invokeMethod(this, [completion = std::move(completion)] { completion(std::nullopt); },
                                  Qt::QueuedConnection);
        return;
    }
    QNetworkReply* reply = get(url);
    // failureText is static, so the lambda needs only the reply and the completion; the body is
    // decoded as UTF-8.
    connect(reply, &QNetworkReply::finished, this, [reply, completion = std::move(completion)] {
        if (!failureText(reply).isEmpty()) {
            completion(std::nullopt);
            return;
        }
        completion(QString::fromUtf8(reply->readAll()));
    });
}
