/*
 * Checks FreedesktopFileRevealer against a private dbus-daemon started for each test. A fake
 * object, registered under the file-manager service name, records each ShowItems call. The
 * revealer is given a bus connection and a fallback callback that is meant to receive a folder
 * URL. When the fake service answers, it must receive the file as a file URI with an empty startup
 * id, and the fallback must not run. With no service, no bus or no file, the fallback must be
 * called with the folder.
 */
#include "diagnostics/FileRevealer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "support/EventLoopWait.h"

namespace {

// Stands in for the desktop's file manager on a private bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry per ShowItems call, holding the URIs it was given.
    QList<QStringList> shown;
    QStringList startupIds;

public slots:
    // ExportAllSlots exports this slot as the D-Bus method of the same name.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        shown << uris;
        startupIds << startupId;
    }
};

class FreedesktopFileRevealerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // --print-address=1 writes the bus address to standard output; SetUp reads it from the
        // first line.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return daemon.canReadLine(); }));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }

    void TearDown() override
    {
        // Qt keeps connections by name. Dropping them lets the next test connect under the same
        // names to its own new daemon.
        QDBusConnection::disconnectFromBus(QStringLiteral("tavrix-file-manager"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tavrix-revealer"));
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished(3000);
        }
    }

    QDBusConnection bus(const QString& name) { return QDBusConnection::connectToBus(address, name); }

    QProcess daemon;
    QString address;
};

TEST_F(FreedesktopFileRevealerTest, AsksTheFileManagerToShowTheFile)
{
    FakeFileManager fileManager;
    QDBusConnection service = bus(QStringLiteral("tavrix-file-manager"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    QList<QUrl> opened;
    FreedesktopFileRevealer revealer(bus(QStringLiteral("tavrix-revealer")), [&](const QUrl& url) { opened << url; });
    revealer.reveal(QStringLiteral("/home/ann/.local/share/Vantle/Tavrix/Logs/vantle-tavrix_2024 a;b.log"),
                    QStringLiteral("/home/ann/.local/share/Vantle/Tavrix/Logs"));
    ASSERT_TRUE(waitFor([&] { return !fileManager.shown.isEmpty(); }));
    EXPECT_EQ(fileManager.shown.first(),
              QStringList{QStringLiteral("file:///home/ann/.local/share/Vantle/Tavrix/Logs/vantle-tavrix_2024%20a;b.log")});
    EXPECT_EQ(fileManager.startupIds.first(), QString());
    // Gives a fallback call that was wrongly queued the chance to run before the check that it did
    // not.
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(FreedesktopFileRevealerTest, OpensTheFolderWhenNoFileManagerAnswers)
{
    struct Case {
        const char* label;
        bool connected;
        QString file;
    };
    const Case cases[] = {
        {"no file manager on the bus", true, QStringLiteral("/tmp/logs/a.log")},
        {"no bus", false, QStringLiteral("/tmp/logs/a.log")},
        {"no log file", true, QString()},
    };
    for (const Case& c : cases) {
        QList<QUrl> opened;
        QDBusConnection connection =
            c.connected ? bus(QStringLiteral("tavrix-revealer")) : QDBusConnection(QStringLiteral("tavrix-no-bus"));
        FreedesktopFileRevealer revealer(connection, [&](const QUrl& url) { opened << url; });
        // An empty file path also leads to the folder being opened, even when the bus works.
        revealer.reveal(c.file, QStringLiteral("/tmp/logs"));
        ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); })) << c.label;
        EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/logs"))}) << c.label;
    }
}

} // namespace

#include "FileRevealerTest.moc"
