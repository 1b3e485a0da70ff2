#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

// Quitting with requests in flight, checked in a child process: the test runs itself again in a
// child, which holds its requests on a local socket and returns from its body; the child's
// QApplication is then destroyed as in any test run, and what is left of the network threads is
// checked while the application object deletes its children and again at exit.
namespace QuitCheck {

// True in the child that runChild() started.
bool inChild();

struct ChildRun {
    bool passed = false; // exited normally with status 0 after every check ran
    QString output;
};

// In the parent: runs the current test again in a child process of the test binary.
ChildRun runChild(int timeoutMs = 120000);

// In the child: fails the child when a network manager's thread still runs once the application
// object has cleared its instance (checked as it deletes its children) or at exit. atExit runs after
// that, with the application gone; a non-empty answer fails the child with that text. Call before
// creating objects owned by the application object.
void checkAtQuit(std::function<QString()> atExit = {});

// Threads of Qt's network managers in this process.
int networkThreads();

// A socket on 127.0.0.1 that takes requests and never answers; every connection stays open until
// the process ends.
class HeldRequests {
public:
    HeldRequests();
    bool isListening() const { return listener_ >= 0; }
    QUrl url(const QString& path) const;
    // Runs the event loop until count requests have arrived (their headers whole) or the time is up.
    bool waitFor(size_t count, int timeoutMs = 20000);

private:
    void readWhatArrived();

    int listener_ = -1;
    quint16 port_ = 0;
    std::vector<int> connections_;
    std::vector<QByteArray> received_;
};

} // namespace QuitCheck
