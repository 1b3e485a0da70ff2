#include "diagnostics/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QSettings::Format format() { return QSettings::NativeFormat; }

// Creates the file with mode 0600 before the store first writes it, and narrows an existing one.
// The store replaces the file on every sync and keeps the mode of the file it replaces.
void makeFilePrivate(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    ::chmod(native.constData(), 0600);
}

template <typename Change>
void write(Change change)
{
    QSettings settings(format(), QSettings::UserScope, QStringLiteral("Vantle"), QStringLiteral("Tavrix"));
    const QString path = settings.fileName();
    makeFilePrivate(path);
    change(settings);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        std::fprintf(stderr, "UserDefaults: cannot write %s\n", qPrintable(path));
    ::chmod(QFile::encodeName(path).constData(), 0600);
}

} // namespace

namespace UserDefaults {

QString filePath()
{
    return QSettings(format(), QSettings::UserScope, QStringLiteral("Vantle"), QStringLiteral("Tavrix")).fileName();
}

std::optional<QString> string(const QString& key)
{
    const QVariant stored = value(key);
    if (!stored.isValid() || !stored.canConvert<QString>())
        return std::nullopt;
    return stored.toString();
}

void setString(const QString& key, const QString& text)
{
    setValue(key, text);
}

QVariant value(const QString& key)
{
    QSettings settings(format(), QSettings::UserScope, QStringLiteral("Vantle"), QStringLiteral("Tavrix"));
    return settings.value(key);
}

void setValue(const QString& key, const QVariant& value)
{
    write([&](QSettings& settings) { settings.setValue(key, value); });
}

void remove(const QString& key)
{
    write([&](QSettings& settings) { settings.remove(key); });
}

void restrictFileToUser()
{
    // Changed through the open file, so a file swapped in meanwhile or a link is never touched.
    const int fd = ::open(QFile::encodeName(filePath()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info{};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0
        && ::fchmod(fd, 0600) != 0)
        std::fprintf(stderr, "UserDefaults: cannot make %s private\n", qPrintable(filePath()));
    ::close(fd);
}

} // namespace UserDefaults
