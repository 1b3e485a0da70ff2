#pragma once

#include "app/HomeSetup.h"

#include <QPointer>
#include <QWidget>

class QStackedLayout;

// The main window's page stack: the home screen at the root, the stream page pushed over it while
// the home screen shows the stream.
class HomeNavigation : public QWidget {
    Q_OBJECT
public:
    explicit HomeNavigation(QWidget* parent = nullptr);
    explicit HomeNavigation(HomeSetup::Options options, QWidget* parent = nullptr);

    HomeSetup* home() const { return home_; }
    // The pushed page, or nothing while the home screen shows.
    QWidget* topPage() const { return top_; }

    // Shows page over the root; the stack owns it from here on.
    void push(QWidget* page);
    // Removes the pushed page (it is deleted once its events are done) and shows the root.
    void pop();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QStackedLayout* stack_;
    HomeSetup* home_;
    QPointer<QWidget> top_;
};
