#pragma once

#include "app/WeakDelegate.h"
#include "diagnostics/MonotonicClock.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class HttpClient;
class QTimer;
class UTCDateFetcher;

// An error of the clock: its own ("InvalidURL" 0, "NoData" 1, "DateParsingError" 3) or the
// transport's, with the text that describes it.
struct UTCDateFetcherError {
    QString domain;
    int code = 0;
    QString localizedDescription;

    static UTCDateFetcherError own(const QString& domain, int code);
};

class UTCDateFetcherDelegate {
public:
    virtual ~UTCDateFetcherDelegate() = default;
    virtual void utcDateFetcherDidUpdate(UTCDateFetcher& fetcher, const QString& date, const QString& time) = 0;
    virtual void utcDateFetcherDidFail(UTCDateFetcher& fetcher, const UTCDateFetcherError& error) = 0;
};

// A UTC clock for the watermark: asks the time service once for the current time, then counts on
// by itself and reports the date and time texts every second. It counts the time elapsed since
// the answer on a monotonic clock, so a late or missed tick never makes it drift or repeat a
// second. Main thread; owned through a shared pointer (the lookup holds it until answered).
class UTCDateFetcher : public QObject, public std::enable_shared_from_this<UTCDateFetcher> {
    Q_OBJECT
public:
    struct Options {
        // Base of the time service; none: the deployment setting.
        std::optional<QString> timeService;
        MonotonicClock clock = steadyMonotonicClock();
        HttpClient* http = nullptr; // none: HttpClient::shared()
    };

    static std::shared_ptr<UTCDateFetcher> create(UTCDateFetcherDelegate* delegate);
    static std::shared_ptr<UTCDateFetcher> create(UTCDateFetcherDelegate* delegate, Options options);
    ~UTCDateFetcher() override;

    // Starts the one lookup.
    void fetch();
    // "EEE, dd MMM yyyy HH:mm:ss zzz" in English, white space at both ends ignored.
    static std::optional<QDateTime> parseDate(const QString& text);

    void startTicking();
    // Reports the current second unless it was reported already, and waits for the next one.
    void tick();
    void reportCurrentDate();

    // The clock's current UTC instant; none until a lookup succeeded.
    std::optional<QDateTime> currentDate() const;
    bool isTicking() const { return timer != nullptr; }

private:
    UTCDateFetcher(UTCDateFetcherDelegate* delegate, Options options);

    void handleAnswer(const struct HttpResponse& response);
    void fail(const UTCDateFetcherError& error);
    void armTimer();
    std::chrono::milliseconds elapsedSinceFetch() const;

    WeakDelegate<UTCDateFetcherDelegate> delegate;
    QTimer* timer = nullptr;
    // The instant the service named and when, on the monotonic clock, it arrived.
    std::optional<QDateTime> fetchedDate;
    std::chrono::nanoseconds fetchedAt{0};
    std::optional<qint64> lastReportedSecond;

    const QString timeService_;
    QString host_;
    const MonotonicClock clock_;
    HttpClient* const http_;
};
