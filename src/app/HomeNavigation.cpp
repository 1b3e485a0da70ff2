/*
 * Keeps the home screen as the permanent root of a stacked layout, with at most one page over it.
 * The home screen's showStreamChanged drives the stack: true pushes a freshly built stream page
 * and false pops it. push pops any earlier page first, so pages never pile up.
 */
#include "app/HomeNavigation.h"

#include <QShowEvent>
#include <QStackedLayout>

HomeNavigation::HomeNavigation(QWidget* parent)
    : HomeNavigation(HomeSetup::Options{}, parent)
{
}

HomeNavigation::HomeNavigation(HomeSetup::Options options, QWidget* parent)
    : QWidget(parent)
    , stack_(new QStackedLayout(this))
    , home_(new HomeSetup(std::move(options), this))
{
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(home_);
    connect(home_, &HomeSetup::showStreamChanged, this, [this](bool shown) {
        if (shown)
            push(home_->streamDestination());
        else
            pop();
    });
}

void HomeNavigation::push(QWidget* page)
{
    if (!page)
        return;
    pop();
    top_ = page;
    stack_->addWidget(page);
    stack_->setCurrentWidget(page);
    page->setFocus();
}

void HomeNavigation::pop()
{
    if (!top_)
        return;
    QWidget* page = top_;
    top_ = nullptr;
    stack_->setCurrentWidget(home_);
    stack_->removeWidget(page);
    // Hiding the page before deleteLater keeps it off screen until it is destroyed.
    page->hide();
    page->deleteLater();
}

void HomeNavigation::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Coming on screen with the window, not a window brought back from the dock or a page change.
    if (!event->spontaneous())
        home_->handleAppear();
}
