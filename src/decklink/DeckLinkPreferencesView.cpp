#include "decklink/DeckLinkPreferencesView.h"

#include "decklink/DeckLinkOutputManager.h"
#include "decklink/DeckLinkOutputManagerDelegate.h"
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

// The semantic colours of the dark appearance.
const QColor kLabelColor(255, 255, 255, 217);
const QColor kSecondaryLabelColor(235, 235, 245, 153);
const QColor kSystemBlue(10, 132, 255);
const QColor kSystemRed(255, 69, 58);
const QColor kSystemGreen(48, 209, 88);
const QColor kSystemYellow(255, 214, 10);
const QColor kSystemOrange(255, 159, 10);

const char* const kFullTextProperty = "fullText";

QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QString rgba(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

QString fps2(double rate)
{
    return QString::asprintf("%.2f", rate);
}

bool formatDetected(const DeckLinkOutputManager& manager)
{
    return manager.detectedFrameRate() > 0 && manager.detectedWidth() >= 1 && manager.detectedHeight() >= 1;
}

QString primariesName(const DeckLinkOutputManager& manager)
{
    return manager.detectedColorPrimaries() == DeckLinkColorPrimariesRec2020 ? QStringLiteral("Rec.2020")
                                                                              : QStringLiteral("Rec.709");
}

// A label of one plain-text line (no interpretation as rich text).
QLabel* makeLineLabel(QWidget* parent, const QString& text, const QFont& font)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setText(text);
    return label;
}

// A label of wrapped plain text that the viewer can select and copy.
QLabel* makeWrappingLabel(QWidget* parent, const QFont& font)
{
    auto* label = makeLineLabel(parent, QString(), font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// Shows text cut at the tail to fit the label's width; the full text stays in the label's property.
void setElidedText(QLabel* label, const QString& text)
{
    label->setProperty(kFullTextProperty, text);
    const int width = label->width() > 0 ? label->width() : DeckLinkPreferencesView::kPreferredWidth - 32;
    const QString shown = QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, width);
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}

// The height of a wrapping label at width, at most maxLines lines and at least minimum.
int wrappedHeight(const QLabel* label, int width, int maxLines, int minimum)
{
    const int natural = label->text().isEmpty() ? 0 : label->heightForWidth(width);
    const int cap = QFontMetrics(label->font()).lineSpacing() * maxLines + 2;
    return std::max(std::min(natural, cap), minimum);
}

} // namespace

// Forwards the output manager's notices to the view while it exists.
class DeckLinkPreferencesView::ManagerNotices final : public DeckLinkOutputManagerDelegate {
public:
    explicit ManagerNotices(DeckLinkPreferencesView* view)
        : view_(view)
    {
    }
    void deckLinkManagerDevicesChanged() override
    {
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
    QPointer<DeckLinkPreferencesView> view_;
};

DeckLinkPreferencesView::DeckLinkPreferencesView(QWidget* parent)
    : DeckLinkPreferencesView(Options{}, parent)
{
}

DeckLinkPreferencesView::DeckLinkPreferencesView(Options options, QWidget* parent)
    : QWidget(parent)
    , options_(std::move(options))
    , manager_(options_.manager ? options_.manager : DeckLinkOutputManager::shared())
    , notices_(std::make_shared<ManagerNotices>(this))
{
    resize(kPreferredWidth, kPreferredHeight);
    setupUI();
}

DeckLinkPreferencesView::~DeckLinkPreferencesView()
{
    stopRefreshTimer();
    if (manager_->delegate() == notices_)
        manager_->setDelegate({});
}

void DeckLinkPreferencesView::setDelegate(DeckLinkPreferencesViewDelegate* delegate)
{
    delegate_ = delegate;
    delegateGuard_ = dynamic_cast<QObject*>(delegate);
    Q_ASSERT(!delegate || delegateGuard_);
}

DeckLinkPreferencesViewDelegate* DeckLinkPreferencesView::delegate() const
{
    return delegateGuard_ ? delegate_ : nullptr;
}

// --- Set-up ---

void DeckLinkPreferencesView::setupUI()
{
    titleLabel_ = makeLineLabel(this, QStringLiteral("Blackmagic Output"), systemFont(14, QFont::Bold));
    setTextColor(titleLabel_, kLabelColor);

    betaPill_ = new QWidget(this);
    betaPill_->setObjectName(QStringLiteral("betaPill"));
    betaPill_->setAttribute(Qt::WA_StyledBackground);
    betaPill_->setStyleSheet(QStringLiteral("#betaPill { background: %1; border-radius: 8px; }")
                                 .arg(rgba(QColor(kSystemBlue.red(), kSystemBlue.green(), kSystemBlue.blue(), 38))));
    betaLabel_ = makeLineLabel(betaPill_, QStringLiteral("BETA"), systemFont(8, QFont::Bold));
    betaLabel_->setProperty("tag", 200);
    setTextColor(betaLabel_, kSystemBlue);

    statusLabel_ = makeLineLabel(this, QString(), systemFont(11));
    setElidedText(statusLabel_, QString());
    statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTextColor(statusLabel_, kLabelColor);

    formatInfoLabel_ = makeWrappingLabel(this, systemFont(11));
    setTextColor(formatInfoLabel_, kSecondaryLabelColor);

    hdrWarningLabel_ = makeWrappingLabel(this, systemFont(11));
    setTextColor(hdrWarningLabel_, kSystemOrange);
    hdrWarningLabel_->hide();

    deviceLabel_ = makeLineLabel(this, QStringLiteral("Device:"), systemFont(12));
    deviceLabel_->setProperty("tag", 100);
    setTextColor(deviceLabel_, kLabelColor);
    devicePopUp_ = new QComboBox(this);
    devicePopUp_->setFont(systemFont(12));
    connect(devicePopUp_, &QComboBox::activated, this, [this] { deviceSelectionChanged(); });

    modeLabel_ = makeLineLabel(this, QStringLiteral("Mode:"), systemFont(12));
    modeLabel_->setProperty("tag", 101);
    setTextColor(modeLabel_, kLabelColor);
    autoModeCheckbox_ = new QCheckBox(QStringLiteral("Auto-detect mode"), this);
    autoModeCheckbox_->setFont(systemFont(12));
    autoModeCheckbox_->setChecked(true);
    connect(autoModeCheckbox_, &QCheckBox::clicked, this, [this] { autoModeChanged(); });
    modePopUp_ = new QComboBox(this);
    modePopUp_->setFont(systemFont(12));
    modePopUp_->hide();
    connect(modePopUp_, &QComboBox::activated, this, [this] { modeSelectionChanged(); });
    modeAutoLabel_ = makeLineLabel(this, QString(), systemFont(11));
    setElidedText(modeAutoLabel_, QStringLiteral("Will match stream format"));
    setTextColor(modeAutoLabel_, kSecondaryLabelColor);

    bufferLabel_ = makeLineLabel(this, QStringLiteral("Buffer:"), systemFont(12));
    bufferLabel_->setProperty("tag", 102);
    setTextColor(bufferLabel_, kLabelColor);
    bufferPopUp_ = new QComboBox(this);
    bufferPopUp_->setFont(systemFont(12));
    for (OutputBufferLevel level : kAllOutputBufferLevels)
        bufferPopUp_->addItem(outputBufferLevelDisplayName(level));
    const auto current = std::find(kAllOutputBufferLevels.begin(), kAllOutputBufferLevels.end(), manager_->outputBufferLevel());
    bufferPopUp_->setCurrentIndex(current == kAllOutputBufferLevels.end() ? 1 : int(current - kAllOutputBufferLevels.begin()));
    connect(bufferPopUp_, &QComboBox::activated, this, [this] { bufferLevelChanged(); });

    audioCheckbox_ = new QCheckBox(QStringLiteral("Enable audio output"), this);
    audioCheckbox_->setFont(systemFont(12));
    audioCheckbox_->setChecked(manager_->audioOutputEnabled());
    connect(audioCheckbox_, &QCheckBox::clicked, this, [this] { audioCheckboxChanged(); });

    outputToggleButton_ = new QPushButton(QStringLiteral("Enable Output"), this);
    outputToggleButton_->setFont(systemFont(13, QFont::Medium));
    setToggleBezel(manager_->isRunning());
    connect(outputToggleButton_, &QPushButton::clicked, this, [this] { handleOutputToggle(); });

    betaFeedbackLabel_ = new QLabel(this);
    betaFeedbackLabel_->setTextFormat(Qt::RichText);
    betaFeedbackLabel_->setWordWrap(true);
    betaFeedbackLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    betaFeedbackLabel_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    betaFeedbackLabel_->setOpenExternalLinks(false);
    const QString address = options_.supportEmail.value_or(DeploymentSettings::current().supportEmail).trimmed();
    feedbackUrl_ = mailtoUrl(address);
    const QString invitation = QStringLiteral("<span style=\"font-size: 10px; color: %1;\">%2</span>")
                                   .arg(rgba(QColor(kSystemBlue.red(), kSystemBlue.green(), kSystemBlue.blue(), 217)),
                                       QStringLiteral("This feature is in beta. We'd love your feedback at ").toHtmlEscaped());
    const QString addressStyle =
        QStringLiteral("font-size: 10px; font-weight: 500; text-decoration: none; color: %1;")
            .arg(rgba(QColor(kSystemBlue.red(), kSystemBlue.green(), kSystemBlue.blue(), 217)));
    const QString addressHtml = feedbackUrl_.isValid()
        ? QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>")
              .arg(feedbackUrl_.toString(QUrl::FullyEncoded).toHtmlEscaped(), addressStyle, address.toHtmlEscaped())
        : QStringLiteral("<span style=\"%1\">%2</span>").arg(addressStyle, address.toHtmlEscaped());
    betaFeedbackLabel_->setText(invitation + addressHtml);
    // The link's own text is never trusted: the activated link opens the URL built here.
    connect(betaFeedbackLabel_, &QLabel::linkActivated, this, [this] { openFeedbackLink(); });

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
    if (trimmed.isEmpty() || !plain || !trimmed.contains(QLatin1Char('@')))
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // Decoded: every character of the address is literal ("?" and "&" cannot add headers).
    url.setPath(trimmed, QUrl::DecodedMode);
    return url.isValid() ? url : QUrl();
}

void DeckLinkPreferencesView::openFeedbackLink()
{
    if (!feedbackUrl_.isValid())
        return;
    if (options_.openUrl)
        options_.openUrl(feedbackUrl_);
    else
        QDesktopServices::openUrl(feedbackUrl_);
}

// --- Refresh ---

void DeckLinkPreferencesView::startRefreshTimer()
{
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
    const std::optional<DeckLinkDeviceInfo> chosen = previous >= 0 && previous < int(listedDevices_.size())
        ? std::optional(listedDevices_[previous])
        : std::nullopt;

    refreshingControls_ = true;
    devicePopUp_->clear();
    listedDevices_ = manager_->bridge()->availableOutputDevices();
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
        if (chosen && listedDevices_[i] == *chosen)
            selected = int(i);
    }
    devicePopUp_->setCurrentIndex(selected);
    devicePopUp_->setEnabled(true);
    outputToggleButton_->setEnabled(true);
    refreshingControls_ = false;
    refreshModes();
}

void DeckLinkPreferencesView::refreshModes()
{
    const int index = devicePopUp_->currentIndex();
    if (listedDevices_.empty() || index < 0 || index >= int(listedDevices_.size()))
        return;
    refreshingControls_ = true;
    listedModes_ = manager_->bridge()->displayModesForDeviceAtIndex(listedDevices_[index].deviceIndex);
    modePopUp_->clear();
    for (const DeckLinkDisplayModeInfo& mode : listedModes_) {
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
    if (found != listedModes_.end() && index < modePopUp_->count())
        modePopUp_->setCurrentIndex(index);
}

void DeckLinkPreferencesView::updateAutoModeLabel()
{
    if (!autoModeCheckbox_->isChecked())
        return;
    setTextColor(modeAutoLabel_, kSecondaryLabelColor);
    QString text;
    if (manager_->isRunning()) {
        const std::optional<DeckLinkDisplayModeInfo> mode = manager_->selectedMode();
        if (formatDetected(*manager_) && mode) {
            text = QStringLiteral("✓ Matched: %1 (%2×%3 @ %4fps)")
                       .arg(mode->name)
                       .arg(mode->width)
                       .arg(mode->height)
                       .arg(fps2(mode->frameRate));
        } else {
            text = QStringLiteral("Waiting for stream to detect format…");
        }
    } else {
        text = QStringLiteral("Will match stream format automatically");
    }
    setElidedText(modeAutoLabel_, text);
}

void DeckLinkPreferencesView::updateStatus()
{
    const std::shared_ptr<DeckLinkBridge>& bridge = manager_->bridge();
    const bool running = manager_->isRunning();
    const QString minimum = QString::number(kMinimumDriverMajorVersion);

    if (!bridge->isAPIAvailable()) {
        setElidedText(statusLabel_, QStringLiteral("⚠ Blackmagic Desktop Video drivers not installed"));
        setTextColor(statusLabel_, kSystemOrange);
        formatInfoLabel_->setText(
            QStringLiteral("Install Blackmagic Desktop Video ") + minimum + QStringLiteral(".0 or later and restart the app."));
        outputToggleButton_->setEnabled(false);
        setToggleBezel(running);
        setNeedsLayout();
        return;
    }
    const int32_t major = bridge->driverMajorVersion();
    if (major >= 1 && major < kMinimumDriverMajorVersion) {
        const QString version = bridge->driverVersionString().value_or(QString::number(major) + QStringLiteral(".x"));
        setElidedText(statusLabel_, QStringLiteral("⚠ Desktop Video ") + version + QStringLiteral(" is too old"));
        setTextColor(statusLabel_, kSystemOrange);
        formatInfoLabel_->setText(QStringLiteral("Please update to Desktop Video ") + minimum
            + QStringLiteral(".0 or later. Your hardware may require a specific driver version — check Blackmagic support."));
        outputToggleButton_->setEnabled(false);
        setToggleBezel(running);
        setNeedsLayout();
        return;
    }

    const bool detected = formatDetected(*manager_);
    const QString depth = manager_->is10BitOutput() ? QStringLiteral("10-bit") : QStringLiteral("8-bit");
    const DeckLinkTransferFunction transfer = manager_->detectedTransferFunction();
    const QString primaries = primariesName(*manager_);
    const QString hdrName = transfer == DeckLinkTransferFunctionHLG ? QStringLiteral(" HLG")
        : transfer == DeckLinkTransferFunctionPQ                     ? QStringLiteral(" PQ")
                                                                     : QString();
    const QString colour = primaries + (hdrName.isEmpty() ? QStringLiteral(" SDR") : hdrName);
    const QString suffix = detected ? QStringLiteral(" · ") + depth + QLatin1Char(' ') + colour : QString();

    if (running) {
        const std::optional<DeckLinkDisplayModeInfo> mode = manager_->selectedMode();
        if (!mode) {
            setElidedText(statusLabel_, QStringLiteral("● Output active"));
            setTextColor(statusLabel_, kSystemGreen);
        } else if (manager_->isSlateActive()) {
            setElidedText(statusLabel_, QStringLiteral("● Slate — ") + mode->name);
            setTextColor(statusLabel_, kSystemYellow);
        } else {
            setElidedText(statusLabel_, QStringLiteral("● Output active — ") + mode->name + suffix);
            setTextColor(statusLabel_, kSystemGreen);
        }
        if (mode)
            selectModeInPopUp(*mode);

        if (isStarting_) {
            const bool timedOut = startingTimestamp_
                && nowSeconds() - *startingTimestamp_
                    > std::chrono::duration<double>(options_.startingTimeout).count();
            if (manager_->framesCompleted() > 0 || timedOut)
                leaveStartingState();
        }
        outputToggleButton_->setText(isStarting_ ? QStringLiteral("Starting…") : QStringLiteral("Disable Output"));
    } else {
        leaveStartingState();
        const size_t deviceCount = bridge->availableOutputDevices().size();
        if (deviceCount == 0) {
            setElidedText(statusLabel_, QStringLiteral("No Blackmagic device found"));
            setTextColor(statusLabel_, kSystemOrange);
        } else {
            QString text = QStringLiteral("Ready — %1 device(s)").arg(deviceCount);
            if (const std::optional<QString> version = bridge->driverVersionString())
                text += QStringLiteral(" · DV ") + *version;
            setElidedText(statusLabel_, text);
            setTextColor(statusLabel_, kSecondaryLabelColor);
        }
        outputToggleButton_->setText(QStringLiteral("Enable Output"));
    }

    if (running && detected) {
        formatInfoLabel_->setText(QStringLiteral("Stream: %1×%2 @ %3fps · ")
                                      .arg(manager_->detectedWidth())
                                      .arg(manager_->detectedHeight())
                                      .arg(fps2(manager_->detectedFrameRate()))
            + depth + QLatin1Char(' ') + primaries + hdrName);
    } else if (running && manager_->isSlateActive()) {
        formatInfoLabel_->setText(QStringLiteral("Slate active (")
            + (manager_->framesCompleted() > 0 ? QStringLiteral("displaying") : QStringLiteral("buffering…"))
            + QLatin1Char(')'));
    } else if (running) {
        formatInfoLabel_->setText(QStringLiteral("Waiting for stream format detection…"));
    } else if (!bridge->availableOutputDevices().empty()) {
        formatInfoLabel_->setText(QStringLiteral("Select a device and mode, then enable output."));
    } else {
        formatInfoLabel_->setText(QStringLiteral(
            "Ensure you have the latest drivers installed and can see your device in Blackmagic Desktop Video Setup."));
    }

    updateAutoModeLabel();
    setToggleBezel(running);
    setNeedsLayout();
}

void DeckLinkPreferencesView::outputStartFailed()
{
    if (isStarting_ && !manager_->isRunning())
        leaveStartingState();
    updateStatus();
}

// --- Actions ---

void DeckLinkPreferencesView::deviceSelectionChanged()
{
    if (refreshingControls_)
        return;
    refreshModes();
    if (manager_->isRunning())
        restartOutput();
}

void DeckLinkPreferencesView::autoModeChanged()
{
    setNeedsLayout();
    const bool on = autoModeCheckbox_->isChecked();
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
    if (manager_->isRunning() && !autoModeCheckbox_->isChecked())
        restartOutput();
}

void DeckLinkPreferencesView::bufferLevelChanged()
{
    const int index = bufferPopUp_->currentIndex();
    if (index < 0 || index >= int(kAllOutputBufferLevels.size()))
        return;
    manager_->setOutputBufferLevel(kAllOutputBufferLevels[size_t(index)]);
    if (manager_->isRunning())
        restartOutput();
}

void DeckLinkPreferencesView::audioCheckboxChanged()
{
    manager_->setAudioOutputEnabled(audioCheckbox_->isChecked());
}

void DeckLinkPreferencesView::handleOutputToggle()
{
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
            outputStartFailed();
            return;
        }
    }

    DeckLinkPreferencesViewDelegate* target = delegate();
    if (!target)
        return;
    if (autoModeCheckbox_->isChecked()) {
        target->deckLinkPreferencesViewDidRequestStart(device.deviceIndex, std::nullopt);
        return;
    }
    const int modeIndex = modePopUp_->currentIndex();
    if (modeIndex < 0 || modeIndex >= int(listedModes_.size()))
        return;
    target->deckLinkPreferencesViewDidRequestStart(device.deviceIndex, listedModes_[size_t(modeIndex)]);
}

void DeckLinkPreferencesView::enterStartingState()
{
    isStarting_ = true;
    startingTimestamp_ = nowSeconds();
    outputToggleButton_->setText(QStringLiteral("Starting…"));
}

void DeckLinkPreferencesView::leaveStartingState()
{
    isStarting_ = false;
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
    hdrWarningLabel_->hide();
    updateStatus();
}

void DeckLinkPreferencesView::managerError(const QString&)
{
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
    setNeedsLayout();
}

// --- Look and layout ---

void DeckLinkPreferencesView::setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

QString DeckLinkPreferencesView::statusText() const
{
    return statusLabel_->property(kFullTextProperty).toString();
}

QString DeckLinkPreferencesView::modeAutoText() const
{
    return modeAutoLabel_->property(kFullTextProperty).toString();
}

QColor DeckLinkPreferencesView::textColor(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

void DeckLinkPreferencesView::setToggleBezel(bool running)
{
    const QColor bezel = running ? kSystemRed : kSystemBlue;
    if (bezel == toggleBezel_)
        return;
    toggleBezel_ = bezel;
    QColor pressed = bezel.darker(120);
    QColor disabled = bezel;
    disabled.setAlpha(90);
    outputToggleButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 7px; padding: 0 12px; }"
                       "QPushButton:pressed { background: %2; }"
                       "QPushButton:disabled { background: %3; color: rgba(255, 255, 255, 0.55); }")
            .arg(rgba(bezel), rgba(pressed), rgba(disabled)));
}

void DeckLinkPreferencesView::setNeedsLayout()
{
    if (layoutPending_)
        return;
    layoutPending_ = true;
    QPointer<DeckLinkPreferencesView> weakSelf(this);
    QTimer::singleShot(0, this, [weakSelf] {
        if (weakSelf)
            weakSelf->layoutControls();
    });
}

void DeckLinkPreferencesView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

void DeckLinkPreferencesView::layoutControls()
{
    layoutPending_ = false;
    const int W = width();
    const int H = height();
    const int inner = W - 32;
    // The layout counts y upwards from the bottom edge; place() turns a frame into widget space.
    const auto place = [H](QWidget* widget, int x, int y, int w, int h) { widget->setGeometry(x, H - y - h, w, h); };

    place(titleLabel_, 16, H - 36, inner, 20);
    const int titleWidth = QFontMetrics(titleLabel_->font()).horizontalAdvance(titleLabel_->text());
    const int betaWidth = QFontMetrics(betaLabel_->font()).horizontalAdvance(betaLabel_->text());
    place(betaPill_, titleWidth + 22, H - 34, betaWidth + 10, 16);
    const int betaHeight = betaLabel_->sizeHint().height();
    betaLabel_->setGeometry(5, (16 - betaHeight) / 2, betaWidth + 2, betaHeight);

    place(statusLabel_, 16, H - 66, inner, 24);
    setElidedText(statusLabel_, statusLabel_->property(kFullTextProperty).toString());
    int y = H - 66;

    int h = wrappedHeight(formatInfoLabel_, inner, 3, 24);
    y -= h;
    place(formatInfoLabel_, 16, y, inner, h);
    if (!hdrWarningLabel_->isHidden()) {
        h = wrappedHeight(hdrWarningLabel_, inner, 3, 24);
        y -= h;
        place(hdrWarningLabel_, 16, y, inner, h);
    }

    y -= 34;
    place(deviceLabel_, 16, y, 60, 24);
    place(devicePopUp_, 76, y, W - 92, 24);

    y -= 32;
    place(autoModeCheckbox_, 16, y, inner, 24);

    y -= 28;
    const bool automatic = autoModeCheckbox_->isChecked();
    modeAutoLabel_->setVisible(automatic);
    modeLabel_->setVisible(!automatic);
    modePopUp_->setVisible(!automatic);
    if (automatic) {
        place(modeAutoLabel_, 16, y, inner, 24);
        setElidedText(modeAutoLabel_, modeAutoLabel_->property(kFullTextProperty).toString());
    } else {
        place(modeLabel_, 16, y, 60, 24);
        place(modePopUp_, 76, y, W - 92, 24);
    }

    y -= 32;
    place(bufferLabel_, 16, y, 60, 24);
    place(bufferPopUp_, 76, y, W - 92, 24);

    y -= 32;
    place(audioCheckbox_, 16, y, inner, 24);

    y -= 48;
    place(outputToggleButton_, 16, y, inner, 32);

    h = wrappedHeight(betaFeedbackLabel_, inner, 2, 14);
    place(betaFeedbackLabel_, 16, y - 8 - h, inner, h);
}

double DeckLinkPreferencesView::nowSeconds() const
{
    const MonotonicClock clock = options_.clock ? options_.clock : steadyMonotonicClock();
    return std::chrono::duration<double>(clock()).count();
}

// --- Controller ---

DeckLinkPreferencesViewController::DeckLinkPreferencesViewController(QObject* parent)
    : DeckLinkPreferencesViewController(DeckLinkPreferencesViewOptions{}, parent)
{
}

DeckLinkPreferencesViewController::DeckLinkPreferencesViewController(DeckLinkPreferencesViewOptions options, QObject* parent)
    : QObject(parent)
    , prefsView_(new DeckLinkPreferencesView(std::move(options)))
{
    prefsView_->setGeometry(0, 0, DeckLinkPreferencesView::kPreferredWidth, DeckLinkPreferencesView::kPreferredHeight);
}

DeckLinkPreferencesViewController::~DeckLinkPreferencesViewController()
{
    if (prefsView_ && !prefsView_->parentWidget())
        delete prefsView_;
}

void DeckLinkPreferencesViewController::viewWillAppear()
{
    if (!prefsView_)
        return;
    prefsView_->refreshDevices();
    prefsView_->updateStatus();
    prefsView_->startRefreshTimer();
}

void DeckLinkPreferencesViewController::viewWillDisappear()
{
    if (prefsView_)
        prefsView_->stopRefreshTimer();
}
