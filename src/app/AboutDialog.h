#pragma once

#include <QDialog>

// "About Vantle Tavrix": the name, version and build of the application.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(const QString& version, const QString& build, QWidget* parent = nullptr);
};
