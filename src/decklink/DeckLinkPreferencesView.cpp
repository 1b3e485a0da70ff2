/*
 * Builds the DeckLink preferences controls once, hands the output manager a forwarding object for
 * its notices, and polls the status on a timer. The viewer's choices go through the action
 * methods, which store settings on the manager and, while output runs, restart it by asking the
 * delegate to stop and then start. Manager notices reach the view through ManagerNotices, which
 * holds it by QPointer. While the pop-ups are refilled, refreshingControls_ is set so their
 * changes are not taken for the viewer's. A pending start is tracked by isStarting_ and
 * startingTimestamp_ until it ends.
 */
#include "decklink/DeckLinkPreferencesView.h"

#include "decklink/DeckLinkOutputManager.h"
#include "decklink/DeckLinkOutputManagerDelegate.h"
#include "decklink/DeckLinkPreferencesLook.h"
#include "platform/config/DeploymentSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

// A label of one plain-text line (no interpretation as rich text).
QLabel* makeLineLabel(QWidget* parent, const QString& text, const QFont& font)
{
    auto* label = new QLabel(parent);
    // The format is set before the text, so a device name or address holding "<" shows as typed,
    // never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setText(text);
    return label;
}

// A label of wrapped plain text that the viewer can select and copy.
QLabel* makeWrappingLabel(QWidget* parent, const QFont& font)
{
    // Builds on the line label, so the text stays plain; it is empty until the view fills it.
    auto* label = makeLineLabel(parent, QString(), font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

using namespace DeckLinkPreferencesLook;

// Forwards the output manager's notices to the view while it exists.
class DeckLinkPreferencesView::ManagerNotices final : public DeckLinkOutputManagerDelegate {
public:
    explicit ManagerNotices(DeckLinkPreferencesView* view)
        : view_(view)
    {
    }
    void deckLinkManagerDevicesChanged() override
    {
        // Each forwarder checks view_ first, so a notice that arrives after the view is destroyed
        // does nothing.
        if (view_)
            view_->managerDevicesChanged();
    }
    void deckLinkManagerStateChanged() override
    {
        if (view_)
            view_->managerStateChanged();
    }
    void deckLinkManagerOutputStopped() override
    {
        if (view_)
            view_->managerOutputStopped();
    }
    void deckLinkManagerError(const QString& message) override
    {
        if (view_)
            view_->managerError(message);
    }
    void deckLinkManagerHDRNotSupported() override
    {
        if (view_)
            view_->managerHDRNotSupported();
    }

private:
    // QPointer clears itself when the view is destroyed; the manager is given this object as a
    // shared pointer, so it can outlive the view.
    QPointer<DeckLinkPreferencesView> view_;
};

// Uses default options: the shared manager, a 1000 ms refresh, the steady clock and the deployment
// settings' address.
DeckLinkPreferencesView::DeckLinkPreferencesView(QWidget* parent)
    : DeckLinkPreferencesView(Options{}, parent)
{
}

// options_ is declared before manager_, so manager_ reads the moved-in options rather than the
// moved-from parameter.
DeckLinkPreferencesView::DeckLinkPreferencesView(Options options, QWidget* parent)
    : QWidget(parent)
    , options_(std::move(options))
    , manager_(options_.manager ? options_.manager : DeckLinkOutputManager::shared())
    , notices_(std::make_shared<ManagerNotices>(this))
{
    // The view is sized before setupUI, which places the controls through layoutControls as its
    // last step.
    resize(kPreferredWidth, kPreferredHeight);
    setupUI();
}

DeckLinkPreferencesView::~DeckLinkPreferencesView()
{
    stopRefreshTimer();
    // The delegate is cleared only while it is still this view's object, so a manager already
    // handed to another listener keeps it.
    if (manager_->delegate() == notices_)
        manager_->setDelegate({});
}

void DeckLinkPreferencesView::setDelegate(DeckLinkPreferencesViewDelegate* delegate)
{
    delegate_ = delegate;
    // For a delegate that is not a QObject the cast gives null, the assert fires in debug builds,
    // and delegate() then always returns null.
    delegateGuard_ = dynamic_cast<QObject*>(delegate);
    Q_ASSERT(!delegate || delegateGuard_);
}

DeckLinkPreferencesViewDelegate* DeckLinkPreferencesView::delegate() const
{
    // Once the delegate's QObject is destroyed the guard is null, so the stale raw pointer is
    // never returned.
    return delegateGuard_ ? delegate_ : nullptr;
}

// --- Set-up ---

void DeckLinkPreferencesView::setupUI()
{
    titleLabel_ = makeLineLabel(this, QStringLiteral("Blackmagic Output"), systemFont(14, QFont::Bold));
    setTextColor(titleLabel_, SystemColors::label());

    betaPill_ = new QWidget(this);
    betaPill_->setObjectName(QStringLiteral("betaPill"));
    betaPill_->setAttribute(Qt::WA_StyledBackground);
    betaPill_->setStyleSheet(QStringLiteral("#betaPill { background: %1; border-radius: 8px; }")
                                 .arg(rgba(withAlpha(SystemColors::blue(), 38))));
    betaLabel_ = makeLineLabel(betaPill_, QStringLiteral("BETA"), systemFont(8, QFont::Bold));
    betaLabel_->setProperty("tag", 200);
    setTextColor(betaLabel_, SystemColors::blue());

    statusLabel_ = makeLineLabel(this, QString(), systemFont(11));
    // Called even with empty text so that the fullText property read by statusText() is set from
    // the start and the tooltip is empty.
    setElidedText(statusLabel_, QString());
    statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTextColor(statusLabel_, SystemColors::label());

    formatInfoLabel_ = makeWrappingLabel(this, systemFont(11));
    setTextColor(formatInfoLabel_, SystemColors::secondaryLabel());

    hdrWarningLabel_ = makeWrappingLabel(this, systemFont(11));
    setTextColor(hdrWarningLabel_, SystemColors::orange());
    // Stays hidden until managerHDRNotSupported; managerOutputStopped hides it again.
    hdrWarningLabel_->hide();

    deviceLabel_ = makeLineLabel(this, QStringLiteral("Device:"), systemFont(12));
    deviceLabel_->setProperty("tag", 100);
    setTextColor(deviceLabel_, SystemColors::label());
    devicePopUp_ = new QComboBox(this);
    devicePopUp_->setFont(systemFont(12));
    // activated fires on the viewer's pick, also for the same item again, and not for
    // setCurrentIndex.
    connect(devicePopUp_, &QComboBox::activated, this, [this] { deviceSelectionChanged(); });

    modeLabel_ = makeLineLabel(this, QStringLiteral("Mode:"), systemFont(12));
    modeLabel_->setProperty("tag", 101);
    setTextColor(modeLabel_, SystemColors::label());
    autoModeCheckbox_ = new QCheckBox(QStringLiteral("Auto-detect mode"), this);
    autoModeCheckbox_->setFont(systemFont(12));
    // Automatic matching is the starting state, which is why the mode pop-up is hidden below and
    // the auto label is shown.
    autoModeCheckbox_->setChecked(true);
    connect(autoModeCheckbox_, &QCheckBox::clicked, this, [this] { autoModeChanged(); });
    modePopUp_ = new QComboBox(this);
    modePopUp_->setFont(systemFont(12));
    modePopUp_->hide();
    connect(modePopUp_, &QComboBox::activated, this, [this] { modeSelectionChanged(); });
    modeAutoLabel_ = makeLineLabel(this, QString(), systemFont(11));
    setElidedText(modeAutoLabel_, QStringLiteral("Will match stream format"));
    setTextColor(modeAutoLabel_, SystemColors::secondaryLabel());

    bufferLabel_ = makeLineLabel(this, QStringLiteral("Buffer:"), systemFont(12));
    bufferLabel_->setProperty("tag", 102);
    setTextColor(bufferLabel_, SystemColors::label());
    bufferPopUp_ = new QComboBox(this);
    bufferPopUp_->setFont(systemFont(12));
    // Items are added in kAllOutputBufferLevels order, so a pop-up index is also an index into
    // that list in bufferLevelChanged.
    for (OutputBufferLevel level : kAllOutputBufferLevels)
        bufferPopUp_->addItem(outputBufferLevelDisplayName(level));
    const auto current = std::find(kAllOutputBufferLevels.begin(), kAllOutputBufferLevels.end(), manager_->outputBufferLevel());
    // The manager's level selects its own position, e.g. the third level gives index 2; a level
    // not in the list selects index 1.
    bufferPopUp_->setCurrentIndex(current == kAllOutputBufferLevels.end() ? 1 : int(current - kAllOutputBufferLevels.begin()));
    connect(bufferPopUp_, &QComboBox::activated, this, [this] { bufferLevelChanged(); });

    audioCheckbox_ = new QCheckBox(QStringLiteral("Enable audio output"), this);
    audioCheckbox_->setFont(systemFont(12));
    audioCheckbox_->setChecked(manager_->audioOutputEnabled());
    // clicked, unlike toggled, is not emitted by the setChecked above, so showing the manager's
    // setting does not write it back.
    connect(audioCheckbox_, &QCheckBox::clicked, this, [this] { audioCheckboxChanged(); });

    outputToggleButton_ = new QPushButton(QStringLiteral("Enable Output"), this);
    outputToggleButton_->setFont(systemFont(13, QFont::Medium));
    // toggleBezel_ starts as an invalid colour, so this first call always applies a stylesheet:
    // red while running, blue otherwise.
    setToggleBezel(manager_->isRunning());
    connect(outputToggleButton_, &QPushButton::clicked, this, [this] { handleOutputToggle(); });

    betaFeedbackLabel_ = new QLabel(this);
    betaFeedbackLabel_->setTextFormat(Qt::RichText);
    betaFeedbackLabel_->setWordWrap(true);
    betaFeedbackLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    betaFeedbackLabel_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // With external links off, activating the link only emits linkActivated, which is connected
    // below.
    betaFeedbackLabel_->setOpenExternalLinks(false);
    const QString address = options_.supportEmail.value_or(DeploymentSettings::current().supportEmail).trimmed();
    // An unusable address gives an invalid URL, and the address is then shown as plain styled text
    // with no link.
    feedbackUrl_ = mailtoUrl(address);
    const QString invitation = QStringLiteral("<span style=\"font-size: 10px; color: %1;\">%2</span>")
                                   .arg(rgba(withAlpha(SystemColors::blue(), 217)),
                                       QStringLiteral("This feature is in beta. We'd love your feedback at ").toHtmlEscaped());
    const QString addressStyle =
        QStringLiteral("font-size: 10px; font-weight: 500; text-decoration: none; color: %1;")
            .arg(rgba(withAlpha(SystemColors::blue(), 217)));
    const QString addressHtml = feedbackUrl_.isValid()
        ? QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>")
              .arg(feedbackUrl_.toString(QUrl::FullyEncoded).toHtmlEscaped(), addressStyle, address.toHtmlEscaped())
        : QStringLiteral("<span style=\"%1\">%2</span>").arg(addressStyle, address.toHtmlEscaped());
    betaFeedbackLabel_->setText(invitation + addressHtml);
    // The link's own text is never trusted: the activated link opens the URL built here.
    connect(betaFeedbackLabel_, &QLabel::linkActivated, this, [this] { openFeedbackLink(); });

    // Runs last because refreshDevices uses the device pop-up and the toggle button, and
    // layoutControls needs every child in place.
    manager_->setDelegate(notices_);
    refreshDevices();
    updateStatus();
    startRefreshTimer();
    layoutControls();
}

QUrl DeckLinkPreferencesView::mailtoUrl(const QString& address)
{
    const QString trimmed = address.trimmed();
    const bool plain = std::none_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
    // Rejects empty text, any whitespace or control character, and text without "@"; e.g. "a b@c"
    // gives an invalid URL, "a@b" gives "mailto:a@b".
    if (trimmed.isEmpty() || !plain || !trimmed.contains(QLatin1Char('@')))
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // Decoded: every character of the address is literal ("?" and "&" cannot add headers).
    url.setPath(trimmed, QUrl::DecodedMode);
    // QUrl can still reject the path, and an empty QUrl is then returned.
    return url.isValid() ? url : QUrl();
}

void DeckLinkPreferencesView::openFeedbackLink()
{
    if (!feedbackUrl_.isValid())
        return;
    // An injected opener replaces the desktop handler when one was given.
    if (options_.openUrl)
        options_.openUrl(feedbackUrl_);
    else
        QDesktopServices::openUrl(feedbackUrl_);
}

// --- Refresh ---

void DeckLinkPreferencesView::startRefreshTimer()
{
    // Stopping first leaves a single timer however often this is called; the interval comes from
    // the options, 1000 ms by default.
    stopRefreshTimer();
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(int(options_.refreshInterval.count()));
    QPointer<DeckLinkPreferencesView> weakSelf(this);
    connect(refreshTimer_, &QTimer::timeout, this, [weakSelf] {
        if (weakSelf)
            weakSelf->updateStatus();
    });
    refreshTimer_->start();
}

void DeckLinkPreferencesView::stopRefreshTimer()
{
    // Deleting the timer stops it and drops its connection; deleting null does nothing, so a
    // second stop is harmless.
    delete refreshTimer_;
    refreshTimer_ = nullptr;
}

bool DeckLinkPreferencesView::isRefreshTimerRunning() const
{
    return refreshTimer_ && refreshTimer_->isActive();
}

void DeckLinkPreferencesView::refreshDevices()
{
    // Keeps the chosen device selected while it is still listed.
    const int previous = devicePopUp_->currentIndex();
    // When the list was empty the pop-up held only the placeholder at index 0, which lies outside
    // listedDevices_, so nothing counts as chosen.
    const std::optional<DeckLinkDeviceInfo> chosen = previous >= 0 && previous < int(listedDevices_.size())
        ? std::optional(listedDevices_[previous])
        : std::nullopt;

    // Set while the pop-up is cleared and refilled so that deviceSelectionChanged ignores the
    // index changes this causes.
    refreshingControls_ = true;
    devicePopUp_->clear();
    listedDevices_ = manager_->bridge()->availableOutputDevices();
    // With no devices a placeholder is listed, the pop-up and toggle are disabled, and the mode
    // list is left as it was.
    if (listedDevices_.empty()) {
        devicePopUp_->addItem(QStringLiteral("No Blackmagic devices found"));
        devicePopUp_->setEnabled(false);
        outputToggleButton_->setEnabled(false);
        refreshingControls_ = false;
        return;
    }
    int selected = 0;
    for (size_t i = 0; i < listedDevices_.size(); ++i) {
        devicePopUp_->addItem(listedDevices_[i].displayName);
        // Found by equality, not position: with B chosen from [A, B], a new list [B] selects index
        // 0; if B is gone, index 0 is selected.
        if (chosen && listedDevices_[i] == *chosen)
            selected = int(i);
    }
    devicePopUp_->setCurrentIndex(selected);
    devicePopUp_->setEnabled(true);
    outputToggleButton_->setEnabled(true);
    refreshingControls_ = false;
    // Called after the guard is cleared, and refreshModes sets it again for the mode pop-up.
    refreshModes();
}

void DeckLinkPreferencesView::refreshModes()
{
    const int index = devicePopUp_->currentIndex();
    if (listedDevices_.empty() || index < 0 || index >= int(listedDevices_.size()))
        return;
    refreshingControls_ = true;
    // The bridge is asked with the device's own deviceIndex, not the pop-up index.
    listedModes_ = manager_->bridge()->displayModesForDeviceAtIndex(listedDevices_[index].deviceIndex);
    modePopUp_->clear();
    for (const DeckLinkDisplayModeInfo& mode : listedModes_) {
        // E.g. a 1920×1080 mode at 29.97002997 reads "<name> (1920×1080 @ 29.97fps)": fps2 keeps
        // two decimals.
        modePopUp_->addItem(QStringLiteral("%1 (%2×%3 @ %4fps)")
                                .arg(mode.name)
                                .arg(mode.width)
                                .arg(mode.height)
                                .arg(fps2(mode.frameRate)));
    }
    if (listedModes_.empty())
        modePopUp_->addItem(QStringLiteral("No modes available"));
    refreshingControls_ = false;
}

void DeckLinkPreferencesView::selectModeInPopUp(const DeckLinkDisplayModeInfo& mode)
{
    const auto found = std::find_if(listedModes_.begin(), listedModes_.end(),
        [&](const DeckLinkDisplayModeInfo& listed) { return listed.modeValue == mode.modeValue; });
    const int index = int(found - listedModes_.begin());
    // Matched by modeValue; a mode not listed, or past the pop-up's items, leaves the selection
    // unchanged.
    if (found != listedModes_.end() && index < modePopUp_->count())
        modePopUp_->setCurrentIndex(index);
}

// --- Actions ---

void DeckLinkPreferencesView::deviceSelectionChanged()
{
    if (refreshingControls_)
        return;
    // The new device's modes are listed; a running output is restarted on that device.
    refreshModes();
    if (manager_->isRunning())
        restartOutput();
}

void DeckLinkPreferencesView::autoModeChanged()
{
    setNeedsLayout();
    const bool on = autoModeCheckbox_->isChecked();
    // Stopped and turned off: only the modes are listed. Running and turned on: restart with
    // automatic matching. Running and turned off: list the modes and show the playing one, with no
    // restart. Stopped and turned on changes only the label.
    if (!manager_->isRunning()) {
        if (!on)
            refreshModes();
    } else if (on) {
        restartOutput();
    } else {
        refreshModes();
        if (const std::optional<DeckLinkDisplayModeInfo> mode = manager_->selectedMode())
            selectModeInPopUp(*mode);
    }
    updateAutoModeLabel();
}

void DeckLinkPreferencesView::modeSelectionChanged()
{
    if (refreshingControls_)
        return;
    // The pop-up's choice only matters in manual mode, so in automatic mode a running output is
    // left alone.
    if (manager_->isRunning() && !autoModeCheckbox_->isChecked())
        restartOutput();
}

void DeckLinkPreferencesView::bufferLevelChanged()
{
    const int index = bufferPopUp_->currentIndex();
    if (index < 0 || index >= int(kAllOutputBufferLevels.size()))
        return;
    // The level is stored first, and a running output is then restarted.
    manager_->setOutputBufferLevel(kAllOutputBufferLevels[size_t(index)]);
    if (manager_->isRunning())
        restartOutput();
}

void DeckLinkPreferencesView::audioCheckboxChanged()
{
    // Only stored on the manager: unlike the buffer level, no restart follows.
    manager_->setAudioOutputEnabled(audioCheckbox_->isChecked());
}

void DeckLinkPreferencesView::handleOutputToggle()
{
    // A click starts only when the output is neither running nor starting; otherwise it stops, so
    // a click during "Starting…" cancels the pending start.
    if (!manager_->isRunning() && !isStarting_) {
        enterStartingState();
        requestStartOutput();
        return;
    }
    leaveStartingState();
    if (DeckLinkPreferencesViewDelegate* target = delegate())
        target->deckLinkPreferencesViewDidRequestStop();
}

void DeckLinkPreferencesView::restartOutput()
{
    // The stop refreshes the status, which ends any starting state: the new one begins after it.
    if (DeckLinkPreferencesViewDelegate* target = delegate())
        target->deckLinkPreferencesViewDidRequestStop();
    enterStartingState();
    requestStartOutput();
}

void DeckLinkPreferencesView::requestStartOutput()
{
    const int index = devicePopUp_->currentIndex();
    if (index < 0 || index >= int(listedDevices_.size()))
        return;
    const DeckLinkDeviceInfo device = listedDevices_[size_t(index)];

    // A device that left may have handed its raw index to another one: never start that one instead.
    for (const DeckLinkDeviceInfo& present : manager_->bridge()->availableOutputDevices()) {
        if (present.deviceIndex == device.deviceIndex && present.displayName != device.displayName) {
            refreshDevices();
            // The pop-up is relisted and the start reported as failed; nothing is asked of the
            // delegate.
            outputStartFailed();
            return;
        }
    }

    DeckLinkPreferencesViewDelegate* target = delegate();
    // Without a live delegate no start is requested.
    if (!target)
        return;
    if (autoModeCheckbox_->isChecked()) {
        target->deckLinkPreferencesViewDidRequestStart(device.deviceIndex, std::nullopt);
        return;
    }
    const int modeIndex = modePopUp_->currentIndex();
    // In manual mode a start needs a real listed mode, so the "No modes available" placeholder
    // requests nothing.
    if (modeIndex < 0 || modeIndex >= int(listedModes_.size()))
        return;
    target->deckLinkPreferencesViewDidRequestStart(device.deviceIndex, listedModes_[size_t(modeIndex)]);
}

void DeckLinkPreferencesView::enterStartingState()
{
    isStarting_ = true;
    // Seconds on the monotonic clock, so the age of the starting state can be measured whatever
    // the wall clock does.
    startingTimestamp_ = nowSeconds();
    outputToggleButton_->setText(QStringLiteral("Starting…"));
}

void DeckLinkPreferencesView::leaveStartingState()
{
    isStarting_ = false;
    // The button's text is not reset here.
    startingTimestamp_.reset();
}

// --- The manager's notices ---

void DeckLinkPreferencesView::managerDevicesChanged()
{
    refreshDevices();
}

void DeckLinkPreferencesView::managerStateChanged()
{
    updateStatus();
}

void DeckLinkPreferencesView::managerOutputStopped()
{
    // The HDR warning belongs to the output that stopped, so it is hidden before the status is
    // refreshed.
    hdrWarningLabel_->hide();
    updateStatus();
}

void DeckLinkPreferencesView::managerError(const QString&)
{
    // The failure is reported first; the device list is compared element by element and relisted
    // only when it differs.
    outputStartFailed();
    // A start on a device that has left fails here: the menus then show what is present now.
    if (manager_->bridge()->availableOutputDevices() != listedDevices_)
        refreshDevices();
}

void DeckLinkPreferencesView::managerHDRNotSupported()
{
    hdrWarningLabel_->setText(QStringLiteral(
        "⚠ This device does not support HDR output. Please send SDR content or use an HDR-capable device."));
    hdrWarningLabel_->show();
    // A layout is asked for because the label is now visible and holds text that may wrap.
    setNeedsLayout();
}

// --- Look and layout ---

QString DeckLinkPreferencesView::statusText() const
{
    // Returns the full text stored by setElidedText, not the possibly cut text on screen.
    return statusLabel_->property(kFullTextProperty).toString();
}

QString DeckLinkPreferencesView::modeAutoText() const
{
    return modeAutoLabel_->property(kFullTextProperty).toString();
}

QColor DeckLinkPreferencesView::textColor(const QLabel* label)
{
    // Reads the palette's WindowText role, the role a QLabel draws its text in.
    return label->palette().color(QPalette::WindowText);
}

void DeckLinkPreferencesView::setToggleBezel(bool running)
{
    const QColor bezel = running ? SystemColors::red() : SystemColors::blue();
    // An unchanged colour returns early, so repeated calls do not reapply the stylesheet.
    if (bezel == toggleBezel_)
        return;
    toggleBezel_ = bezel;
    // darker(120) divides the colour's value by 1.2 for the pressed look; alpha 90 prints as 0.353
    // for the disabled one.
    QColor pressed = bezel.darker(120);
    QColor disabled = bezel;
    disabled.setAlpha(90);
    outputToggleButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 7px; padding: 0 12px; }"
                       "QPushButton:pressed { background: %2; }"
                       "QPushButton:disabled { background: %3; color: rgba(255, 255, 255, 0.55); }")
            .arg(rgba(bezel), rgba(pressed), rgba(disabled)));
}

double DeckLinkPreferencesView::nowSeconds() const
{
    const MonotonicClock clock = options_.clock ? options_.clock : steadyMonotonicClock();
    // The clock's reading becomes seconds as a double whatever its unit, e.g. 1500 ms gives 1.5.
    return std::chrono::duration<double>(clock()).count();
}
