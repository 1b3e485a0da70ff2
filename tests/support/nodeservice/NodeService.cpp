/*
 * Runs a node script from the local services directory as a child process and talks to it in
 * newline-delimited JSON: commands go to its stdin, and each JSON object line on its stdout is
 * appended to reports_. start checks that node and the listed packages exist, launches the script,
 * and waits for a new "listening" report that names the port. stop kills and deletes the process
 * but keeps the collected reports. Any failure in start leaves a message in problem_ and returns
 * port 0.
 */
#include "nodeservice/NodeService.h"

#include "support/EventLoopWait.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Comes from a compile-time macro; scripts are resolved in it, it is the child's working
// directory, and its node_modules is where packages are looked for.
const QString kServicesDir = QStringLiteral(TAVRIX_LOCAL_SERVICES_DIR);

} // namespace

NodeService::NodeService(QObject* parent)
    : QObject(parent)
{
}

NodeService::~NodeService()
{
    // Kills the child and frees the QProcess before the object goes away.
    stop();
}

bool NodeService::isRunning() const
{
    return process_ && process_->state() == QProcess::Running;
}

quint16 NodeService::start(const QString& script, const QStringList& arguments, const QStringList& packages, int timeoutMs)
{
    // Restarting replaces any earlier process, but reports_ is kept, so the listening count below
    // includes reports from earlier runs.
    stop();
    problem_.clear();
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        problem_ = QStringLiteral("node is not installed (scripts/install-deps installs it)");
        return 0;
    }
    // A package counts as installed when node_modules/<name>/package.json exists; the first
    // missing one ends start.
    for (const QString& package : packages) {
        if (!QFileInfo::exists(kServicesDir + QStringLiteral("/node_modules/") + package + QStringLiteral("/package.json"))) {
            problem_ = QStringLiteral("%1 is not installed in tools/local-services (run scripts/install-deps)").arg(package);
            return 0;
        }
    }
    process_ = new QProcess(this);
    process_->setWorkingDirectory(kServicesDir);
    // The script's stderr goes straight to this process's stderr, so only stdout carries JSON
    // reports.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process_, &QProcess::readyReadStandardOutput, this, &NodeService::readOutput);
    process_->start(node, QStringList{kServicesDir + QLatin1Char('/') + script} + arguments);
    // On failure process_ stays set but not running; isRunning then returns false and the next
    // stop deletes it.
    if (!process_->waitForStarted(5000)) {
        problem_ = QStringLiteral("node did not start: ") + process_->errorString();
        return 0;
    }
    // Because reports_ survives restarts, the wait asks for one more listening report than already
    // exist (2 earlier ones means waiting for the 3rd), so an old port is never returned.
    const size_t before = reportsOfType(QStringLiteral("listening")).size();
    const auto listening = waitForReport(QStringLiteral("listening"), before + 1, timeoutMs);
    if (!listening) {
        problem_ = script + QStringLiteral(" did not report that it listens");
        return 0;
    }
    // A missing or non-numeric port makes toInt give 0, the same value the failure paths return.
    return static_cast<quint16>(listening->value(QStringLiteral("port")).toInt());
}

void NodeService::stop()
{
    if (!process_)
        return;
    // Disconnecting first keeps readOutput from running on a process that is about to be deleted.
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    delete process_;
    process_ = nullptr;
    // Drops any partial line of the old process so it is not joined to the first output of a new
    // one.
    pending_.clear();
}

void NodeService::command(const QJsonObject& command)
{
    if (!isRunning())
        return;
    process_->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    process_->waitForBytesWritten(1000);
}

void NodeService::readOutput()
{
    // Bytes after the last newline stay in pending_ until a later read completes the line:
    // "ab\ncd" yields the line "ab" and keeps "cd".
    pending_ += process_->readAllStandardOutput();
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
        const QByteArray line = pending_.left(end).trimmed();
        pending_.remove(0, end + 1);
        // Lines that are not JSON objects (arrays, plain text, blank lines) are dropped without a
        // trace.
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            reports_.push_back(document.object());
    }
}

std::vector<QJsonObject> NodeService::reportsOfType(const QString& type) const
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& report : reports_)
        if (report.value(QStringLiteral("type")).toString() == type)
            out.push_back(report);
    return out;
}

std::optional<QJsonObject> NodeService::waitForReport(const QString& type, size_t count, int timeoutMs)
{
    // Filters all reports again on every check; the count-th match is 1-based, so count 2 returns
    // index 1.
    if (!waitFor([&] { return reportsOfType(type).size() >= count; }, timeoutMs))
        return std::nullopt;
    return reportsOfType(type)[count - 1];
}
