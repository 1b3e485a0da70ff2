// DeckLinkPreferencesView: the status texts computed from the output manager, and the layout.
#include "decklink/DeckLinkPreferencesLook.h"
#include "decklink/DeckLinkPreferencesView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

using namespace DeckLinkPreferencesLook;

// Only the automatic-mode label is touched here; with the checkbox off it keeps its old text,
// because layoutControls hides it in that case. There are three texts: output stopped, output
// running with a detected format and a selected mode, or output running and still waiting.
void DeckLinkPreferencesView::updateAutoModeLabel()
{
    if (!autoModeCheckbox_->isChecked())
        return;
    setTextColor(modeAutoLabel_, SystemColors::secondaryLabel());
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

// Sets the status line and its colour, the format-info line, the toggle button and, through
// updateAutoModeLabel, the auto-mode label, all from the manager's current state. Both driver
// problems return early with the toggle disabled. Otherwise the running and stopped branches set
// the status and button text, and a second chain picks the format-info text.
void DeckLinkPreferencesView::updateStatus()
{
    const std::shared_ptr<DeckLinkBridge>& bridge = manager_->bridge();
    const bool running = manager_->isRunning();
    const QString minimum = QString::number(kMinimumDriverMajorVersion);

    if (!bridge->isAPIAvailable()) {
        setElidedText(statusLabel_, QStringLiteral("⚠ Blackmagic Desktop Video drivers not installed"));
        setTextColor(statusLabel_, SystemColors::orange());
        formatInfoLabel_->setText(
            QStringLiteral("Install Blackmagic Desktop Video ") + minimum + QStringLiteral(".0 or later and restart the app."));
        outputToggleButton_->setEnabled(false);
        setToggleBezel(running);
        setNeedsLayout();
        return;
    }
    const int32_t major = bridge->driverMajorVersion();
    // Only major versions from 1 up to kMinimumDriverMajorVersion − 1 block output; a major
    // version below 1 skips this check.
    if (major >= 1 && major < kMinimumDriverMajorVersion) {
        // Without a version string the text falls back to the major number, for example major 11
        // gives "11.x".
        const QString version = bridge->driverVersionString().value_or(QString::number(major) + QStringLiteral(".x"));
        setElidedText(statusLabel_, QStringLiteral("⚠ Desktop Video ") + version + QStringLiteral(" is too old"));
        setTextColor(statusLabel_, SystemColors::orange());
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
    // hdrName carries its own leading space so it can be appended directly. SDR is named only in
    // colour, so the format-info line below shows nothing after the primaries for SDR. With
    // primaries P and PQ, colour reads "P PQ"; with SDR it reads "P SDR".
    const QString hdrName = transfer == DeckLinkTransferFunctionHLG ? QStringLiteral(" HLG")
        : transfer == DeckLinkTransferFunctionPQ                     ? QStringLiteral(" PQ")
                                                                     : QString();
    const QString colour = primaries + (hdrName.isEmpty() ? QStringLiteral(" SDR") : hdrName);
    // Depth and colour appear after the mode name only once the stream format is detected.
    const QString suffix = detected ? QStringLiteral(" · ") + depth + QLatin1Char(' ') + colour : QString();

    if (running) {
        const std::optional<DeckLinkDisplayModeInfo> mode = manager_->selectedMode();
        if (!mode) {
            setElidedText(statusLabel_, QStringLiteral("● Output active"));
            setTextColor(statusLabel_, SystemColors::green());
        } else if (manager_->isSlateActive()) {
            setElidedText(statusLabel_, QStringLiteral("● Slate — ") + mode->name);
            setTextColor(statusLabel_, SystemColors::yellow());
        } else {
            setElidedText(statusLabel_, QStringLiteral("● Output active — ") + mode->name + suffix);
            setTextColor(statusLabel_, SystemColors::green());
        }
        // Keeps the mode pop-up in step with the mode the manager chose.
        if (mode)
            selectModeInPopUp(*mode);

        // The starting state ends once a frame has completed or startingTimeout has passed since
        // startingTimestamp_. Without a timestamp, only a completed frame ends it. For example,
        // with a 5 s timeout and a start at 100.0 s, a refresh at 105.1 s leaves the state.
        if (isStarting_) {
            const bool timedOut = startingTimestamp_
                && nowSeconds() - *startingTimestamp_
                    > std::chrono::duration<double>(options_.startingTimeout).count();
            if (manager_->framesCompleted() > 0 || timedOut)
                leaveStartingState();
        }
        outputToggleButton_->setText(isStarting_ ? QStringLiteral("Starting…") : QStringLiteral("Disable Output"));
    } else {
        // A stopped output is never starting, so every stopped update clears the flag.
        leaveStartingState();
        const size_t deviceCount = bridge->availableOutputDevices().size();
        if (deviceCount == 0) {
            setElidedText(statusLabel_, QStringLiteral("No Blackmagic device found"));
            setTextColor(statusLabel_, SystemColors::orange());
        } else {
            // With 2 devices and a version string V, the text reads "Ready — 2 device(s) · DV V".
            QString text = QStringLiteral("Ready — %1 device(s)").arg(deviceCount);
            if (const std::optional<QString> version = bridge->driverVersionString())
                text += QStringLiteral(" · DV ") + *version;
            setElidedText(statusLabel_, text);
            setTextColor(statusLabel_, SystemColors::secondaryLabel());
        }
        outputToggleButton_->setText(QStringLiteral("Enable Output"));
    }

    // The cases are checked in order, so a running slate whose format is already detected shows
    // the stream line, not the slate line.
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
    // The starting state is dropped only when the manager did not end up running; updateStatus
    // then redraws everything from the manager's state.
    if (isStarting_ && !manager_->isRunning())
        leaveStartingState();
    updateStatus();
}

void DeckLinkPreferencesView::setNeedsLayout()
{
    // Coalesces requests: any number of calls before the event loop runs produce one
    // layoutControls through a zero-delay single shot. weakSelf skips the call if the view is gone
    // by then.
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
    // Clearing the flag first lets a later setNeedsLayout schedule again, including after a layout
    // that was triggered directly by a resize.
    layoutPending_ = false;
    const int W = width();
    const int H = height();
    const int inner = W - 32;
    // The layout counts y upwards from the bottom edge; place() turns a frame into widget space.
    const auto place = [H](QWidget* widget, int x, int y, int w, int h) { widget->setGeometry(x, H - y - h, w, h); };

    // The title frame has y = H − 36 and height 20, so its top edge lands 16 px below the widget's
    // top: with H = 400, 400 − 364 − 20 = 16.
    place(titleLabel_, 16, H - 36, inner, 20);
    const int titleWidth = QFontMetrics(titleLabel_->font()).horizontalAdvance(titleLabel_->text());
    const int betaWidth = QFontMetrics(betaLabel_->font()).horizontalAdvance(betaLabel_->text());
    // The beta pill starts 6 px past the end of the measured title text and is 10 px wider than
    // the beta text. betaLabel_ is placed 5 px in, in its parent's coordinates, and centred in the
    // pill's 16 px height.
    place(betaPill_, titleWidth + 22, H - 34, betaWidth + 10, 16);
    const int betaHeight = betaLabel_->sizeHint().height();
    betaLabel_->setGeometry(5, (16 - betaHeight) / 2, betaWidth + 2, betaHeight);

    place(statusLabel_, 16, H - 66, inner, 24);
    // Elision depends on the label width, so the full text kept in kFullTextProperty is elided
    // again for the new width.
    setElidedText(statusLabel_, statusLabel_->property(kFullTextProperty).toString());
    // From here y is the bottom edge of the last row placed and moves downward; each row subtracts
    // its own height before it is placed.
    int y = H - 66;

    int h = wrappedHeight(formatInfoLabel_, inner, 3, 24);
    y -= h;
    place(formatInfoLabel_, 16, y, inner, h);
    // The HDR warning takes space only while it is visible; when hidden, every row below it moves
    // up.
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
    // The mode row shows either the automatic label or the label and pop-up, never both.
    // Visibility is set on each layout so it follows the checkbox.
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

    // A 48 px step leaves a wider gap above the 32 px toggle button than between the other rows.
    y -= 48;
    place(outputToggleButton_, 16, y, inner, 32);

    h = wrappedHeight(betaFeedbackLabel_, inner, 2, 14);
    // The feedback label hangs 8 px below the button's bottom edge, because y is that bottom edge
    // in upward coordinates.
    place(betaFeedbackLabel_, 16, y - 8 - h, inner, h);
}
