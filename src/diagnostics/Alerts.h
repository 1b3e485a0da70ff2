#pragma once

#include <QString>

#include <functional>

// The home screen's alerts.
enum class AlertType { MissingValue, InvalidTavrixCode, BackendError };

struct AlertContent {
    QString title;
    QString message;
    QString button;
};

AlertContent alertContent(AlertType type);

// Shows an application-modal alert with one button and returns at once; the completion runs on the
// main thread after the button is pressed. Whatever the completion touches may be gone by then, so it
// should hold its objects weakly. Main thread (calls from elsewhere are moved there).
void showAlert(const QString& title, const QString& message, const QString& button,
               std::function<void()> completion = {});

// "Something Went Wrong" / "Please try again later." / "OK". Any thread; returns at once and shows
// the alert on the main thread.
void showSomethingWentWrongAlert(std::function<void()> completion = {});
