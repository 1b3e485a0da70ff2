// The backend's and the stream edge's answers: the room description (connect), the server name,
// the stream check, the media-room token, and the TURN server of a room description in the form the
// WebRTC engine takes. The first byte picks the reader, the rest is the body.

#include "FuzzCheck.h"

#include "platform/http/HttpClient.h"
#include "platform/rtc/IceServerUrls.h"
#include "session/BackendAnswers.h"
#include "session/WebRtcDriverTypes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// A decoded record and its error exclude each other.
template <class T>
void checkDecoded(const Decoded<T>& decoded, const QByteArray& body)
{
    fuzzCheck(decoded.value.has_value() == decoded.error.isEmpty(), "a record decodes exactly when there is no error",
              QString::fromUtf8(body) + QStringLiteral(" / ") + decoded.error);
}

void readConnect(const QByteArray& body)
{
    const auto decoded = WebRtcDriverTypes::ConnectResponse::decode(body);
    checkDecoded(decoded, body);
    if (!decoded.value)
        return;
    fuzzCheck(decoded.value->websocket_url.isValid(), "the room's WebSocket URL is valid", QString::fromUtf8(body));
    const double persistence = QJsonDocument::fromJson(body).object().value(QStringLiteral("lobby_persistence")).toDouble();
    fuzzCheck(WebRtcDriverTypes::rawValue(decoded.value->lobby_persistence) == persistence,
              "the lobby persistence is the one the answer gives", QString::fromUtf8(body));
}

void readStreamCheck(const QByteArray& body)
{
    const StreamCheckVerdict verdict = readStreamCheckBody(body);
    if (verdict.streamUrl)
        fuzzCheck(verdict.streamUrl->isValid() && verdict.problem.isEmpty(), "a stream URL comes valid and alone",
                  QString::fromUtf8(body));
    else
        fuzzCheck(!verdict.problem.isEmpty(), "no stream URL comes with its reason", QString::fromUtf8(body));
}

void readToken(const QByteArray& body)
{
    HttpResponse response;
    response.status = 200;
    response.body = body;
    const TokenAnswer answer = readTokenAnswer(response);
    fuzzCheck(answer.token.has_value() == answer.problem.isEmpty(), "a token or its reason, never both",
              QString::fromUtf8(body));
}

// "url NUL user NUL credential": user and credential must come through the engine's URI unchanged,
// and its log form must hide them.
void readTurnServer(const QByteArray& body)
{
    const QList<QByteArray> parts = body.split('\0');
    if (parts.size() != 3)
        return;
    const QString url = QString::fromUtf8(parts[0]);
    const QString user = QString::fromUtf8(parts[1]);
    const QString credential = QString::fromUtf8(parts[2]);
    const WebRtcBinIceServers servers = webrtcbinIceServers({RTCIceServer({url}, user, credential)});
    const QString detail = url + QStringLiteral(" | ") + user + QStringLiteral(" | ") + credential;
    fuzzCheck(servers.turnServers.size() + servers.ignored.size() + (servers.stunServer.isEmpty() ? 0 : 1) == 1,
              "the URL is used or ignored, once", detail);
    for (const QString& uri : servers.turnServers) {
        const QUrl parsed(uri, QUrl::StrictMode);
        if (parsed.isValid())
            fuzzCheck(parsed.userName() == user && parsed.password() == credential,
                      "user and credential survive in the TURN URI", detail + QStringLiteral(" -> ") + uri);
        const QString redacted = redactedIceServerUri(uri);
        const qsizetype hidden = redacted.indexOf(QStringLiteral("://***@"));
        fuzzCheck(hidden > 0 && redacted.indexOf(QLatin1Char('@')) == hidden + 6 && redacted.count(QLatin1Char('@')) == 1,
                  "the log form of a TURN URI hides user and credential", uri + QStringLiteral(" -> ") + redacted);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body = fuzzBytes(data + 1, size - 1);
    switch (data[0] % 5) {
    case 0:
        readConnect(body);
        break;
    case 1:
        checkDecoded(WebRtcDriverTypes::ServerNameResponse::decode(body), body);
        break;
    case 2:
        readStreamCheck(body);
        break;
    case 3:
        readToken(body);
        break;
    case 4:
        readTurnServer(body);
        break;
    }
    return 0;
}
