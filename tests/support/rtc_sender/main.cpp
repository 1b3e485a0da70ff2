// Serves a local WebRTC test stream: prints "listening ws://127.0.0.1:PORT/" once ready.
// --exit-with-stdin: stops when standard input ends (the process that started it has gone).
#include "RtcSenderPipeline.h"
#include "RtcTestSender.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    RtcSenderOptions options;
    // The program name is skipped; --port and its value are removed before parseArguments, so the
    // options parser never sees them.
    QStringList arguments = app.arguments().mid(1);
    quint16 port = 0;
    const int portIndex = arguments.indexOf(QStringLiteral("--port"));
    if (portIndex >= 0 && portIndex + 1 < arguments.size()) {
        // A non-numeric value reads as 0 (the system chooses), and a too-large one wraps, e.g.
        // 70000 becomes 4464.
        port = quint16(arguments[portIndex + 1].toUInt());
        arguments.remove(portIndex, 2);
    }
    const bool exitWithStdin = arguments.removeAll(QStringLiteral("--exit-with-stdin")) > 0;
    // Bad arguments exit with 2; missing elements or a failed listen exit with 1.
    const QString error = options.parseArguments(arguments);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "tavrix-rtc-sender: %s\n", qPrintable(error));
        return 2;
    }
    const QStringList missing = RtcSenderPipeline::missingElements(options);
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "tavrix-rtc-sender: GStreamer elements missing: %s (run scripts/install-deps)\n",
                     qPrintable(missing.join(QStringLiteral(", "))));
        return 1;
    }
    if (exitWithStdin) {
        auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
            char buffer[256];
            // read() returns 0 at end of input and a negative value on error; either one quits,
            // while data that was read is discarded. The notifier is disabled so it stops firing
            // at end of input.
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                notifier->setEnabled(false);
                QCoreApplication::quit();
            }
        });
    }
    RtcTestSender sender(options);
    QObject::connect(&sender, &RtcTestSender::failed, [](const QString& reason) {
        std::fprintf(stderr, "tavrix-rtc-sender: %s\n", qPrintable(reason));
    });
    if (!sender.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "tavrix-rtc-sender: %s\n", qPrintable(sender.errorString()));
        return 1;
    }
    std::printf("listening %s\n", qPrintable(sender.url().toString()));
    // stdout is flushed at once so a process reading through a pipe sees the line without waiting
    // for the buffer to fill.
    std::fflush(stdout);
    return app.exec();
}
