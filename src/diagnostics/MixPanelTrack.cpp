/*
 * Sends tracking events to the analytics client when the chosen service is MixPanel; with None,
 * track does nothing. An event is sent only if the client accepts every one of its property
 * values; otherwise the whole event is dropped.
 */
#include "diagnostics/MixPanelTrack.h"

#include "diagnostics/FileLogger.h"
#include "platform/analytics/AnalyticsClient.h"

#include <mutex>

namespace {

AnalyticsClient& client()
{
    AnalyticsClient& main = AnalyticsClient::mainInstance();
    // The client's warnings (events dropped while the service is unreachable) go to the session log.
    static std::once_flag routed;
    // call_once installs the warning handler a single time, even if the first calls race.
    std::call_once(routed, [&main] {
        main.setWarningHandler([](const QString& message) { logWarning(message); });
    });
    return main;
}

} // namespace

void MixPanelTrack::track(const TrackEvents& event, TrackingService service)
{
    if (std::unique_ptr<Trackable> implementation = trackable(service))
        implementation->trackEvent(event);
}

std::unique_ptr<Trackable> MixPanelTrack::trackable(TrackingService service)
{
    switch (service) {
    case TrackingService::MixPanel: return std::make_unique<MixPanelTrack>();
    case TrackingService::None: return nullptr;
    }
    return nullptr;
}

std::optional<QVariantMap> MixPanelTrack::clientProperties(const QVariantMap& properties)
{
    // One unaccepted value drops the event; an empty map passes.
    for (const QVariant& value : properties) {
        if (!AnalyticsClient::isAcceptedValue(value))
            return std::nullopt;
    }
    return properties;
}

void MixPanelTrack::trackEvent(const TrackEvents& event)
{
    const std::optional<QVariantMap> properties = clientProperties(event.properties());
    if (!properties)
        return;
    client().track(event.name(), *properties);
}
