#include "socketio/LocalSocketIOHub.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace {

const QString kServicesDir = QStringLiteral(TAVRIX_LOCAL_SERVICES_DIR);

} // namespace

LocalSocketIOHub::LocalSocketIOHub(QObject* parent)
    : QObject(parent)
{
}

LocalSocketIOHub::~LocalSocketIOHub()
{
    stop();
}

QString LocalSocketIOHub::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

bool LocalSocketIOHub::isRunning() const
{
    return process_ && process_->state() == QProcess::Running;
}

bool LocalSocketIOHub::start(const Options& options, quint16 port)
{
    stop();
    options_ = options;
    problem_.clear();
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        problem_ = QStringLiteral("node is not installed (scripts/install-deps installs it)");
        return false;
    }
    if (!QFileInfo::exists(kServicesDir + QStringLiteral("/node_modules/socket.io/package.json"))) {
        problem_ = QStringLiteral("socket.io is not installed in tools/local-services (run scripts/install-deps)");
        return false;
    }
    process_ = new QProcess(this);
    process_->setWorkingDirectory(kServicesDir);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process_, &QProcess::readyReadStandardOutput, this, &LocalSocketIOHub::readOutput);
    process_->start(node, {kServicesDir + QStringLiteral("/socketio-hub.js"), QStringLiteral("--port"), QString::number(port),
                           QStringLiteral("--path"), options.path, QStringLiteral("--ping-interval"),
                           QString::number(options.pingIntervalMs), QStringLiteral("--ping-timeout"),
                           QString::number(options.pingTimeoutMs)});
    if (!process_->waitForStarted(5000)) {
        problem_ = QStringLiteral("node did not start: ") + process_->errorString();
        return false;
    }
    const size_t before = reportsOfType(QStringLiteral("listening")).size();
    const auto listening = waitForReport(QStringLiteral("listening"), before + 1, 10000);
    if (!listening) {
        problem_ = QStringLiteral("the hub did not report that it listens");
        return false;
    }
    port_ = static_cast<quint16>(listening->value(QStringLiteral("port")).toInt());
    return port_ != 0;
}

void LocalSocketIOHub::stop()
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
}

bool LocalSocketIOHub::restart()
{
    const quint16 port = port_;
    return start(options_, port);
}

void LocalSocketIOHub::command(const QJsonObject& command)
{
    if (!isRunning())
        return;
    process_->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    process_->waitForBytesWritten(1000);
}

void LocalSocketIOHub::emitToClients(const QString& event, const QJsonArray& args, const QString& ackTag)
{
    QJsonObject c{{QStringLiteral("cmd"), QStringLiteral("emit")}, {QStringLiteral("name"), event}, {QStringLiteral("args"), args}};
    if (!ackTag.isEmpty())
        c.insert(QStringLiteral("ack"), ackTag);
    command(c);
}

void LocalSocketIOHub::answer(const QString& client, const QJsonArray& args)
{
    command({{QStringLiteral("cmd"), QStringLiteral("answer")}, {QStringLiteral("client"), client}, {QStringLiteral("args"), args}});
}

void LocalSocketIOHub::sendRawFrames(const QStringList& frames, bool binary)
{
    command({{QStringLiteral("cmd"), QStringLiteral("raw")}, {QStringLiteral("frames"), QJsonArray::fromStringList(frames)},
             {QStringLiteral("binary"), binary}});
}

void LocalSocketIOHub::dropConnections()
{
    command({{QStringLiteral("cmd"), QStringLiteral("disconnectAll")}});
}

void LocalSocketIOHub::kickClients()
{
    command({{QStringLiteral("cmd"), QStringLiteral("kick")}});
}

void LocalSocketIOHub::readOutput()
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

std::vector<QJsonObject> LocalSocketIOHub::reportsOfType(const QString& type) const
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& report : reports_)
        if (report.value(QStringLiteral("type")).toString() == type)
            out.push_back(report);
    return out;
}

std::vector<QJsonObject> LocalSocketIOHub::eventsNamed(const QString& name) const
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& report : reportsOfType(QStringLiteral("event")))
        if (report.value(QStringLiteral("name")).toString() == name)
            out.push_back(report);
    return out;
}

bool LocalSocketIOHub::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

std::optional<QJsonObject> LocalSocketIOHub::waitForReport(const QString& type, size_t count, int timeoutMs)
{
    if (!waitUntil([&] { return reportsOfType(type).size() >= count; }, timeoutMs))
        return std::nullopt;
    return reportsOfType(type)[count - 1];
}

std::optional<QJsonObject> LocalSocketIOHub::waitForEvent(const QString& name, size_t count, int timeoutMs)
{
    if (!waitUntil([&] { return eventsNamed(name).size() >= count; }, timeoutMs))
        return std::nullopt;
    return eventsNamed(name)[count - 1];
}
