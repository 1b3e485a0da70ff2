#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

// Where this installation's services live and the credentials it uses with them. Read from
// ~/.config/Vantle/Tavrix/deployment.ini, each value overridable by a TAVRIX_* environment variable.
struct DeploymentSettings {
    static inline const QString kDefaultApiUser = QStringLiteral("Brindlemoorhavens");

    // Base URLs; a bare host gets the scheme https (wss for the media room).
    QString backend;          // TAVRIX_BACKEND_URL          [services] backend
    QString streamEdge;       // TAVRIX_STREAM_EDGE_URL      [services] stream_edge
    QString hub;              // TAVRIX_HUB_URL              [services] hub
    QString mediaRoom;        // TAVRIX_MEDIA_ROOM_URL       [services] media_room
    QString publicIpService;  // TAVRIX_PUBLIC_IP_URL        [services] public_ip
    QString timeService;      // TAVRIX_TIME_URL             [services] time
    QString stunHost;         // TAVRIX_STUN_HOST            [services] stun (host only; port 19302)
    QString analyticsEndpoint; // TAVRIX_ANALYTICS_URL       [analytics] endpoint
    QString updateFeed;       // TAVRIX_UPDATE_FEED_URL      [updates] feed
    QString supportEmail = QStringLiteral("support@vantle.com"); // TAVRIX_SUPPORT_EMAIL [support] email

    // Secrets: never logged or shown.
    QString apiUser = kDefaultApiUser; // TAVRIX_API_USER    [backend] api_user
    QString apiPassword;               // TAVRIX_API_PASSWORD [backend] api_password
    QString analyticsToken;            // TAVRIX_ANALYTICS_TOKEN [analytics] token

    // The settings in force; loaded on first use.
    static DeploymentSettings current();
    // Replaces the settings in force (tests and the bundled local services).
    static void setCurrent(const DeploymentSettings& settings);
    static QString defaultFilePath();
    static DeploymentSettings load(const QString& iniPath, const QProcessEnvironment& environment);

    // base + path, where base may be a bare host ("api.example.com") or carry scheme and port
    // ("http://127.0.0.1:8080"). An empty or malformed base gives an invalid URL.
    static QUrl serviceUrl(const QString& base, const QString& pathAndQuery = {},
                           const QString& defaultScheme = QStringLiteral("https"));
};
