#pragma once

#include <QByteArray>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// For its lifetime the C library formats numbers as in Germany ("4,2") where a German locale is
// installed or can be built with localedef, and Qt's default locale is German; both are put back
// afterwards.
class GermanLocaleScope {
public:
    GermanLocaleScope()
        : previousQtLocale_(QLocale())
        , previousCLocale_(std::setlocale(LC_ALL, nullptr))
    {
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            if (const char* built = builtLocaleDirectory()) {
                ::setenv("LOCPATH", built, 1);
                locpathSet_ = true;
                std::setlocale(LC_ALL, "de_DE.UTF-8");
            }
        }
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    ~GermanLocaleScope()
    {
        if (locpathSet_)
            ::unsetenv("LOCPATH");
        std::setlocale(LC_ALL, previousCLocale_.constData());
        QLocale::setDefault(previousQtLocale_);
    }

    // Whether printf-style formatting in the C library now writes a decimal comma.
    static bool cLibraryUsesDecimalComma()
    {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 4.2);
        return std::strcmp(text, "4,2") == 0;
    }

private:
    // A German locale compiled once per process into a temporary folder; null when impossible.
    static const char* builtLocaleDirectory()
    {
        static QTemporaryDir dir;
        static const QByteArray path = [] {
            const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
            if (localedef.isEmpty() || !dir.isValid())
                return QByteArray();
            QProcess process;
            process.start(localedef, {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                      QStringLiteral("UTF-8"), dir.path() + QStringLiteral("/de_DE.UTF-8")});
            process.waitForFinished(60000);
            return dir.path().toLocal8Bit();
        }();
        return path.isEmpty() ? nullptr : path.constData();
    }

    QLocale previousQtLocale_;
    QByteArray previousCLocale_;
    bool locpathSet_ = false;
};
