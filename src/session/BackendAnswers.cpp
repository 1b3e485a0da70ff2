/*
 * Turns two backend answers into either a usable value or a one-line problem text, never both.
 * readStreamCheckBody works on a raw body and tests the JSON shape step by step. readTokenAnswer
 * first rules out transport failures, non-HTTP answers and non-2xx statuses, and only then parses
 * the body.
 */
#include "session/BackendAnswers.h"

#include "platform/http/HttpClient.h"

#include <QJsonDocument>
#include <QJsonObject>

StreamCheckVerdict readStreamCheckBody(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // A body that is not JSON or not an object gives an empty object here, so the isObject and
    // isEmpty tests below catch both cases.
    const QJsonObject object = document.object();
    const QJsonValue running = object.value(QStringLiteral("streamRunning"));
    if (!document.isObject() || object.isEmpty() || !running.isBool())
        return {std::nullopt, QStringLiteral("WebRtcDriver: Invalid response from stream url")};
    // A stream that is well formed but not running gets its own message, so the log can tell it
    // apart from a broken answer.
    if (!running.toBool())
        return {std::nullopt, QStringLiteral("WebRtcDriver: Stream not running, scheduling WebSocket restart")};
    const QJsonValue urlValue = object.value(QStringLiteral("streamUrl"));
    const QUrl url(urlValue.toString(), QUrl::StrictMode);
    // An empty string is rejected on its own, besides the strict URL parse, so a missing or blank
    // streamUrl never counts as a stream address.
    if (!urlValue.isString() || urlValue.toString().isEmpty() || !url.isValid())
        return {std::nullopt, QStringLiteral("WebRtcDriver: Invalid stream URL from response")};
    return {url, {}};
}

TokenAnswer readTokenAnswer(const HttpResponse& response)
{
    // With no answer at all, the problem is the client's own error text, for example a timeout.
    if (!response.hasAnswer())
        return {std::nullopt, response.errorString};
    if (response.status <= 0)
        return {std::nullopt, QStringLiteral("the answer is not an HTTP response")};
    // Any status outside 200 to 299 stops here without reading the body. For example, 401 gives
    // "HTTP status 401".
    if (response.status < 200 || response.status > 299)
        return {std::nullopt, QStringLiteral("HTTP status %1").arg(response.status)};
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("the answer is not a JSON object")};
    const QJsonValue token = document.object().value(QStringLiteral("token"));
    if (!token.isString())
        return {std::nullopt, QStringLiteral("the answer has no token text")};
    return {token.toString(), {}};
}
