#include "mediaroom/LocalMediaRoomServer.h"

#include "support/EventLoopWait.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace {

const QString kServicesDir = QStringLiteral(TAVRIX_LOCAL_SERVICES_DIR);

} // namespace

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
    return process_ && process_->state() == QProcess::Running;
}

bool LocalMediaRoomServer::start(const Options& options)
{
    stop();
    problem_.clear();
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        problem_ = QStringLiteral("node is not installed (scripts/install-deps installs it)");
        return false;
    }
    for (const char* package : {"@livekit/protocol", "@roamhq/wrtc", "ws"}) {
        if (!QFileInfo::exists(kServicesDir + QStringLiteral("/node_modules/") + QLatin1String(package) + QStringLiteral("/package.json"))) {
            problem_ = QStringLiteral("%1 is not installed in tools/local-services (run scripts/install-deps)").arg(QLatin1String(package));
            return false;
        }
    }
    process_ = new QProcess(this);
    process_->setWorkingDirectory(kServicesDir);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process_, &QProcess::readyReadStandardOutput, this, &LocalMediaRoomServer::readOutput);
    process_->start(node, {kServicesDir + QStringLiteral("/media-room-server.js"), QStringLiteral("--port"), QStringLiteral("0"),
                           QStringLiteral("--api-key"), kApiKey, QStringLiteral("--api-secret"), kApiSecret,
                           QStringLiteral("--ping-interval"), QString::number(options.pingIntervalSeconds),
                           QStringLiteral("--ping-timeout"), QString::number(options.pingTimeoutSeconds)});
    if (!process_->waitForStarted(5000)) {
        problem_ = QStringLiteral("node did not start: ") + process_->errorString();
        return false;
    }
    const auto listening = waitForReport(QStringLiteral("listening"), 1, 15000);
    if (!listening) {
        problem_ = QStringLiteral("the media-room server did not report that it listens");
        return false;
    }
    port_ = static_cast<quint16>(listening->value(QStringLiteral("port")).toInt());
    return port_ != 0;
}

void LocalMediaRoomServer::stop()
{
    if (!process_)
        return;
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    delete process_;
    process_ = nullptr;
    reports_.clear();
    pending_.clear();
}

void LocalMediaRoomServer::command(const QJsonObject& command)
{
    if (!isRunning())
        return;
    process_->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    process_->waitForBytesWritten(1000);
}

std::optional<QJsonObject> LocalMediaRoomServer::answerTo(const QJsonObject& request, const QString& type)
{
    const QString tag = QString::number(nextTag_++);
    QJsonObject tagged = request;
    tagged.insert(QStringLiteral("tag"), tag);
    command(tagged);
    return waitForReportWith(type, QStringLiteral("tag"), tag, 5000);
}

void LocalMediaRoomServer::setBehaviour(const QJsonObject& values)
{
    QJsonObject c = values;
    c.insert(QStringLiteral("cmd"), QStringLiteral("set"));
    command(c);
}

QString LocalMediaRoomServer::mintToken(const QString& identity, const QString& name, const QString& room, const QString& apiSecret)
{
    QJsonObject c{{QStringLiteral("cmd"), QStringLiteral("mintToken")}, {QStringLiteral("identity"), identity},
                  {QStringLiteral("name"), name}, {QStringLiteral("room"), room}};
    if (!apiSecret.isEmpty())
        c.insert(QStringLiteral("apiSecret"), apiSecret);
    const auto answer = answerTo(c, QStringLiteral("token"));
    return answer ? answer->value(QStringLiteral("token")).toString() : QString();
}

QByteArray LocalMediaRoomServer::encodeResponse(const QJsonObject& message)
{
    const auto answer = answerTo({{QStringLiteral("cmd"), QStringLiteral("encode")}, {QStringLiteral("message"), message}},
                                 QStringLiteral("encoded"));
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

void LocalMediaRoomServer::sendRaw(const QByteArray& bytes)
{
    command({{QStringLiteral("cmd"), QStringLiteral("raw")}, {QStringLiteral("base64"), QString::fromLatin1(bytes.toBase64())}});
}

void LocalMediaRoomServer::readOutput()
{
    pending_ += process_->readAllStandardOutput();
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
        const QByteArray line = pending_.left(end).trimmed();
        pending_.remove(0, end + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            reports_.push_back(document.object());
    }
}

std::vector<QJsonObject> LocalMediaRoomServer::reportsOfType(const QString& type) const
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& report : reports_)
        if (report.value(QStringLiteral("type")).toString() == type)
            out.push_back(report);
    return out;
}

std::vector<QJsonObject> LocalMediaRoomServer::requestsOfKind(const QString& kind) const
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& report : reportsOfType(QStringLiteral("request")))
        if (report.value(QStringLiteral("kind")).toString() == kind)
            out.push_back(report);
    return out;
}

std::optional<QJsonObject> LocalMediaRoomServer::waitForReport(const QString& type, size_t count, int timeoutMs)
{
    if (!waitFor([&] { return reportsOfType(type).size() >= count; }, timeoutMs))
        return std::nullopt;
    return reportsOfType(type)[count - 1];
}

std::optional<QJsonObject> LocalMediaRoomServer::waitForRequest(const QString& kind, size_t count, int timeoutMs)
{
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
