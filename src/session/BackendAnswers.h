#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

struct HttpResponse;

// The stream URL of a running stream, or why there is none (a log line).
struct StreamCheckVerdict {
    std::optional<QUrl> streamUrl;
    QString problem;
};

// Reads the stream edge's answer to the stream check: {"streamRunning": true, "streamUrl": "..."}.
StreamCheckVerdict readStreamCheckBody(const QByteArray& body);

// The token of an answer, or why there is none (never the token itself).
struct TokenAnswer {
    std::optional<QString> token;
    QString problem;
};

// Reads the backend's answer to the media-room token request: a 2xx JSON object with a "token" text.
TokenAnswer readTokenAnswer(const HttpResponse& response);
