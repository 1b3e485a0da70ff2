/*
 * Checks the alert helpers. alertContent gives the title, message and button text for each alert
 * type, and the backend message carries the support address from the current DeploymentSettings.
 * showAlert opens an application-modal QMessageBox and returns at once; it runs its completion
 * when the single button is pressed, and the box is freed afterwards. showSomethingWentWrongAlert
 * called from a worker thread returns before any box exists; the box appears once the main
 * thread's event loop runs, and the completion runs on the main thread. TearDown closes any box a
 * test left open.
 */
#include "diagnostics/Alerts.h"
#include "diagnostics/MainThread.h"
#include "platform/config/DeploymentSettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <gtest/gtest.h>

#include "support/EventLoopWait.h"

#include <atomic>
#include <thread>

namespace {

// Returns the first visible QMessageBox among the top-level widgets, or nullptr. When several are
// shown, which one comes first is not fixed.
QMessageBox* visibleAlert()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// The ASSERT ends only this helper. A box with other than one button is therefore left unclicked,
// while the calling test goes on.
void pressOnlyButton(QMessageBox* box)
{
    ASSERT_EQ(box->buttons().size(), 1);
    box->buttons().first()->click();
}

class AlertsTest : public ::testing::Test {
protected:
    // done(0) hides each box, so the loop ends. The deferred deletes then free the boxes before
    // the next test.
    void TearDown() override
    {
        while (QMessageBox* box = visibleAlert())
            box->done(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(AlertsTest, TextsAndButtonsOfEachType)
{
    DeploymentSettings deployment;
    deployment.supportEmail = QStringLiteral("help@example.test");
    // The current settings are replaced so the backend message includes this address. They are
    // reset at the end so later tests do not see it.
    DeploymentSettings::setCurrent(deployment);
    struct Case {
        AlertType type;
        const char* title;
        const char* message;
        const char* button;
    };
    const Case cases[] = {
        {AlertType::MissingValue, "Hold Up!",
         "We noticed that not all fields have been filled. Please enter your display name and Tavrix code before "
         "continuing.",
         "OK"},
        {AlertType::InvalidTavrixCode, "Invalid Tavrix code",
         "Check that the Tavrix code is correct and that the code is enabled by the room host.", "On it!"},
        {AlertType::BackendError, "Oops!",
         "We encountered an issue connecting to our servers. Please try again later or contact help@example.test if "
         "the issue persists.",
         "OK"},
    };
    for (const Case& c : cases) {
        const AlertContent content = alertContent(c.type);
        EXPECT_EQ(content.title, QString::fromUtf8(c.title));
        EXPECT_EQ(content.message, QString::fromUtf8(c.message));
        EXPECT_EQ(content.button, QString::fromUtf8(c.button));
    }
    DeploymentSettings::setCurrent(DeploymentSettings{});
}

TEST_F(AlertsTest, ShowAlertIsModalAndReturnsBeforeTheButtonIsPressed)
{
    int completions = 0;
    showAlert(QStringLiteral("Title"), QStringLiteral("Message"), QStringLiteral("Got it"), [&] { ++completions; });
    QPointer<QMessageBox> box = visibleAlert();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Title"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Message"));
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), box.data());
    EXPECT_EQ(completions, 0);

    pressOnlyButton(box);
    EXPECT_EQ(completions, 1);
    // The deferred delete is what frees the box; the QPointer turns null once it is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(box) << "the alert is freed once closed";
}

TEST_F(AlertsTest, SomethingWentWrongFromAWorkerThreadCompletesOnTheMainThread)
{
    std::atomic<int> completions{0};
    std::atomic<bool> completedOnMain{false};
    std::thread worker([&] {
        showSomethingWentWrongAlert([&] {
            completedOnMain = isMainThread();
            ++completions;
        });
    });
    worker.join(); // returns without the main thread doing anything
    EXPECT_EQ(visibleAlert(), nullptr);

    ASSERT_TRUE(waitFor([] { return visibleAlert() != nullptr; }));
    QMessageBox* box = visibleAlert();
    EXPECT_EQ(box->text(), QStringLiteral("Something Went Wrong"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Please try again later."));
    EXPECT_EQ(box->buttons().first()->text(), QStringLiteral("OK"));
    // Running pending events alone does not complete the alert; only the button press does.
    QCoreApplication::processEvents();
    EXPECT_EQ(completions.load(), 0);

    pressOnlyButton(box);
    ASSERT_TRUE(waitFor([&] { return completions.load() == 1; }));
    EXPECT_TRUE(completedOnMain.load());
}

TEST_F(AlertsTest, EachCallShowsItsOwnAlertAndNoneNeedsACompletion)
{
    // Neither call passes a completion, and each opens its own box, so two are visible at once.
    showSomethingWentWrongAlert();
    showSomethingWentWrongAlert();
    ASSERT_TRUE(waitFor([] {
        int shown = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            shown += qobject_cast<QMessageBox*>(widget) && widget->isVisible();
        return shown == 2;
    }));
    while (QMessageBox* box = visibleAlert())
        pressOnlyButton(box);
    EXPECT_EQ(visibleAlert(), nullptr);
}

} // namespace
