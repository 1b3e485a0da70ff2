#pragma once

// The DeckLink preferences popover: device, display mode (or automatic matching), buffer level and
// embedded audio, and the output's start and stop. It shows the state of the output manager, is its
// delegate while it exists, refreshes itself every second while shown, and asks the stream window
// to start or stop the output. Main thread only.

#include "decklink/DeckLinkDeviceInfo.h"
#include "decklink/DeckLinkDisplayModeInfo.h"
#include "diagnostics/MonotonicClock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DeckLinkOutputManager;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

// What the popover asks of the stream window.
class DeckLinkPreferencesViewDelegate {
public:
    virtual ~DeckLinkPreferencesViewDelegate() = default;
    // deviceIndex: the bridge's raw index; mode: none for automatic matching.
    virtual void deckLinkPreferencesViewDidRequestStart(int64_t deviceIndex,
        const std::optional<DeckLinkDisplayModeInfo>& mode) = 0;
    virtual void deckLinkPreferencesViewDidRequestStop() = 0;
};

struct DeckLinkPreferencesViewOptions {
    std::shared_ptr<DeckLinkOutputManager> manager; // null: DeckLinkOutputManager::shared()
    std::chrono::milliseconds refreshInterval{1000};
    std::chrono::milliseconds startingTimeout{10000}; // "Starting…" at most this long while running
    MonotonicClock clock;                             // null: the steady clock
    std::optional<QString> supportEmail;              // none: the deployment settings' address
    std::function<void(const QUrl&)> openUrl;         // null: the desktop's handler (mail client)
};

class DeckLinkPreferencesView : public QWidget {
    Q_OBJECT
public:
    using Options = DeckLinkPreferencesViewOptions;

    static constexpr int kPreferredWidth = 320;
    static constexpr int kPreferredHeight = 362;
    static constexpr int kMinimumDriverMajorVersion = 14;

    explicit DeckLinkPreferencesView(QWidget* parent = nullptr);
    explicit DeckLinkPreferencesView(Options options, QWidget* parent = nullptr);
    ~DeckLinkPreferencesView() override;

    // Held weakly: the delegate must be a QObject.
    void setDelegate(DeckLinkPreferencesViewDelegate* delegate);
    DeckLinkPreferencesViewDelegate* delegate() const;
    const std::shared_ptr<DeckLinkOutputManager>& manager() const { return manager_; }

    void updateStatus();
    void refreshDevices();
    void refreshModes();
    void outputStartFailed();
    void startRefreshTimer();
    void stopRefreshTimer();
    bool isRefreshTimerRunning() const;
    bool isStarting() const { return isStarting_; }

    // The actions of the controls, also run by the controls themselves.
    void deviceSelectionChanged();
    void autoModeChanged();
    void modeSelectionChanged();
    void bufferLevelChanged();
    void audioCheckboxChanged();
    void handleOutputToggle();

    // The output manager's notices.
    void managerDevicesChanged();
    void managerStateChanged();
    void managerOutputStopped();
    void managerError(const QString& message);
    void managerHDRNotSupported();

    // The mail link of the feedback label; opened when the link is activated.
    QUrl feedbackUrl() const { return feedbackUrl_; }
    void openFeedbackLink();
    // "mailto:" + the address, percent-encoded; an address that holds no "@" gives an invalid URL.
    static QUrl mailtoUrl(const QString& address);

    // The parts, for the stream window and tests.
    QLabel* titleLabel() const { return titleLabel_; }
    QWidget* betaPill() const { return betaPill_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QComboBox* devicePopUp() const { return devicePopUp_; }
    QComboBox* modePopUp() const { return modePopUp_; }
    QLabel* modeAutoLabel() const { return modeAutoLabel_; }
    QCheckBox* autoModeCheckbox() const { return autoModeCheckbox_; }
    QComboBox* bufferPopUp() const { return bufferPopUp_; }
    QCheckBox* audioCheckbox() const { return audioCheckbox_; }
    QPushButton* outputToggleButton() const { return outputToggleButton_; }
    QLabel* betaFeedbackLabel() const { return betaFeedbackLabel_; }
    QLabel* formatInfoLabel() const { return formatInfoLabel_; }
    QLabel* hdrWarningLabel() const { return hdrWarningLabel_; }
    QLabel* deviceLabel() const { return deviceLabel_; }
    QLabel* modeLabel() const { return modeLabel_; }
    QLabel* bufferLabel() const { return bufferLabel_; }
    // The full texts of the one-line labels (shown cut at the tail when they do not fit).
    QString statusText() const;
    QString modeAutoText() const;
    // The devices and modes the pop-ups list, as of their last refresh.
    const std::vector<DeckLinkDeviceInfo>& listedDevices() const { return listedDevices_; }
    const std::vector<DeckLinkDisplayModeInfo>& listedModes() const { return listedModes_; }
    // The colour a label's text is drawn in, and the toggle's bezel colour.
    static QColor textColor(const QLabel* label);
    QColor toggleBezelColor() const { return toggleBezel_; }

    // Places the controls (also run on every resize and whenever a layout was asked for).
    void layoutControls();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class ManagerNotices;

    void setupUI();
    void updateAutoModeLabel();
    void selectModeInPopUp(const DeckLinkDisplayModeInfo& mode);
    void restartOutput();
    void requestStartOutput();
    void enterStartingState();
    void leaveStartingState();
    void setToggleBezel(bool running);
    void setNeedsLayout();
    double nowSeconds() const;

    const Options options_;
    DeckLinkPreferencesViewDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateGuard_;
    const std::shared_ptr<DeckLinkOutputManager> manager_;
    std::shared_ptr<ManagerNotices> notices_;

    QLabel* titleLabel_ = nullptr;
    QWidget* betaPill_ = nullptr;
    QLabel* betaLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QComboBox* devicePopUp_ = nullptr;
    QComboBox* modePopUp_ = nullptr;
    QLabel* modeAutoLabel_ = nullptr;
    QCheckBox* autoModeCheckbox_ = nullptr;
    QComboBox* bufferPopUp_ = nullptr;
    QCheckBox* audioCheckbox_ = nullptr;
    QPushButton* outputToggleButton_ = nullptr;
    QLabel* betaFeedbackLabel_ = nullptr;
    QLabel* formatInfoLabel_ = nullptr;
    QLabel* hdrWarningLabel_ = nullptr;
    QLabel* deviceLabel_ = nullptr;
    QLabel* modeLabel_ = nullptr;
    QLabel* bufferLabel_ = nullptr;
    bool isStarting_ = false;
    std::optional<double> startingTimestamp_;
    QTimer* refreshTimer_ = nullptr;
    QColor toggleBezel_;
    QUrl feedbackUrl_;
    std::vector<DeckLinkDeviceInfo> listedDevices_;
    std::vector<DeckLinkDisplayModeInfo> listedModes_;
    bool layoutPending_ = false;
    bool refreshingControls_ = false; // the pop-ups are being refilled: their signals are not the user's
};
