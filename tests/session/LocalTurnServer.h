/*
 * Runs a coturn turnserver child process for tests. start finds the executable, picks a free
 * loopback port, launches the server with one long-term user and keeps its pid file, user database
 * and log in a temporary directory, then probes the port until it takes TCP connections. stop
 * terminates the process and kills it if it has not exited within two seconds; the destructor
 * calls stop. problem() gives the reason for a failed start.
 */
#pragma once

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "support/EventLoopWait.h"

// A real TURN server (coturn) on 127.0.0.1 with one long-term user, relaying to loopback peers.
class LocalTurnServer {
public:
    ~LocalTurnServer() { stop(); }

    // Starts it on a free port and waits until it accepts connections. False with problem() set.
    bool start(const QString& user, const QString& password)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("turnserver"));
        if (program.isEmpty()) {
            problem_ = QStringLiteral("turnserver (coturn) is not installed (run scripts/install-deps)");
            return false;
        }
        // Binding port 0 lets the OS choose a free port; it is closed again at once so turnserver
        // can listen on the same number.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        port_ = probe.serverPort();
        probe.close();
        // Each listening port gets its own block of 100 relay ports, e.g. port 50123 gives 50123 %
        // 200 = 123, so relays use 52300 to 52399.
        const int relayBase = 40000 + (port_ % 200) * 100;
        const QStringList arguments = {
            QStringLiteral("-n"), QStringLiteral("--no-cli"), QStringLiteral("--no-tls"), QStringLiteral("--no-dtls"),
            QStringLiteral("--listening-ip=127.0.0.1"), QStringLiteral("--relay-ip=127.0.0.1"),
            QStringLiteral("--listening-port=%1").arg(port_),
            QStringLiteral("--min-port=%1").arg(relayBase), QStringLiteral("--max-port=%1").arg(relayBase + 99),
            QStringLiteral("--lt-cred-mech"), QStringLiteral("--realm=tavrix.test"),
            QStringLiteral("--user=%1:%2").arg(user, password), QStringLiteral("--allow-loopback-peers"),
            QStringLiteral("--pidfile=") + dir_.filePath(QStringLiteral("turnserver.pid")),
            QStringLiteral("--userdb=") + dir_.filePath(QStringLiteral("turndb")),
            QStringLiteral("--log-file=") + dir_.filePath(QStringLiteral("turn.log")), QStringLiteral("--simple-log"),
        };
        process_.setProgram(program);
        process_.setArguments(arguments);
        // The server's stderr goes to the test's own stderr rather than into the QProcess.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(3000)) {
            problem_ = process_.errorString();
            return false;
        }
        // A started process need not be listening yet, so each round tries a fresh connection with
        // a 50 ms limit, through waitFor with an overall limit of 5000 ms.
        const bool listening = waitFor(
            [&] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, port_);
                return socket.waitForConnected(50);
            },
            5000);
        if (!listening)
            problem_ = QStringLiteral("turnserver did not start listening");
        return listening;
    }

    void stop()
    {
        // Returns at once if the server never started or has already exited, so the destructor
        // after a failed start does nothing.
        if (process_.state() == QProcess::NotRunning)
            return;
        // Asks the server to exit first; it is killed only if it is still running after 2 s.
        process_.terminate();
        if (!process_.waitForFinished(2000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }

    quint16 port() const { return port_; }
    QString problem() const { return problem_; }

private:
    // Declared before process_, so it is destroyed after process_ and after the destructor's
    // stop().
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    QString problem_;
};
