/*
 * Wraps a NodeService running the socketio-hub.js script. start() passes port, path and ping
 * timings as arguments and keeps the options and the returned port, so restart() can launch again
 * with both. Every control method sends one JSON object with a "cmd" field to the running script;
 * what the script did comes back as reports, which the wait helpers poll while spinning the Qt
 * event loop.
 */
#include "socketio/LocalSocketIOHub.h"

#include <QCoreApplication>
#include <QElapsedTimer>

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
    // Before a successful start port_ is 0, so the URL ends in ":0".
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

bool LocalSocketIOHub::isRunning() const
{
    return service_.isRunning();
}

bool LocalSocketIOHub::start(const Options& options, quint16 port)
{
    // The options are stored even when start fails; port 0 lets the hub pick, and service_.start
    // returns the listening port or 0.
    options_ = options;
    port_ = service_.start(QStringLiteral("socketio-hub.js"),
                           {QStringLiteral("--port"), QString::number(port), QStringLiteral("--path"), options.path,
                            QStringLiteral("--ping-interval"), QString::number(options.pingIntervalMs),
                            QStringLiteral("--ping-timeout"), QString::number(options.pingTimeoutMs)},
                           {QStringLiteral("socket.io")}, 10000);
    return port_ != 0;
}

void LocalSocketIOHub::stop()
{
    service_.stop();
}

bool LocalSocketIOHub::restart()
{
    // Reuses the port from the last start; if that start failed, port_ is 0 and the hub picks a
    // new port.
    const quint16 port = port_;
    return start(options_, port);
}

void LocalSocketIOHub::pause()
{
    command({{QStringLiteral("cmd"), QStringLiteral("pause")}});
}

bool LocalSocketIOHub::resume(int timeoutMs)
{
    // The "listening" reports are counted before the command so the wait needs a new one: with 1
    // before, it waits for the second.
    const size_t before = reportsOfType(QStringLiteral("listening")).size();
    command({{QStringLiteral("cmd"), QStringLiteral("resume")}});
    return waitForReport(QStringLiteral("listening"), before + 1, timeoutMs).has_value();
}

void LocalSocketIOHub::command(const QJsonObject& command)
{
    service_.command(command);
}

void LocalSocketIOHub::emitToClients(const QString& event, const QJsonArray& args, const QString& ackTag)
{
    QJsonObject c{{QStringLiteral("cmd"), QStringLiteral("emit")}, {QStringLiteral("name"), event}, {QStringLiteral("args"), args}};
    // The ack field is added only for a non-empty tag.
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

std::vector<QJsonObject> LocalSocketIOHub::eventsNamed(const QString& name) const
{
    std::vector<QJsonObject> out;
    // Copies the matching event reports in the order they were recorded.
    for (const QJsonObject& report : reportsOfType(QStringLiteral("event")))
        if (report.value(QStringLiteral("name")).toString() == name)
            out.push_back(report);
    return out;
}

bool LocalSocketIOHub::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before the clock, so a condition that already holds returns true
    // even with a timeout of 0; each round handles events for up to 10 ms so reports can arrive.
    while (!condition()) {
        if (timer.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

std::optional<QJsonObject> LocalSocketIOHub::waitForEvent(const QString& name, size_t count, int timeoutMs)
{
    if (!waitUntil([&] { return eventsNamed(name).size() >= count; }, timeoutMs))
        return std::nullopt;
    // count is 1-based, so count 2 returns the second event of that name.
    return eventsNamed(name)[count - 1];
}
