/*
 * Keeps a UTC clock that needs only one network lookup. fetch builds the service URL and sends one
 * HTTP request; the callback holds a shared pointer to the fetcher, so it lives until the answer
 * comes. handleAnswer decodes the body as UTF-8, parses it with ICU as an HTTP-style date, and
 * records that instant together with the monotonic time it arrived; any failure goes to the
 * delegate's fail callback instead. From then on currentDate adds the monotonic time elapsed to
 * the fetched instant. A single-shot precise timer, re-armed after each tick, reports each new
 * second to the delegate at most once.
 */
#include "app/UTCDateFetcher.h"

#include "diagnostics/FileLogger.h"
#include "diagnostics/UtcDate.h"
#include "platform/config/DeploymentSettings.h"
#include "platform/http/HttpClient.h"

#include <QStringDecoder>
#include <QTimeZone>
#include <QTimer>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

// Past the second's boundary by this much, so that the tick lands in the new second.
constexpr std::chrono::milliseconds kTickMargin{2};

} // namespace

UTCDateFetcherError UTCDateFetcherError::own(const QString& domain, int code)
{
    return {domain, code,
            QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(domain).arg(code)};
}

std::shared_ptr<UTCDateFetcher> UTCDateFetcher::create(UTCDateFetcherDelegate* delegate)
{
    return create(delegate, Options());
}

// Construction goes only through here, so the object is always owned by a shared_ptr, which
// shared_from_this in fetch requires.
std::shared_ptr<UTCDateFetcher> UTCDateFetcher::create(UTCDateFetcherDelegate* delegate, Options options)
{
    return std::shared_ptr<UTCDateFetcher>(new UTCDateFetcher(delegate, std::move(options)));
}

// An unset timeService falls back to the deployment setting and a null http to the shared client;
// the clock is taken as given.
UTCDateFetcher::UTCDateFetcher(UTCDateFetcherDelegate* delegate, Options options)
    : delegate(delegate)
    , timeService_(options.timeService ? *options.timeService : DeploymentSettings::current().timeService)
    , clock_(std::move(options.clock))
    , http_(options.http ? options.http : &HttpClient::shared())
{
}

UTCDateFetcher::~UTCDateFetcher()
{
    // Stops the pending single-shot so no timeout reaches a fetcher being destroyed; the timer is
    // a child of this QObject.
    if (timer)
        timer->stop();
}

void UTCDateFetcher::fetch()
{
    const QUrl url = DeploymentSettings::serviceUrl(timeService_, QStringLiteral("/time/now"));
    // A URL without a host is refused before any request is made and is reported as InvalidURL.
    if (!url.isValid() || url.host().isEmpty()) {
        fail(UTCDateFetcherError::own(QStringLiteral("InvalidURL"), 0));
        return;
    }
    // Kept for the log lines written when the answer arrives.
    host_ = url.host();
    logInfo(QStringLiteral("UTCDateFetcher: Fetching UTC from ") + host_);

    HttpRequest request;
    request.url = url;
    // The callback holds this shared pointer, which keeps the fetcher alive until handleAnswer
    // runs even if every other owner has let go.
    std::shared_ptr<UTCDateFetcher> self = shared_from_this();
    http_->send(request, [self](const HttpResponse& response) { self->handleAnswer(response); });
}

void UTCDateFetcher::handleAnswer(const HttpResponse& response)
{
    if (!response.hasAnswer()) {
        logError(QStringLiteral("UTCDateFetcher: Failed to fetch UTC: ") + response.errorString);
        fail({QStringLiteral("Network"), static_cast<int>(response.error), response.errorString});
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString body = decoder.decode(response.body);
    // Invalid UTF-8 in the body counts as no data.
    if (decoder.hasError()) {
        logError(QStringLiteral("UTCDateFetcher: No data received from ") + host_);
        fail(UTCDateFetcherError::own(QStringLiteral("NoData"), 1));
        return;
    }
    const std::optional<QDateTime> date = parseDate(body);
    if (!date) {
        logError(QStringLiteral("UTCDateFetcher: Failed to parse date: ") + body);
        fail(UTCDateFetcherError::own(QStringLiteral("DateParsingError"), 3));
        return;
    }
    logInfo(QStringLiteral("UTCDateFetcher: Got UTC date: ") + body.trimmed());
    fetchedDate = *date;
    fetchedAt = clock_();
    // Cleared so the first report after a new answer always reaches the delegate, even when it
    // falls in the second reported last.
    lastReportedSecond.reset();
    startTicking();
}

void UTCDateFetcher::fail(const UTCDateFetcherError& error)
{
    if (UTCDateFetcherDelegate* d = delegate.get())
        d->utcDateFetcherDidFail(*this, error);
}

std::optional<QDateTime> UTCDateFetcher::parseDate(const QString& text)
{
    const QString trimmed = text.trimmed();
    UErrorCode status = U_ZERO_ERROR;
    // The fixed POSIX locale lets English day and month names parse whatever the system locale is;
    // the pattern ends with the time zone abbreviation.
    icu::SimpleDateFormat format(icu::UnicodeString(u"EEE, dd MMM yyyy HH:mm:ss zzz"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::unique_ptr<icu::TimeZone> gmt(icu::TimeZone::createTimeZone(icu::UnicodeString(u"GMT")));
    format.setTimeZone(*gmt);
    // With leniency off, out-of-range fields such as a month day of 32 fail instead of rolling
    // over into the next month.
    format.setLenient(false);
    const icu::UnicodeString input(reinterpret_cast<const char16_t*>(trimmed.utf16()), static_cast<int32_t>(trimmed.size()));
    icu::ParsePosition position(0);
    const UDate millis = format.parse(input, position);
    // Rejects both a parse error and text left after the date, so only the whole trimmed string is
    // accepted.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millis), QTimeZone::utc());
}

std::chrono::milliseconds UTCDateFetcher::elapsedSinceFetch() const
{
    const std::chrono::nanoseconds elapsed = clock_() - fetchedAt;
    // Clamped at zero, so a clock reading earlier than fetchedAt never moves the date backwards.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(elapsed, std::chrono::nanoseconds(0)));
}

std::optional<QDateTime> UTCDateFetcher::currentDate() const
{
    if (!fetchedDate)
        return std::nullopt;
    return fetchedDate->addMSecs(elapsedSinceFetch().count());
}

void UTCDateFetcher::startTicking()
{
    // A second answer replaces the running timer, so only one timer ever drives the ticks.
    if (timer) {
        timer->stop();
        delete timer;
        timer = nullptr;
    }
    // Reports at once, so the delegate gets the time without waiting up to a second.
    reportCurrentDate();
    timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &UTCDateFetcher::tick);
    armTimer();
}

void UTCDateFetcher::armTimer()
{
    if (!timer)
        return;
    // The next whole second after the answer arrived.
    const qint64 intoSecond = elapsedSinceFetch().count() % 1000;
    // E.g. 1,250 ms elapsed: intoSecond is 250, so the timer waits 750 + 2 = 752 ms and fires at
    // 2,002 ms, just inside the next second.
    timer->start(std::chrono::milliseconds(1000 - intoSecond) + kTickMargin);
}

void UTCDateFetcher::tick()
{
    if (!fetchedDate)
        return;
    reportCurrentDate();
    armTimer();
}

void UTCDateFetcher::reportCurrentDate()
{
    const std::optional<QDateTime> now = currentDate();
    if (!now)
        return;
    const qint64 second = now->toSecsSinceEpoch();
    // A repeat within the same second, such as a tick right after startTicking reported, is
    // dropped here.
    if (lastReportedSecond && *lastReportedSecond == second)
        return;
    lastReportedSecond = second;
    const QString date = utcString(*now, QStringLiteral("yyyy-MM-dd"));
    const QString time = utcString(*now, QStringLiteral("HH:mm:ss"));
    if (UTCDateFetcherDelegate* d = delegate.get())
        d->utcDateFetcherDidUpdate(*this, date, time);
}
