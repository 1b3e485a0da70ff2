#pragma once

#include "session/StrictJson.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

// The wire records of the stream driver. WebRtcDriver derives from this, so they are named
// WebRtcDriver::ConnectResponse and so on.
struct WebRtcDriverTypes {
    // The stream edge's answer to the server-name lookup.
    struct ServerNameResponse {
        QString serverName;

        static Decoded<ServerNameResponse> decode(const QByteArray& json);
    };

    // The body of the connect request.
    struct ConnectRequest {
        QString displayName;
        QString tavrixCode;
        QString modelName;
        QString deviceType;
        QString deviceOperatingSystem;
        QString appVersion;

        QByteArray toJson() const; // compact JSON object of the six strings
    };

    struct TurnCredential {
        QString username;
        QString credential;

        bool operator==(const TurnCredential&) const = default;
    };

    // How long an admission stays valid for a returning viewer; the value is in minutes.
    enum class LobbyPersistenceType { immediately, fiveMinutes, oneHour, eightHours };

    static double rawValue(LobbyPersistenceType type);
    static std::optional<LobbyPersistenceType> lobbyPersistenceFromRaw(double minutes);
    // The window in seconds; none for immediately.
    static std::optional<double> windowSeconds(LobbyPersistenceType type);

    // The room description: the backend's answer to the connect request. Every member is required.
    struct ConnectResponse {
        QUrl websocket_url;
        QString room_name;
        QString room_type;
        QString room_id;
        QString team_id;
        QString turn_url;
        TurnCredential turn_credential;
        bool force_tcp = false;
        bool watermark_enabled = false;
        bool lobby = false;
        LobbyPersistenceType lobby_persistence = LobbyPersistenceType::immediately;
        QString user_id;

        static Decoded<ConnectResponse> decode(const QByteArray& json);
    };

    // The TURN server kept while WebRTC is set up.
    struct TurnServerConfig {
        QString turn_url;
        TurnCredential turn_credential;
    };

    // Failures of the two request tasks besides transport and decoding errors.
    struct RequestError {
        enum class Kind { badResponse, invalidResponse };
        Kind kind = Kind::invalidResponse;
        int64_t status = 0; // badResponse only

        static RequestError badResponse(int64_t status) { return {Kind::badResponse, status}; }
        static RequestError invalidResponse() { return {Kind::invalidResponse, 0}; }
        QString description() const;
    };
};
