#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

struct DeploymentSettings;

// The Authorization value of the backend requests: "Basic " + Base64 of user + "@" + password.
// None when either credential is empty (the request then goes without the header).
std::optional<QByteArray> backendAuthorization(const DeploymentSettings& settings);

// backend + "/api/deviceTavrix/" + code + "/" + leaf [+ "?serverName=" + name]. The code is one
// percent-encoded path segment and the name an encoded query value, so neither can change which
// path or query the request reaches. Invalid when the backend base is missing or malformed.
QUrl backendCodeUrl(const DeploymentSettings& settings, const QString& code, const QString& leaf,
                    const std::optional<QString>& serverName = std::nullopt);
