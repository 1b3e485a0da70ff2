#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>

// Shows a file, selected, in a file-manager window of its folder.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const QString& filePath, const QString& folderPath) = 0;
};

// Asks the desktop's file manager over D-Bus (org.freedesktop.FileManager1.ShowItems); when no file
// manager answers, opens the folder with the desktop's default handler instead. Main thread.
class FreedesktopFileRevealer : public FileRevealer {
public:
    using FolderOpener = std::function<void(const QUrl& folder)>;

    static void openWithDesktop(const QUrl& folder);

    explicit FreedesktopFileRevealer(QDBusConnection bus = QDBusConnection::sessionBus(),
                                     FolderOpener openFolder = &FreedesktopFileRevealer::openWithDesktop);

    void reveal(const QString& filePath, const QString& folderPath) override;

private:
    QDBusConnection bus_;
    FolderOpener openFolder_;
};
