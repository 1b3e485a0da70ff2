#pragma once

#include "diagnostics/Trackable.h"

#include <QVariantMap>

#include <memory>
#include <optional>

// Which service an event goes to; only MixPanel sends anything.
enum class TrackingService { MixPanel, None };

// The one sender of analytics events: hands each event to the application's analytics client.
class MixPanelTrack : public Trackable {
public:
    // Any thread; returns at once. The client sends the event later, on its own schedule.
    static void track(const TrackEvents& event, TrackingService service = TrackingService::MixPanel);
    static std::unique_ptr<Trackable> trackable(TrackingService service);
    // The properties as the client takes them; nothing when a value is of a kind it does not accept.
    static std::optional<QVariantMap> clientProperties(const QVariantMap& properties);

    void trackEvent(const TrackEvents& event) override;
};
