/*
 * Builds and shows the application's warning alerts. alertContent maps each alert type to
 * translated title, message and button texts, with the support address filled into the backend
 * error. showAlert builds a one-button message box on the main thread, reposting itself when
 * called from elsewhere. showSomethingWentWrongAlert always posts a fixed alert to the main
 * thread.
 */
#include "diagnostics/Alerts.h"

#include "diagnostics/MainThread.h"
#include "platform/config/DeploymentSettings.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Every string here is translated in the Alerts context.
QString tr(const char* text)
{
    return QCoreApplication::translate("Alerts", text);
}

} // namespace

AlertContent alertContent(AlertType type)
{
    switch (type) {
    case AlertType::MissingValue:
        return {tr("Hold Up!"),
                tr("We noticed that not all fields have been filled. Please enter your display name and Tavrix "
                   "code before continuing."),
                tr("OK")};
    case AlertType::InvalidTavrixCode:
        return {tr("Invalid Tavrix code"),
                tr("Check that the Tavrix code is correct and that the code is enabled by the room host."),
                tr("On it!")};
    case AlertType::BackendError:
        return {tr("Oops!"),
                tr("We encountered an issue connecting to our servers. Please try again later or contact %1 if the "
                   "issue persists.")
                    .arg(DeploymentSettings::current().supportEmail),
                tr("OK")};
    }
    // This is reached only for a value outside the enumerators, and the alert then has empty
    // texts.
    return {};
}

void showAlert(const QString& title, const QString& message, const QString& button, std::function<void()> completion)
{
    if (!isMainThread()) {
        postToMain([title, message, button, completion = std::move(completion)]() mutable {
            showAlert(title, message, button, std::move(completion));
        });
        return;
    }
    auto* box = new QMessageBox;
    box->setIcon(QMessageBox::Warning);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton* ok = box->addButton(button, QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    // Escape presses the one button too, so that way of closing also ends in finished and runs the
    // completion.
    box->setEscapeButton(ok);
    // The box owns itself and is deleted once closed; nothing keeps its pointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modal for the whole application without a nested event loop: the caller goes on at once and
    // nothing runs "after" the alert except the completion.
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [completion = std::move(completion)](int) {
        if (completion)
            completion();
    });
    box->show();
}

void showSomethingWentWrongAlert(std::function<void()> completion)
{
    // The alert is posted even from the main thread, so it appears only after the current event
    // has been handled.
    postToMain([completion = std::move(completion)]() mutable {
        showAlert(tr("Something Went Wrong"), tr("Please try again later."), tr("OK"), std::move(completion));
    });
}
