/*
 * Builds analytics events as values. Each static factory pairs a Kind with the payload alternative
 * that carries its data. name() maps the kind to its fixed event name, and properties() turns the
 * payload into a key-to-value map. Every map carries the device-type entry. Room payloads also add
 * four identifier texts, sent as empty text when absent, and optional flags that are left out when
 * unset. Events share no state, so the factories can be called in any order.
 */
#include "diagnostics/TrackEvents.h"

namespace {

// The key and value of the first entry in every property map.
const QString kDeviceType = QStringLiteral("Device Type");
const QString kDeviceTypeValue = QStringLiteral("macOS");

} // namespace

// The payload is moved into the variant, so each event owns its own copy of the factory's
// arguments.
TrackEvents::TrackEvents(Kind kind, Payload payload)
    : kind_(kind)
    , payload_(std::move(payload))
{
}

// The three display-name events differ only in kind; their map holds the device type and the
// display name.
TrackEvents TrackEvents::playStreamButtonPress(const QString& displayName)
{
    return {Kind::PlayStreamButtonPress, DisplayNamePayload{displayName}};
}

TrackEvents TrackEvents::codeAccepted(const QString& displayName)
{
    return {Kind::CodeAccepted, DisplayNamePayload{displayName}};
}

TrackEvents TrackEvents::codeRejected(const QString& displayName)
{
    return {Kind::CodeRejected, DisplayNamePayload{displayName}};
}

TrackEvents TrackEvents::streamSubscribed(const TrackRoomFields& room, std::optional<bool> isWatermarkEnabled,
                                          std::optional<bool> blackmagicDriversInstalled,
                                          std::optional<int> blackmagicDeviceCount)
{
    // Only this factory fills the driver and device-count fields, and it never sets the kicked
    // flag.
    return {Kind::StreamSubscribed,
            RoomPayload{room, isWatermarkEnabled, std::nullopt, blackmagicDriversInstalled, blackmagicDeviceCount}};
}

TrackEvents TrackEvents::streamUnSubscribed(const TrackRoomFields& room, std::optional<bool> isWatermarkEnabled)
{
    // Empty braces leave each optional unset, so properties() omits those keys.
    return {Kind::StreamUnSubscribed, RoomPayload{room, isWatermarkEnabled, {}, {}, {}}};
}

TrackEvents TrackEvents::lobbyJoined(const TrackRoomFields& room)
{
    return {Kind::LobbyJoined, RoomPayload{room, {}, {}, {}, {}}};
}

TrackEvents TrackEvents::lobbyAccepted(const TrackRoomFields& room)
{
    return {Kind::LobbyAccepted, RoomPayload{room, {}, {}, {}, {}}};
}

TrackEvents TrackEvents::lobbyDenied(const TrackRoomFields& room)
{
    return {Kind::LobbyDenied, RoomPayload{room, {}, {}, {}, {}}};
}

TrackEvents TrackEvents::lobbyFull(const TrackRoomFields& room)
{
    return {Kind::LobbyFull, RoomPayload{room, {}, {}, {}, {}}};
}

TrackEvents TrackEvents::roomFull(const TrackRoomFields& room)
{
    return {Kind::RoomFull, RoomPayload{room, {}, {}, {}, {}}};
}

TrackEvents TrackEvents::roomJoined(const TrackRoomFields& room, std::optional<bool> isWatermarkEnabled)
{
    return {Kind::RoomJoined, RoomPayload{room, isWatermarkEnabled, {}, {}, {}}};
}

TrackEvents TrackEvents::roomExit(const TrackRoomFields& room, std::optional<bool> isUserHasBeenKicked)
{
    // Only room exit carries the kicked flag; a false value is still sent because only an unset
    // one is skipped.
    return {Kind::RoomExit, RoomPayload{room, {}, isUserHasBeenKicked, {}, {}}};
}

TrackEvents TrackEvents::deckLinkOutputEnabled(const TrackDeckLinkOutputEnabled& output)
{
    // The output struct itself is the variant alternative, so every one of its fields becomes a
    // property.
    return {Kind::DeckLinkOutputEnabled, output};
}

TrackEvents TrackEvents::deckLinkOutputDisabled(const TrackDeckLinkOutputDisabled& output)
{
    return {Kind::DeckLinkOutputDisabled, output};
}

// The two toggle events share one payload and differ only in kind and name.
TrackEvents TrackEvents::statsOverlayToggled(bool visible)
{
    return {Kind::StatsOverlayToggled, VisiblePayload{visible}};
}

TrackEvents TrackEvents::debugWindowToggled(bool visible)
{
    return {Kind::DebugWindowToggled, VisiblePayload{visible}};
}

TrackEvents TrackEvents::appLaunch()
{
    // A monostate payload yields a map holding only the device-type entry.
    return {Kind::AppLaunch, std::monostate{}};
}

TrackEvents TrackEvents::blackmagicPrefsOpened()
{
    return {Kind::BlackmagicPrefsOpened, std::monostate{}};
}

TrackEvents TrackEvents::logsRevealedInFinder()
{
    return {Kind::LogsRevealedInFinder, std::monostate{}};
}

QString TrackEvents::name() const
{
    // Each enumerator has a case here. A new Kind without a case, or a value cast from an integer
    // outside the enum, falls through to the empty name below.
    switch (kind_) {
    case Kind::PlayStreamButtonPress: return QStringLiteral("Tavrix: Play Stream Button Pressed");
    case Kind::CodeAccepted: return QStringLiteral("Tavrix: Code Accepted");
    case Kind::CodeRejected: return QStringLiteral("Tavrix: Code Rejected");
    case Kind::StreamSubscribed: return QStringLiteral("Tavrix: Stream Subscribed");
    case Kind::StreamUnSubscribed: return QStringLiteral("Tavrix: Stream Unsubscribed");
    case Kind::LobbyJoined: return QStringLiteral("Tavrix: Lobby Joined");
    case Kind::LobbyAccepted: return QStringLiteral("Tavrix: Lobby Accepted");
    case Kind::LobbyDenied: return QStringLiteral("Tavrix: Lobby Denied");
    case Kind::LobbyFull: return QStringLiteral("Tavrix: Lobby Full");
    case Kind::RoomFull: return QStringLiteral("Tavrix: Room Full");
    case Kind::RoomJoined: return QStringLiteral("Tavrix: Room Joined");
    case Kind::RoomExit: return QStringLiteral("Tavrix: Room Exited");
    case Kind::DeckLinkOutputEnabled: return QStringLiteral("Tavrix: Blackmagic Output Enabled");
    case Kind::DeckLinkOutputDisabled: return QStringLiteral("Tavrix: Blackmagic Output Disabled");
    case Kind::StatsOverlayToggled: return QStringLiteral("Tavrix: Stats Overlay Toggled");
    case Kind::DebugWindowToggled: return QStringLiteral("Tavrix: Debug Window Toggled");
    case Kind::AppLaunch: return QStringLiteral("Tavrix: App Launched");
    case Kind::BlackmagicPrefsOpened: return QStringLiteral("Tavrix: Blackmagic Prefs Opened");
    case Kind::LogsRevealedInFinder: return QStringLiteral("Tavrix: Logs Revealed in Finder");
    }
    return {};
}

// Shared by every room payload: the device type, the four identifier texts and the two optional
// flags.
QVariantMap TrackEvents::baseProperties(const RoomPayload& payload) const
{
    const TrackRoomFields& room = payload.room;
    // value_or turns absent texts into empty strings, so these five keys are present in every room
    // event.
    QVariantMap properties{
        {kDeviceType, kDeviceTypeValue},
        {QStringLiteral("Display Name"), room.displayName.value_or(QString())},
        {QStringLiteral("TeamID"), room.teamID.value_or(QString())},
        {QStringLiteral("RoomID"), room.roomID.value_or(QString())},
        {QStringLiteral("RoomType"), room.roomType.value_or(QString())},
    };
    // A flag is added only when set, so an unset flag and false are told apart in the map.
    if (payload.isWatermarkEnabled)
        properties.insert(QStringLiteral("WatermarkEnabled"), *payload.isWatermarkEnabled);
    if (payload.isUserHasBeenKicked)
        properties.insert(QStringLiteral("User Has Been Kicked"), *payload.isUserHasBeenKicked);
    return properties;
}

QVariantMap TrackEvents::properties() const
{
    // The device-type entry is written first, so kinds whose payload adds nothing still send it.
    QVariantMap properties{{kDeviceType, kDeviceTypeValue}};
    if (const auto* named = std::get_if<DisplayNamePayload>(&payload_)) {
        properties.insert(QStringLiteral("Display Name"), named->displayName);
    } else if (const auto* room = std::get_if<RoomPayload>(&payload_)) {
        // This replaces the map outright; baseProperties already includes the device-type entry.
        properties = baseProperties(*room);
        if (room->blackmagicDriversInstalled)
            properties.insert(QStringLiteral("Blackmagic Drivers Installed"), *room->blackmagicDriversInstalled);
        if (room->blackmagicDeviceCount)
            properties.insert(QStringLiteral("Blackmagic Device Count"), *room->blackmagicDeviceCount);
    } else if (const auto* enabled = std::get_if<TrackDeckLinkOutputEnabled>(&payload_)) {
        properties.insert(QStringLiteral("Device Name"), enabled->deviceName);
        properties.insert(QStringLiteral("Mode"), enabled->mode);
        properties.insert(QStringLiteral("Resolution"), enabled->resolution);
        properties.insert(QStringLiteral("Frame Rate"), enabled->frameRate);
        properties.insert(QStringLiteral("Auto Detect"), enabled->autoDetect);
        properties.insert(QStringLiteral("Bit Depth"), enabled->bitDepth);
        properties.insert(QStringLiteral("Audio Output Enabled"), enabled->audioOutputEnabled);
        properties.insert(QStringLiteral("Buffer Level"), enabled->bufferLevel);
        properties.insert(QStringLiteral("Color Primaries"), enabled->colorPrimaries);
        properties.insert(QStringLiteral("Transfer Function"), enabled->transferFunction);
    } else if (const auto* disabled = std::get_if<TrackDeckLinkOutputDisabled>(&payload_)) {
        properties.insert(QStringLiteral("Device Name"), disabled->deviceName);
        properties.insert(QStringLiteral("Mode"), disabled->mode);
        properties.insert(QStringLiteral("Resolution"), disabled->resolution);
        properties.insert(QStringLiteral("Frame Rate"), disabled->frameRate);
        properties.insert(QStringLiteral("Auto Detect"), disabled->autoDetect);
        properties.insert(QStringLiteral("Bit Depth"), disabled->bitDepth);
        // Wrapped as quint64 variants so the counters keep their full unsigned 64-bit range.
        properties.insert(QStringLiteral("Frames Scheduled"), QVariant::fromValue<quint64>(disabled->framesScheduled));
        properties.insert(QStringLiteral("Frames Completed"), QVariant::fromValue<quint64>(disabled->framesCompleted));
        properties.insert(QStringLiteral("Frames Dropped"), QVariant::fromValue<quint64>(disabled->framesDropped));
    } else if (const auto* toggled = std::get_if<VisiblePayload>(&payload_)) {
        // The toggle's new visibility is sent as a Boolean; monostate matches no branch and keeps
        // the single entry.
        properties.insert(QStringLiteral("Visible"), toggled->visible);
    }
    return properties;
}
