#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class HttpClient;
class QTimer;

// Property values the client sends: text, Boolean, signed or unsigned integer, double, float, date,
// URL, null, and lists and maps of these.
using AnalyticsProperties = QVariantMap;

// Usage analytics: events are queued in memory (bounded, oldest dropped first) and posted in JSON
// batches to the analytics endpoint on every flush interval and at quit. Without a token nothing is
// queued or sent. The token is never logged. Lives on the main thread; track() works from any thread.
class AnalyticsClient : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultFlushInterval{60000};
    static constexpr size_t kDefaultMaxQueuedEvents = 2000;
    static constexpr size_t kDefaultMaxBatchSize = 50;
    static constexpr int kDefaultRequestTimeoutMs = 15000;
    static constexpr int kQuitFlushTimeoutMs = 2000;

    struct Options {
        QString token; // empty: analytics off
        QUrl endpoint; // invalid: analytics off
        std::chrono::milliseconds flushInterval = kDefaultFlushInterval;
        size_t maxQueuedEvents = kDefaultMaxQueuedEvents;
        size_t maxBatchSize = kDefaultMaxBatchSize;
        int requestTimeoutMs = kDefaultRequestTimeoutMs;
    };

    struct Event {
        QString name;
        AnalyticsProperties properties;
        qint64 timeMs = 0; // when it was tracked, ms since 1970 UTC
    };

    // The application's instance; created on first use on the main thread's side.
    static AnalyticsClient& mainInstance();
    // The endpoint of the deployment settings in force.
    static QUrl configuredEndpoint();
    static bool isAcceptedValue(const QVariant& value);

    explicit AnalyticsClient(QObject* parent = nullptr);
    ~AnalyticsClient() override;

    // Starts sending with the token to the configured endpoint. Call once, at start-up.
    void initialize(const QString& token, std::chrono::milliseconds flushInterval);
    void initialize(const Options& options);
    // The client's own informational lines (batches sent); warnings are always reported.
    void setLoggingEnabled(bool enabled);
    // Where warnings go (the console by default); called on the thread that raises them.
    void setWarningHandler(std::function<void(const QString&)> handler);

    // Queues one event; returns at once. Events with values of other kinds are dropped.
    void track(const QString& name, const AnalyticsProperties& properties);
    // Posts what is queued now (from any thread; the post starts on the main thread).
    void flush();
    // Main thread: posts what is queued and waits at most timeoutMs for the answers.
    void flushAndWait(int timeoutMs);

    bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
    // Events queued or being sent.
    size_t queuedCount() const;
    uint64_t droppedCount() const;

signals:
    // One batch post has ended (sent, refused or failed).
    void batchFinished();

private:
    void startSending();
    void sendNextBatch();
    void onBatchAnswered(int status, bool answered, const QString& errorText);
    bool hasQueued() const;
    void warn(const QString& message);
    void info(const QString& message);
    // Drops the oldest waiting events beyond the cap; mutex_ held. True when the warning is due.
    bool trimLocked();

    std::atomic<bool> enabled_{false};
    std::atomic<bool> loggingEnabled_{true};

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    Options options_;
    std::deque<Event> queue_;
    std::deque<Event> inFlight_;
    uint64_t dropped_ = 0;
    bool dropWarned_ = false;   // until the next batch goes through
    bool refuseWarned_ = false; // likewise
    std::function<void(const QString&)> warningHandler_;

    // Main thread only.
    QTimer* timer_;
    HttpClient* http_;
    bool sending_ = false;
    bool lastSendFailed_ = false; // stops draining until the next flush
    bool quitHooked_ = false;
};
