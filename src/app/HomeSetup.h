#pragma once

#include "app/HomeComponents.h"
#include "diagnostics/Alerts.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QMessageBox;
class WhatsNewSheet;
struct HttpResponse;

// The home screen: display name and join code, Play, validation of the code at the backend, and the
// way to the stream page and back. Both values are stored for the next start whenever Play is pressed.
class HomeSetup : public QWidget {
    Q_OBJECT
public:
    static constexpr int kValidationTimeoutMs = 60000;
    static constexpr int kFormWidth = 300;
    static constexpr int kFormHeight = 280;

    // Builds the stream page for an accepted code; onBack leaves it again.
    using StreamFactory =
        std::function<QWidget*(const QString& displayName, const QString& code, std::function<void()> onBack)>;

    struct Options {
        int validationTimeoutMs = kValidationTimeoutMs;
        std::optional<QString> bundleVersion = bundleShortVersion();
        StreamFactory streamFactory; // empty: the stream window
    };

    explicit HomeSetup(QWidget* parent = nullptr);
    explicit HomeSetup(Options options, QWidget* parent = nullptr);
    ~HomeSetup() override;

    // State.
    bool showStream() const { return showStream_; }
    bool showAlert() const { return showAlert_; }
    AlertType alertType() const { return alertType_; }
    QString displayName() const;
    QString tavrixCode() const;
    bool isLoading() const { return isLoading_; }
    bool showWhatsNew() const { return showWhatsNew_; }

    // The Play button's action.
    void playStreamPressed();
    // The screen came on screen in the window (not on returns from the stream page).
    void handleAppear();
    // Leaves the stream page (the stream page's onBack).
    void dismissStream();
    // The stream page asked to be left.
    void handleStreamControllerPop();
    // The page to push for the current name and code.
    QWidget* streamDestination();
    // The alert for the current alert type (not shown yet).
    QMessageBox* makeAlert();

    CustomTextField* displayNameField() const { return displayNameField_; }
    CustomTextField* tavrixCodeField() const { return tavrixCodeField_; }
    CustomButton* playButton() const { return playButton_; }
    HeaderView* header() const { return header_; }
    QWidget* form() const { return form_; }
    QMessageBox* alertBox() const;
    WhatsNewSheet* whatsNewSheet() const;

signals:
    void showStreamChanged(bool shown);

private:
    void buildLayout();
    void handleValidationResponse(const HttpResponse& response);
    void handleShowStreamChange(bool shown);
    void raiseAlert(AlertType type);
    void setShowStream(bool shown);
    void setShowAlert(bool shown);
    void setLoading(bool loading);
    void setShowWhatsNew(bool shown);
    void presentWhatsNew();

    Options options_;
    bool showStream_ = false;
    bool showAlert_ = false;
    AlertType alertType_ = AlertType::MissingValue;
    bool isLoading_ = false;
    bool showWhatsNew_ = false;
    // Answers are taken only for the newest request.
    quint64 currentRequestId_ = 0;

    HeaderView* header_ = nullptr;
    CustomTextField* displayNameField_ = nullptr;
    CustomTextField* tavrixCodeField_ = nullptr;
    CustomButton* playButton_ = nullptr;
    QWidget* form_ = nullptr;
    QPointer<QMessageBox> alertBox_;
    QPointer<WhatsNewSheet> whatsNewSheet_;
};
