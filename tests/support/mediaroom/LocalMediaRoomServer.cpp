/*
 * Drives the media-room test server through service_: start launches the script with the key,
 * secret and ping settings as arguments and keeps the returned number as the port. Every
 * instruction is a JSON command passed to service_.command, and results come back as reports
 * gathered by service_. answerTo pairs a command with its reply by stamping a counter tag and
 * waiting for a report of the expected type with that tag. Every wait spins the event loop through
 * waitFor.
 */
#include "mediaroom/LocalMediaRoomServer.h"

#include "support/EventLoopWait.h"


LocalMediaRoomServer::LocalMediaRoomServer(QObject* parent)
    : QObject(parent)
{
}

LocalMediaRoomServer::~LocalMediaRoomServer()
{
    stop();
}

QString LocalMediaRoomServer::roomUrl() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(port_);
}

bool LocalMediaRoomServer::isRunning() const
{
    return service_.isRunning();
}

bool LocalMediaRoomServer::start(const Options& options)
{
    // Stopping first lets a second start with new options replace the running instance and drop
    // the previous run's reports.
    stop();
    port_ = service_.start(QStringLiteral("media-room-server.js"),
                           {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--api-key"), kApiKey,
                            QStringLiteral("--api-secret"), kApiSecret, QStringLiteral("--ping-interval"),
                            QString::number(options.pingIntervalSeconds), QStringLiteral("--ping-timeout"),
                            QString::number(options.pingTimeoutSeconds)},
                           {QStringLiteral("@livekit/protocol"), QStringLiteral("@roamhq/wrtc"), QStringLiteral("ws")}, 15000);
    // Zero from service_.start counts as failure; roomUrl would then show port 0.
    return port_ != 0;
}

void LocalMediaRoomServer::stop()
{
    service_.stop();
    // Clearing the reports keeps waits in a later run from matching replies of an earlier one.
    service_.clearReports();
}

void LocalMediaRoomServer::command(const QJsonObject& command)
{
    service_.command(command);
}

std::optional<QJsonObject> LocalMediaRoomServer::answerTo(const QJsonObject& request, const QString& type)
{
    // Each call gets its own tag ("1", then "2", …), so a late reply to one request cannot answer
    // another; it is a string because waitForReportWith compares values with toString(), which
    // gives an empty string for a JSON number.
    const QString tag = QString::number(nextTag_++);
    QJsonObject tagged = request;
    tagged.insert(QStringLiteral("tag"), tag);
    command(tagged);
    // Waits up to 5 seconds; std::nullopt when no matching report arrives, which the callers turn
    // into empty results.
    return waitForReportWith(type, QStringLiteral("tag"), tag, 5000);
}

void LocalMediaRoomServer::setBehaviour(const QJsonObject& values)
{
    QJsonObject c = values;
    // Inserted after copying, so any "cmd" member in values is replaced by "set".
    c.insert(QStringLiteral("cmd"), QStringLiteral("set"));
    command(c);
}

QString LocalMediaRoomServer::mintToken(const QString& identity, const QString& name, const QString& room, const QString& apiSecret)
{
    QJsonObject c{{QStringLiteral("cmd"), QStringLiteral("mintToken")}, {QStringLiteral("identity"), identity},
                  {QStringLiteral("name"), name}, {QStringLiteral("room"), room}};
    // The secret is sent only when one is given.
    if (!apiSecret.isEmpty())
        c.insert(QStringLiteral("apiSecret"), apiSecret);
    const auto answer = answerTo(c, QStringLiteral("token"));
    return answer ? answer->value(QStringLiteral("token")).toString() : QString();
}

QByteArray LocalMediaRoomServer::encodeResponse(const QJsonObject& message)
{
    const auto answer = answerTo({{QStringLiteral("cmd"), QStringLiteral("encode")}, {QStringLiteral("message"), message}},
                                 QStringLiteral("encoded"));
    // Binary data travels as base64 in both directions because JSON cannot carry raw bytes.
    return answer ? QByteArray::fromBase64(answer->value(QStringLiteral("base64")).toString().toLatin1()) : QByteArray();
}

QJsonObject LocalMediaRoomServer::decodeRequest(const QByteArray& bytes)
{
    const auto answer = answerTo({{QStringLiteral("cmd"), QStringLiteral("decode")},
                                  {QStringLiteral("base64"), QString::fromLatin1(bytes.toBase64())}},
                                 QStringLiteral("decoded"));
    return answer ? answer->value(QStringLiteral("message")).toObject() : QJsonObject();
}

void LocalMediaRoomServer::sendLeave()
{
    command({{QStringLiteral("cmd"), QStringLiteral("leave")}});
}

void LocalMediaRoomServer::closeConnections()
{
    command({{QStringLiteral("cmd"), QStringLiteral("close")}});
}

void LocalMediaRoomServer::answerPings(bool on)
{
    command({{QStringLiteral("cmd"), QStringLiteral("pongs")}, {QStringLiteral("on"), on}});
}

void LocalMediaRoomServer::sendRaw(const QByteArray& bytes)
{
    command({{QStringLiteral("cmd"), QStringLiteral("raw")}, {QStringLiteral("base64"), QString::fromLatin1(bytes.toBase64())}});
}

std::vector<QJsonObject> LocalMediaRoomServer::requestsOfKind(const QString& kind) const
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& report : reportsOfType(QStringLiteral("request")))
        if (report.value(QStringLiteral("kind")).toString() == kind)
            out.push_back(report);
    return out;
}

std::optional<QJsonObject> LocalMediaRoomServer::waitForRequest(const QString& kind, size_t count, int timeoutMs)
{
    // count is 1-based and requests are in report order, so count 2 gives the second request of
    // that kind.
    if (!waitFor([&] { return requestsOfKind(kind).size() >= count; }, timeoutMs))
        return std::nullopt;
    return requestsOfKind(kind)[count - 1];
}

std::optional<QJsonObject> LocalMediaRoomServer::waitForReportWith(const QString& type, const QString& key, const QString& value,
                                                                   int timeoutMs)
{
    std::optional<QJsonObject> found;
    waitFor(
        [&] {
            // The first report of the type whose member, read as a string, equals value wins;
            // non-string members never match.
            for (const QJsonObject& report : reportsOfType(type)) {
                if (report.value(key).toString() == value) {
                    found = report;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}
