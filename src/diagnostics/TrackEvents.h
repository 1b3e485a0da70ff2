/*
 * Declares the analytics event value and the plain structs its factories take. One holds room
 * identifiers with optional texts; two hold the settings and counters of an output device when its
 * output is switched on and when it is switched off. The constructor is private, so events are
 * made only through the static factories. Each event holds a Kind and one payload alternative, and
 * properties() renders that payload as a map.
 */
#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <variant>

// What the room events know about the room; each absent text is sent as empty text.
struct TrackRoomFields {
    // Each field is unset by default; properties() sends an unset one as an empty string.
    std::optional<QString> displayName = std::nullopt;
    std::optional<QString> teamID = std::nullopt;
    std::optional<QString> roomID = std::nullopt;
    std::optional<QString> roomType = std::nullopt;
};

// Fields sent when output starts. Every field is sent as it stands, empty strings included.
struct TrackDeckLinkOutputEnabled {
    QString deviceName = QString();
    QString mode = QString();
    QString resolution = QString();
    double frameRate = 0;
    bool autoDetect = false;
    QString bitDepth = QString();
    bool audioOutputEnabled = false;
    QString bufferLevel = QString();
    QString colorPrimaries = QString();
    QString transferFunction = QString();
};

// Fields sent when output stops. The frame counters are unsigned 64-bit and are sent as quint64
// values.
struct TrackDeckLinkOutputDisabled {
    QString deviceName = QString();
    QString mode = QString();
    QString resolution = QString();
    double frameRate = 0;
    bool autoDetect = false;
    QString bitDepth = QString();
    uint64_t framesScheduled = 0;
    uint64_t framesCompleted = 0;
    uint64_t framesDropped = 0;
};

// The application's analytics events, each with its name and its property map.
class TrackEvents {
public:
    // A kind added here also needs a factory and a case in name(); without the case its name is
    // empty.
    enum class Kind {
        PlayStreamButtonPress,
        CodeAccepted,
        CodeRejected,
        StreamSubscribed,
        StreamUnSubscribed,
        LobbyJoined,
        LobbyAccepted,
        LobbyDenied,
        LobbyFull,
        RoomFull,
        RoomJoined,
        RoomExit,
        DeckLinkOutputEnabled,
        DeckLinkOutputDisabled,
        StatsOverlayToggled,
        DebugWindowToggled,
        AppLaunch,
        BlackmagicPrefsOpened,
        LogsRevealedInFinder,
    };

    static TrackEvents playStreamButtonPress(const QString& displayName);
    static TrackEvents codeAccepted(const QString& displayName);
    static TrackEvents codeRejected(const QString& displayName);
    // The optional parameters default to unset, and unset values are left out of the property map.
    static TrackEvents streamSubscribed(const TrackRoomFields& room, std::optional<bool> isWatermarkEnabled = {},
                                        std::optional<bool> blackmagicDriversInstalled = {},
                                        std::optional<int> blackmagicDeviceCount = {});
    static TrackEvents streamUnSubscribed(const TrackRoomFields& room, std::optional<bool> isWatermarkEnabled = {});
    static TrackEvents lobbyJoined(const TrackRoomFields& room);
    static TrackEvents lobbyAccepted(const TrackRoomFields& room);
    static TrackEvents lobbyDenied(const TrackRoomFields& room);
    static TrackEvents lobbyFull(const TrackRoomFields& room);
    static TrackEvents roomFull(const TrackRoomFields& room);
    static TrackEvents roomJoined(const TrackRoomFields& room, std::optional<bool> isWatermarkEnabled = {});
    static TrackEvents roomExit(const TrackRoomFields& room, std::optional<bool> isUserHasBeenKicked = {});
    static TrackEvents deckLinkOutputEnabled(const TrackDeckLinkOutputEnabled& output);
    static TrackEvents deckLinkOutputDisabled(const TrackDeckLinkOutputDisabled& output);
    static TrackEvents statsOverlayToggled(bool visible);
    static TrackEvents debugWindowToggled(bool visible);
    static TrackEvents appLaunch();
    static TrackEvents blackmagicPrefsOpened();
    static TrackEvents logsRevealedInFinder();

    Kind kind() const { return kind_; }
    QString name() const;
    // Property key -> value (QString, bool, int, double or quint64).
    QVariantMap properties() const;

private:
    // One payload serves every room event; each factory fills only the optionals that belong to
    // its kind.
    struct RoomPayload {
        TrackRoomFields room;
        std::optional<bool> isWatermarkEnabled;
        std::optional<bool> isUserHasBeenKicked;
        std::optional<bool> blackmagicDriversInstalled;
        std::optional<int> blackmagicDeviceCount;
    };
    struct DisplayNamePayload {
        QString displayName;
    };
    struct VisiblePayload {
        bool visible = false;
    };
    using Payload = std::variant<std::monostate, DisplayNamePayload, RoomPayload, TrackDeckLinkOutputEnabled,
                                 TrackDeckLinkOutputDisabled, VisiblePayload>;

    // Private: the factories are the only way to pair a kind with a matching payload.
    TrackEvents(Kind kind, Payload payload);
    QVariantMap baseProperties(const RoomPayload& payload) const;

    // The kind is kept apart from the payload because many kinds share the same payload
    // alternative.
    Kind kind_;
    Payload payload_;
};
