/*
 * Checks that each TrackEvents factory builds an event with the expected kind, name and property
 * map, using one table of cases run through a single loop. Expected maps are built from two shared
 * bases, a filled room and an all-empty room, plus extra keys merged in by a small lambda, so
 * optional arguments appear as extra keys only when given. Property maps are compared strictly,
 * type included, and both maps are dumped on a mismatch. A set of the kinds seen checks that the
 * table's rows cover 19 distinct kinds.
 */
#include "diagnostics/TrackEvents.h"

#include <QMetaType>
#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Renders a map as key=type:value pairs so a failure message also shows type differences that a
// plain value print would hide; QVariantMap iterates in key order, so the got and expected dumps
// line up key by key.
QString describe(const QVariantMap& map)
{
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        parts << it.key() + QLatin1Char('=') + QString::fromLatin1(it.value().typeName()) + QLatin1Char(':')
                + it.value().toString();
    return parts.join(QStringLiteral(", "));
}

// Same keys, and each value equal in type and value.
bool sameProperties(const QVariantMap& actual, const QVariantMap& expected)
{
    // keys() of a QVariantMap come back sorted, so this compares the key sets whatever order the
    // entries were inserted in.
    if (actual.keys() != expected.keys())
        return false;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QVariant& value = actual.value(it.key());
        // Checking the meta type first makes an int 2 differ from a quint64 2 or a double 2.0,
        // which QVariant value comparison alone can treat as equal.
        if (value.metaType() != it.value().metaType() || value != it.value())
            return false;
    }
    return true;
}

// Forces the quint64 type so small counts such as 1000 and 0 carry the same type as the frame
// counters, rather than the int a bare literal would give under the strict type check.
QVariant u64(quint64 value)
{
    return QVariant::fromValue<quint64>(value);
}

TEST(TrackEventsTest, NamesAndPropertiesOfEveryEvent)
{
    // Every expected map carries this Device Type, so the whole table holds only where the events
    // report this platform.
    const QString mac = QStringLiteral("macOS");
    const TrackRoomFields room{QStringLiteral("Ann"), QStringLiteral("team-1"), QStringLiteral("room/2"),
                               QStringLiteral("lobby")};
    const QVariantMap base{{"Device Type", mac}, {"Display Name", "Ann"}, {"TeamID", "team-1"},
                           {"RoomID", "room/2"}, {"RoomType", "lobby"}};
    // What a default TrackRoomFields yields: all four room keys are still present, with empty
    // strings, rather than left out.
    const QVariantMap emptyBase{{"Device Type", mac}, {"Display Name", ""}, {"TeamID", ""}, {"RoomID", ""},
                                {"RoomType", ""}};
    // Takes the map by value and inserts the extras, overwriting a shared key, as lobbyDenied's
    // Display Name does over emptyBase.
    auto with = [](QVariantMap map, const QVariantMap& more) {
        map.insert(more);
        return map;
    };

    const TrackDeckLinkOutputEnabled enabled{QStringLiteral("DeckLink Mini Monitor 4K"), QStringLiteral("1080p59.94"),
                                             QStringLiteral("1920x1080"), 59.94, true, QStringLiteral("10-bit"), true,
                                             QStringLiteral("balanced"), QStringLiteral("Rec. 709"),
                                             QStringLiteral("SDR")};
    // Frames Scheduled is the largest quint64, so any narrowing or sign change on the way into the
    // property map would show.
    const TrackDeckLinkOutputDisabled disabled{QStringLiteral("DeckLink Mini Monitor 4K"), QStringLiteral("1080p25"),
                                               QStringLiteral("1920x1080"), 25.0, false, QStringLiteral("8-bit"),
                                               18446744073709551615ull, 1000, 0};

    struct Case {
        TrackEvents event;
        TrackEvents::Kind kind;
        const char* name;
        QVariantMap properties;
    };
    using K = TrackEvents::Kind;
    // Optional arguments left out or passed as std::nullopt add no key, while a device count of 0
    // is still reported, as the three streamSubscribed rows show.
    const std::vector<Case> cases = {
        {TrackEvents::playStreamButtonPress("Ann"), K::PlayStreamButtonPress, "Tavrix: Play Stream Button Pressed",
         {{"Device Type", mac}, {"Display Name", "Ann"}}},
        {TrackEvents::codeAccepted("Ann"), K::CodeAccepted, "Tavrix: Code Accepted",
         {{"Device Type", mac}, {"Display Name", "Ann"}}},
        {TrackEvents::codeRejected(""), K::CodeRejected, "Tavrix: Code Rejected",
         {{"Device Type", mac}, {"Display Name", ""}}},
        {TrackEvents::streamSubscribed({}), K::StreamSubscribed, "Tavrix: Stream Subscribed", emptyBase},
        {TrackEvents::streamSubscribed(room, true, false, 2), K::StreamSubscribed, "Tavrix: Stream Subscribed",
         with(base, {{"WatermarkEnabled", true}, {"Blackmagic Drivers Installed", false},
                     {"Blackmagic Device Count", 2}})},
        {TrackEvents::streamSubscribed(room, std::nullopt, std::nullopt, 0), K::StreamSubscribed,
         "Tavrix: Stream Subscribed", with(base, {{"Blackmagic Device Count", 0}})},
        {TrackEvents::streamUnSubscribed(room), K::StreamUnSubscribed, "Tavrix: Stream Unsubscribed", base},
        {TrackEvents::streamUnSubscribed(room, false), K::StreamUnSubscribed, "Tavrix: Stream Unsubscribed",
         with(base, {{"WatermarkEnabled", false}})},
        {TrackEvents::lobbyJoined(room), K::LobbyJoined, "Tavrix: Lobby Joined", base},
        {TrackEvents::lobbyAccepted(room), K::LobbyAccepted, "Tavrix: Lobby Accepted", base},
        {TrackEvents::lobbyDenied({.displayName = QStringLiteral("Ann")}), K::LobbyDenied, "Tavrix: Lobby Denied",
         with(emptyBase, {{"Display Name", "Ann"}})},
        {TrackEvents::lobbyFull(room), K::LobbyFull, "Tavrix: Lobby Full", base},
        {TrackEvents::roomFull(room), K::RoomFull, "Tavrix: Room Full", base},
        {TrackEvents::roomJoined(room, true), K::RoomJoined, "Tavrix: Room Joined",
         with(base, {{"WatermarkEnabled", true}})},
        {TrackEvents::roomJoined(room), K::RoomJoined, "Tavrix: Room Joined", base},
        {TrackEvents::roomExit(room), K::RoomExit, "Tavrix: Room Exited", base},
        {TrackEvents::roomExit(room, true), K::RoomExit, "Tavrix: Room Exited",
         with(base, {{"User Has Been Kicked", true}})},
        {TrackEvents::deckLinkOutputEnabled(enabled), K::DeckLinkOutputEnabled, "Tavrix: Blackmagic Output Enabled",
         {{"Device Type", mac}, {"Device Name", "DeckLink Mini Monitor 4K"}, {"Mode", "1080p59.94"},
          {"Resolution", "1920x1080"}, {"Frame Rate", 59.94}, {"Auto Detect", true}, {"Bit Depth", "10-bit"},
          {"Audio Output Enabled", true}, {"Buffer Level", "balanced"}, {"Color Primaries", "Rec. 709"},
          {"Transfer Function", "SDR"}}},
        {TrackEvents::deckLinkOutputDisabled(disabled), K::DeckLinkOutputDisabled,
         "Tavrix: Blackmagic Output Disabled",
         {{"Device Type", mac}, {"Device Name", "DeckLink Mini Monitor 4K"}, {"Mode", "1080p25"},
          {"Resolution", "1920x1080"}, {"Frame Rate", 25.0}, {"Auto Detect", false}, {"Bit Depth", "8-bit"},
          {"Frames Scheduled", u64(18446744073709551615ull)}, {"Frames Completed", u64(1000)},
          {"Frames Dropped", u64(0)}}},
        {TrackEvents::statsOverlayToggled(true), K::StatsOverlayToggled, "Tavrix: Stats Overlay Toggled",
         {{"Device Type", mac}, {"Visible", true}}},
        {TrackEvents::debugWindowToggled(false), K::DebugWindowToggled, "Tavrix: Debug Window Toggled",
         {{"Device Type", mac}, {"Visible", false}}},
        {TrackEvents::appLaunch(), K::AppLaunch, "Tavrix: App Launched", {{"Device Type", mac}}},
        {TrackEvents::blackmagicPrefsOpened(), K::BlackmagicPrefsOpened, "Tavrix: Blackmagic Prefs Opened",
         {{"Device Type", mac}}},
        {TrackEvents::logsRevealedInFinder(), K::LogsRevealedInFinder, "Tavrix: Logs Revealed in Finder",
         {{"Device Type", mac}}},
    };

    std::set<K> kinds;
    for (const Case& c : cases) {
        EXPECT_EQ(c.event.kind(), c.kind) << c.name;
        EXPECT_EQ(c.event.name(), QString::fromUtf8(c.name));
        // Strict comparison: a missing key, an extra key, or a right value of the wrong type all
        // fail here.
        EXPECT_TRUE(sameProperties(c.event.properties(), c.properties))
            << c.name << "\n  got:      " << describe(c.event.properties()).toStdString()
            << "\n  expected: " << describe(c.properties).toStdString();
        kinds.insert(c.kind);
    }
    // Counts distinct kinds rather than rows: several factories appear more than once, so the 24
    // rows must still reach 19 kinds.
    EXPECT_EQ(kinds.size(), 19u) << "every event appears in the table";
}

} // namespace
