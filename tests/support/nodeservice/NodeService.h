#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QProcess;

// A script of tools/local-services run with node: it reports one JSON object a line on stdout
// and takes commands as JSON lines on stdin.
class NodeService : public QObject {
    Q_OBJECT
public:
    explicit NodeService(QObject* parent = nullptr);
    ~NodeService() override;

    // Starts the script once the npm packages it needs are installed and waits for its next
    // "listening" report. Returns the port it listens on, or 0 with problem() set.
    quint16 start(const QString& script, const QStringList& arguments, const QStringList& packages, int timeoutMs);
    // Ends the process; the reports stay.
    void stop();
    bool isRunning() const;
    QString problem() const { return problem_; }

    void command(const QJsonObject& command);

    const std::vector<QJsonObject>& reports() const { return reports_; }
    std::vector<QJsonObject> reportsOfType(const QString& type) const;
    void clearReports() { reports_.clear(); }
    // The count-th report of the type (1 = first), once it has come.
    std::optional<QJsonObject> waitForReport(const QString& type, size_t count, int timeoutMs);

private:
    void readOutput();

    QProcess* process_ = nullptr;
    QString problem_;
    QByteArray pending_;
    std::vector<QJsonObject> reports_;
};
