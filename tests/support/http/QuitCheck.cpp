/*
 * Checks that quitting with network requests still pending leaves no network-manager threads
 * behind, using a child run of the same test. runChild starts the test binary again, filtered to
 * the current test, with a marker variable that makes inChild() true. In the child, checkAtQuit
 * stores the callback, parents a ChildrenWatch to the application object and registers checkAtExit
 * with atexit. The watch's destructor records into globals whether the instance is already cleared
 * and how many network threads remain, and checkAtExit reads those later, then either prints the
 * pass line or ends the process with status 3. HeldRequests is a raw non-blocking loopback
 * listener, polled from the event loop, that reads requests and never replies.
 */
#include "http/QuitCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace QuitCheck {

namespace {

// Only the variable's presence is checked, not its value.
const char* const kChildVariable = "TAVRIX_QUIT_CHECK_CHILD";
// The parent looks for this line as well as exit status 0, and checkAtExit prints it only after
// every check has passed.
const char* const kPassedLine = "quit check passed";

// Qt names the thread of a network manager "QNetworkAccessManager thread"; the system keeps 15 bytes.
const char* const kNetworkThreadName = "QNetworkAccessM";

// Reachable from here until the process ends.
std::function<QString()>* atExitCheck = nullptr;
// -1 means the watch's destructor never ran, which checkAtExit reports as a failure.
int threadsAsChildrenGo = -1;
bool appGoneAsChildrenGo = false;

// A thread that has been told to end and waited for may still be leaving the system's list.
int settledNetworkThreads()
{
    // Polls every millisecond for up to 10 seconds. A -1 from networkThreads ends the loop at
    // once, and the watch then stores -1, so the child fails as unchecked.
    QElapsedTimer timer;
    timer.start();
    int count = networkThreads();
    while (count > 0 && timer.elapsed() < 10000) {
        QThread::msleep(1);
        count = networkThreads();
    }
    return count;
}

// Deleted with the other children of the application object, after it has cleared its instance.
class ChildrenWatch : public QObject {
public:
    using QObject::QObject;
    ~ChildrenWatch() override
    {
        // True only if the application object has already cleared its instance when its children
        // are deleted.
        appGoneAsChildrenGo = QCoreApplication::instance() == nullptr;
        threadsAsChildrenGo = settledNetworkThreads();
    }
};

// Checks run in order and the first failure wins; the caller's callback runs only once the thread
// checks have passed.
void checkAtExit()
{
    QString failure;
    if (threadsAsChildrenGo < 0 || !appGoneAsChildrenGo)
        failure = QStringLiteral("the application object's children were not checked");
    else if (threadsAsChildrenGo > 0)
        failure = QStringLiteral("%1 network threads ran as the application object deleted its children").arg(threadsAsChildrenGo);
    else if (const int left = settledNetworkThreads(); left > 0)
        failure = QStringLiteral("%1 network threads ran at exit").arg(left);
    else if (atExitCheck && *atExitCheck)
        failure = (*atExitCheck)();
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "quit check failed: %s\n", failure.toUtf8().constData());
        std::fflush(stderr);
        ::_exit(3);
    }
    std::printf("%s\n", kPassedLine);
    std::fflush(stdout);
}

} // namespace

bool inChild()
{
    return qEnvironmentVariableIsSet(kChildVariable);
}

ChildRun runChild(int timeoutMs)
{
    // current_test_info is only set while a test runs, so runChild must be called from a test
    // body; the filter names its suite and test.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    // Merging the channels keeps the child's "quit check failed" text from stderr in run.output.
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))});
    ChildRun run;
    if (!child.waitForStarted()) {
        run.output = QStringLiteral("the child did not start: ") + child.errorString();
        return run;
    }
    // After a timeout the child is killed and reaped, so readAll still returns what it printed,
    // after the timeout note.
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        run.output = QStringLiteral("the child did not end in time\n");
    }
    run.output += QString::fromUtf8(child.readAll());
    // A killed or crashed child has CrashExit and fails even if the pass line was printed.
    run.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
        && run.output.contains(QString::fromLatin1(kPassedLine));
    return run;
}

void checkAtQuit(std::function<QString()> atExit)
{
    atExitCheck = new std::function<QString()>(std::move(atExit));
    new ChildrenWatch(QCoreApplication::instance());
    // atexit handlers run after main returns, so after the QApplication in main has been
    // destroyed.
    std::atexit(&checkAtExit);
}

int networkThreads()
{
    // -1 when /proc is not available.
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        // Skips "." and "..".
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
        FILE* file = std::fopen(path.c_str(), "r");
        if (!file)
            continue; // the thread has just ended
        // comm holds at most 15 characters plus a newline; the newline is cut so the comparison is
        // exact.
        char name[64] = {};
        if (std::fgets(name, sizeof name, file)) {
            name[std::strcspn(name, "\n")] = '\0';
            if (std::strcmp(name, kNetworkThreadName) == 0)
                ++count;
        }
        std::fclose(file);
    }
    ::closedir(tasks);
    return count;
}

HeldRequests::HeldRequests()
{
    // Non-blocking, so accept4 and recv return at once when nothing is pending, which lets
    // readWhatArrived poll.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed port lets the system choose one, read back by getsockname; the backlog is 16
    // connections.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        // Any failure leaves the listener at -1 and port_ at 0, so isListening() is false.
        listener_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
}

QUrl HeldRequests::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
}

bool HeldRequests::waitFor(size_t count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        readWhatArrived();
        // Each connection counts at most once, when its bytes contain the blank line ending the
        // headers.
        size_t whole = 0;
        for (const QByteArray& request : received_)
            whole += request.contains("\r\n\r\n") ? 1 : 0;
        if (whole >= count)
            return true;
        if (timer.elapsed() >= timeoutMs)
            return false;
        // The event loop runs between polls so the client under test can connect and send.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void HeldRequests::readWhatArrived()
{
    for (;;) {
        // Accepts until none are pending; each connection's bytes go to the received_ slot at the
        // same index.
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0)
            break;
        connections_.push_back(connection);
        received_.emplace_back();
    }
    for (size_t i = 0; i < connections_.size(); ++i) {
        char buffer[4096];
        ssize_t n = 0;
        // Reads until recv returns 0 or -1 (nothing more for now); connections are never answered
        // or closed.
        while ((n = ::recv(connections_[i], buffer, sizeof buffer, 0)) > 0)
            received_[i].append(buffer, n);
    }
}

} // namespace QuitCheck
