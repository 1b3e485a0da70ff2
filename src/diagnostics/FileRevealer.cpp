/*
 * Reveals a file through the freedesktop FileManager1 ShowItems call on the given bus, and opens
 * its folder through the injected opener when there is no file, no bus connection, or the call
 * fails. The constructor only stores the bus and the opener; reveal() sends the call
 * asynchronously, and a watcher finishes the work later on the event loop.
 */
#include "diagnostics/FileRevealer.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>

namespace {

// How long the file manager gets to answer before the call counts as failed and the folder
// fallback runs.
constexpr int kFileManagerTimeoutMs = 5000;

} // namespace

void FreedesktopFileRevealer::openWithDesktop(const QUrl& folder)
{
    QDesktopServices::openUrl(folder);
}

FreedesktopFileRevealer::FreedesktopFileRevealer(QDBusConnection bus, FolderOpener openFolder)
    : bus_(std::move(bus))
    , openFolder_(std::move(openFolder))
{
}

void FreedesktopFileRevealer::reveal(const QString& filePath, const QString& folderPath)
{
    const QUrl folder = QUrl::fromLocalFile(folderPath);
    if (filePath.isEmpty() || !bus_.isConnected()) {
        if (!folderPath.isEmpty())
            openFolder_(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // Arguments are the list of fully encoded file URIs and an empty string.
    call << QStringList{QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded)} << QString();
    // The watcher is parented to the application instance, not to this revealer.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kFileManagerTimeoutMs),
                                                QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, openFolder = openFolder_] {
                         if (watcher->isError() && !folder.isEmpty())
                             openFolder(folder);
                         watcher->deleteLater();
                     });
}
