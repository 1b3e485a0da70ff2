#pragma once

#include "app/UpdatePrompts.h"

#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <functional>

class QPushButton;
class QTextBrowser;

// The dialog that offers a newer version: version, date, release notes and a "Download" button that
// opens the release's download page in the browser.
class UpdateAvailableDialog : public QDialog {
    Q_OBJECT
public:
    using UrlOpener = std::function<void(const QUrl&)>;

    UpdateAvailableDialog(const AppcastItem& release, const QString& currentVersion, const QString& notes,
                          UrlOpener opener, QWidget* parent = nullptr);

    QPushButton* downloadButton() const { return download_; }
    QTextBrowser* notesView() const { return notes_; }

private:
    QPushButton* download_;
    QTextBrowser* notes_;
};

// Shows the update dialogs window-modal over the main window (or as their own windows without one).
// Links are opened only when they are https (or http on loopback, for local testing).
class UpdateDialogs : public UpdatePrompts {
public:
    using UrlOpener = UpdateAvailableDialog::UrlOpener;

    static void openInBrowser(const QUrl& url);

    explicit UpdateDialogs(QWidget* parent = nullptr, UrlOpener opener = &UpdateDialogs::openInBrowser);

    void setParentWindow(QWidget* parent) { parent_ = parent; }

    void showUpdateAvailable(const AppcastItem& release, const QString& currentVersion,
                             const QString& notes) override;
    void showUpToDate(const QString& currentVersion) override;
    void showCheckFailed() override;
    void showChecksOff() override;

private:
    void showMessage(const QString& title, const QString& text, const QString& informative, bool warning);

    QPointer<QWidget> parent_;
    UrlOpener opener_;
    QPointer<QDialog> current_; // at most one update dialog at a time
};
