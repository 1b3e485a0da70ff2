#include "platform/analytics/AnalyticsClient.h"

#include "platform/config/DeploymentSettings.h"
#include "platform/http/HttpClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>

AnalyticsClient& AnalyticsClient::mainInstance()
{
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
    , http_(nullptr)
{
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
    std::lock_guard lock(mutex_);
    options_ = options;
    enabled_ = !options.token.isEmpty() && options.endpoint.isValid();
}

void AnalyticsClient::setLoggingEnabled(bool enabled)
{
    loggingEnabled_ = enabled;
}

void AnalyticsClient::setWarningHandler(std::function<void(const QString&)> handler)
{
    std::lock_guard lock(mutex_);
    warningHandler_ = std::move(handler);
}

void AnalyticsClient::track(const QString& name, const AnalyticsProperties& properties)
{
    if (!isEnabled())
        return;
    std::lock_guard lock(mutex_);
    queue_.push_back(Event{name, properties, QDateTime::currentMSecsSinceEpoch()});
    trimLocked();
}

void AnalyticsClient::flush() {}

void AnalyticsClient::flushAndWait(int) {}

size_t AnalyticsClient::queuedCount() const
{
    std::lock_guard lock(mutex_);
    return queue_.size() + inFlight_.size();
}

uint64_t AnalyticsClient::droppedCount() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

bool AnalyticsClient::trimLocked()
{
    while (queue_.size() + inFlight_.size() > options_.maxQueuedEvents && !queue_.empty()) {
        queue_.pop_front();
        ++dropped_;
    }
    return false;
}
