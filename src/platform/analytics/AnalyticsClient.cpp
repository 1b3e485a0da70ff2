/*
 * Queues analytics events under a mutex from any thread and posts them as JSON batches from the
 * client's own thread, one request at a time. The timer or flush() calls startSending, which
 * clears the failure flag and sends a batch; each success sends the next, so the queue drains
 * until it is empty or a post fails. Events being posted wait in inFlight_: success forgets them,
 * a refusal drops them, any other failure puts them back at the queue front. A cap trims the
 * oldest waiting events, and flushAndWait gives queued events a last chance at quit.
 */
#include "platform/analytics/AnalyticsClient.h"

#include "platform/config/DeploymentSettings.h"
#include "platform/http/HttpClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Unsigned values above the qint64 maximum go out as doubles, non-finite numbers as null, dates as
// UTC ISO text with milliseconds; lists and maps recurse, and other kinds, text included, go
// through toString().
QJsonValue toJson(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue::Null;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        if (number <= static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return static_cast<qint64>(number);
        return static_cast<double>(number);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        return std::isfinite(number) ? QJsonValue(number) : QJsonValue(QJsonValue::Null);
    }
    case QMetaType::QDateTime:
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    case QMetaType::QUrl:
        return value.toUrl().toString(QUrl::FullyEncoded);
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& member : value.toList())
            array.append(toJson(member));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    default:
        return value.toString();
    }
}

// Builds {"token": ..., "events": [{"event", "properties", "time"}, ...]} as compact JSON.
QByteArray batchBody(const QString& token, const std::vector<AnalyticsClient::Event>& events)
{
    QJsonArray list;
    for (const AnalyticsClient::Event& event : events) {
        list.append(QJsonObject{
            {QStringLiteral("event"), event.name},
            {QStringLiteral("properties"), toJson(event.properties)},
            {QStringLiteral("time"), event.timeMs},
        });
    }
    const QJsonObject body{{QStringLiteral("token"), token}, {QStringLiteral("events"), list}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QString dropWarning(size_t cap)
{
    return QStringLiteral("the analytics service cannot be reached; the oldest events are dropped beyond %1 "
                          "waiting events")
        .arg(cap);
}

// A refused batch would be refused again; anything else may go through later.
bool isRefusal(int status)
{
    // Example: 404 is a refusal and the batch is dropped; 408, 429 and 500 are not, and the batch
    // is retried.
    return status >= 400 && status < 500 && status != 408 && status != 429;
}

} // namespace

AnalyticsClient& AnalyticsClient::mainInstance()
{
    // Created once, with thread-safe static initialisation; under an application it lives on the
    // application's thread and is deleted with it, otherwise it stays unowned on the creating
    // thread.
    static AnalyticsClient* client = [] {
        auto* created = new AnalyticsClient;
        if (QCoreApplication* app = QCoreApplication::instance()) {
            created->moveToThread(app->thread());
            created->setParent(app);
        }
        return created;
    }();
    return *client;
}

QUrl AnalyticsClient::configuredEndpoint()
{
    return DeploymentSettings::serviceUrl(DeploymentSettings::current().analyticsEndpoint);
}

// Lists and maps are accepted only when every member is; map keys are not checked.
bool AnalyticsClient::isAcceptedValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant& member : value.toList()) {
            if (!isAcceptedValue(member))
                return false;
        }
        return true;
    case QMetaType::QVariantMap:
        for (const QVariant& member : value.toMap()) {
            if (!isAcceptedValue(member))
                return false;
        }
        return true;
    default:
        return false;
    }
}

AnalyticsClient::AnalyticsClient(QObject* parent)
    : QObject(parent)
    , timer_(new QTimer(this))
    , http_(new HttpClient(this))
{
    // Every flush interval starts a full drain of the queue.
    connect(timer_, &QTimer::timeout, this, &AnalyticsClient::startSending);
}

AnalyticsClient::~AnalyticsClient() = default;

void AnalyticsClient::initialize(const QString& token, std::chrono::milliseconds flushInterval)
{
    Options options;
    options.token = token;
    options.endpoint = configuredEndpoint();
    options.flushInterval = flushInterval;
    initialize(options);
}

void AnalyticsClient::initialize(const Options& options)
{
    // Any one of these four failing turns analytics off.
    const bool enabled = !options.token.isEmpty() && options.endpoint.isValid() && options.maxQueuedEvents > 0
        && options.maxBatchSize > 0;
    {
        std::lock_guard lock(mutex_);
        options_ = options;
        if (!enabled) {
            // Turning off discards waiting events; turning on trims them to the new cap at once.
            queue_.clear();
        } else {
            trimLocked();
        }
        // Stored under the lock, so track's second check, also under the lock, agrees with the
        // queue just cleared.
        enabled_.store(enabled, std::memory_order_release);
    }
    // The timer and the quit hook belong to the client's thread.
    const auto startTimer = [this, enabled, interval = options.flushInterval] {
        timer_->stop();
        if (!enabled)
            return;
        // A zero or negative interval is raised to 1 ms.
        timer_->start(std::max<std::chrono::milliseconds>(interval, std::chrono::milliseconds(1)));
        // quitHooked_ keeps repeated initialize calls from connecting the quit flush more than
        // once.
        if (!quitHooked_) {
            if (QCoreApplication* app = QCoreApplication::instance()) {
                connect(app, &QCoreApplication::aboutToQuit, this, [this] { flushAndWait(kQuitFlushTimeoutMs); });
                quitHooked_ = true;
            }
        }
    };
    if (QThread::currentThread() == thread())
        startTimer();
    else
        QMetaObject::invokeMethod(this, startTimer, Qt::QueuedConnection);
}

void AnalyticsClient::setLoggingEnabled(bool enabled)
{
    loggingEnabled_.store(enabled, std::memory_order_release);
}

void AnalyticsClient::setWarningHandler(std::function<void(const QString&)> handler)
{
    std::lock_guard lock(mutex_);
    warningHandler_ = std::move(handler);
}

void AnalyticsClient::track(const QString& name, const AnalyticsProperties& properties)
{
    // A cheap check before validating properties; it is repeated under the lock in case analytics
    // was turned off meanwhile.
    if (!isEnabled())
        return;
    // One value of an unaccepted kind drops the whole event without a warning.
    for (const QVariant& value : properties) {
        if (!isAcceptedValue(value))
            return;
    }
    Event event{name, properties, QDateTime::currentMSecsSinceEpoch()};
    bool warnNow = false;
    size_t cap = 0;
    {
        std::lock_guard lock(mutex_);
        if (!isEnabled())
            return;
        queue_.push_back(std::move(event));
        // The cap counts in-flight events too. Example: cap 2000, 50 in flight and 1950 waiting;
        // one more drops the oldest waiting event.
        warnNow = trimLocked();
        cap = options_.maxQueuedEvents;
    }
    // warn() takes mutex_ itself, so it runs only after the lock is released.
    if (warnNow)
        warn(dropWarning(cap));
}

void AnalyticsClient::flush()
{
    if (QThread::currentThread() == thread())
        startSending();
    else
        QMetaObject::invokeMethod(this, &AnalyticsClient::startSending, Qt::QueuedConnection);
}

void AnalyticsClient::startSending()
{
    // A fresh attempt clears the failure that stopped the previous drain.
    lastSendFailed_ = false;
    sendNextBatch();
}

void AnalyticsClient::flushAndWait(int timeoutMs)
{
    if (!isEnabled())
        return;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Settled means no post is running and the queue is empty or the last post failed.
    const auto settled = [this] { return !sending_ && (lastSendFailed_ || !hasQueued()); };
    // A batch already on its way is waited for first; its outcome does not stop this flush.
    bool ownAttempt = !sending_;
    // Connected with the loop as context, so the handler goes when the loop does on return.
    connect(this, &AnalyticsClient::batchFinished, &loop, [&] {
        if (!ownAttempt && !sending_) {
            ownAttempt = true;
            startSending();
        }
        if (ownAttempt && settled())
            loop.quit();
    });
    if (ownAttempt) {
        startSending();
        // Returns without waiting when nothing was queued or the answer came at once.
        if (settled())
            return;
    }
    deadline.start(timeoutMs);
    // User input is held back, but network and timer events keep flowing so answers can arrive.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void AnalyticsClient::sendNextBatch()
{
    // Only one post at a time; a second call during a post does nothing.
    if (sending_ || !isEnabled())
        return;
    std::vector<Event> batch;
    QString token;
    HttpRequest request;
    {
        std::lock_guard lock(mutex_);
        const size_t count = std::min(options_.maxBatchSize, queue_.size());
        if (count == 0)
            return;
        // The batch is copied for the body while inFlight_ keeps the events until the answer
        // decides their fate.
        for (size_t i = 0; i < count; ++i) {
            inFlight_.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        batch.assign(inFlight_.begin(), inFlight_.end());
        token = options_.token;
        request.url = options_.endpoint;
        request.timeoutMs = options_.requestTimeoutMs;
    }
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = batchBody(token, batch);
    // Set before sending so that any flush or timer tick during the request returns early.
    sending_ = true;
    http_->send(request, this, [this](const HttpResponse& response) {
        onBatchAnswered(response.status, response.hasAnswer(), response.errorString);
    });
}

void AnalyticsClient::onBatchAnswered(int status, bool answered, const QString& errorText)
{
    // Cleared first, so the next batch can start and flushAndWait sees the client idle.
    sending_ = false;
    size_t count = 0;
    QString warning;
    if (answered && status >= 200 && status < 300) {
        {
            std::lock_guard lock(mutex_);
            count = inFlight_.size();
            inFlight_.clear();
            // Success rearms both warnings, so later drops or refusals are reported again.
            dropWarned_ = false;
            refuseWarned_ = false;
        }
        info(QStringLiteral("sent %1 events").arg(count));
        emit batchFinished();
        // Drain what is waiting, one batch at a time.
        sendNextBatch();
        return;
    }
    // A failure ends the drain: remaining events wait for the next timer tick or flush.
    lastSendFailed_ = true;
    if (answered && isRefusal(status)) {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            count = inFlight_.size();
            inFlight_.clear();
            // Refused events count as dropped and are warned about once until a batch succeeds.
            dropped_ += count;
            first = !refuseWarned_;
            refuseWarned_ = true;
        }
        if (first)
            warning = QStringLiteral("the service refused %1 events (HTTP %2); they are dropped").arg(count).arg(status);
    } else {
        bool dropping = false;
        size_t cap = 0;
        {
            std::lock_guard lock(mutex_);
            // Back to the front: they are the oldest and go first next time.
            while (!inFlight_.empty()) {
                // Moving from the back keeps the order: in-flight a, b, c go to the front as c,
                // then b, then a, leaving a, b, c.
                queue_.push_front(std::move(inFlight_.back()));
                inFlight_.pop_back();
            }
            // The returned events are now at the front, so they are the first trimmed if the queue
            // is over the cap.
            dropping = trimLocked();
            cap = options_.maxQueuedEvents;
        }
        // The line carries the status or the error text, never the request body.
        info(QStringLiteral("sending failed (%1); will retry")
                 .arg(answered ? QStringLiteral("HTTP %1").arg(status) : errorText));
        if (dropping)
            warning = dropWarning(cap);
    }
    if (!warning.isEmpty())
        warn(warning);
    // Emitted on every outcome so flushAndWait can decide whether to stop waiting.
    emit batchFinished();
}

bool AnalyticsClient::hasQueued() const
{
    std::lock_guard lock(mutex_);
    return !queue_.empty();
}

size_t AnalyticsClient::queuedCount() const
{
    std::lock_guard lock(mutex_);
    // Counts events being posted as well as those waiting.
    return queue_.size() + inFlight_.size();
}

uint64_t AnalyticsClient::droppedCount() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

bool AnalyticsClient::trimLocked()
{
    bool dropped = false;
    // Drops only waiting events, oldest first. Example: cap 3, one in flight and four waiting; two
    // are dropped, leaving three in all.
    while (queue_.size() + inFlight_.size() > options_.maxQueuedEvents && !queue_.empty()) {
        queue_.pop_front();
        ++dropped_;
        dropped = true;
    }
    // True only for the first drop since the last successful batch.
    if (!dropped || dropWarned_)
        return false;
    dropWarned_ = true;
    return true;
}

void AnalyticsClient::warn(const QString& message)
{
    // Copied under the lock and called outside it, so the handler may call back into the client.
    std::function<void(const QString&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = warningHandler_;
    }
    const QString line = QStringLiteral("AnalyticsClient: ") + message;
    // Without a handler, through Qt's message output, which the application cleans like its log.
    if (handler)
        handler(line);
    else
        qWarning().noquote() << line;
}

void AnalyticsClient::info(const QString& message)
{
    // Warnings bypass this switch; only informational lines are gated.
    if (loggingEnabled_.load(std::memory_order_acquire))
        qInfo().noquote() << "AnalyticsClient:" << message;
}
