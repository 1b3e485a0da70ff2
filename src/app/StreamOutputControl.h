#pragma once

// The stream window's control of the DeckLink output: the preferences popover and its start and
// stop requests, the restore of an output remembered from the previous window, the hand-over of
// the received video track to the renderer, the slate texts and the look of the window's chrome
// while the output runs. The output's policy stays with the output manager. Main thread only.

#include "app/PopoverView.h"
#include "decklink/DeckLinkDisplayModeInfo.h"
#include "decklink/DeckLinkPreferencesView.h"
#include "decklink/DeckLinkPreferencesViewController.h"
#include "diagnostics/LogLevel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class DeckLinkOutputManager;
class DeckLinkRenderer;
class QWidget;
class RTCVideoTrack;
class TrackEvents;

// What the output control needs of the stream window.
class StreamOutputHost {
public:
    virtual ~StreamOutputHost() = default;
    // A running driver that holds a media stream.
    virtual bool hasStream() const = 0;
    // The first video track of the driver's media stream; none without one.
    virtual std::shared_ptr<RTCVideoTrack> firstVideoTrack() const = 0;
    // Pushes the on-screen watermark's texts to the output, or clears them there.
    virtual void updateWatermark() = 0;
    // The nav bar's DeckLink button and the volume view follow the output (running: green button,
    // computer icon and its tool tip; off: neither).
    virtual void setDeckLinkOutputRunning(bool running) = 0;
    // The view the popover is laid in, and the nav bar's DeckLink button it points at.
    virtual QWidget* deckLinkPopoverParent() const = 0;
    virtual QWidget* deckLinkButton() const = 0;
    // The popover opened (the DeckLink button shows it) or closed (the button is plain again and
    // the overlay's hide timer restarts).
    virtual void setDeckLinkPopoverActive(bool active) = 0;
};

class StreamOutputControl : public QObject, public DeckLinkPreferencesViewDelegate {
    Q_OBJECT
public:
    static inline const QString kWaitingSlateText = QStringLiteral("Waiting for livestream source…");
    static inline const QString kDetectingSlateText = QStringLiteral("Detecting stream format…");
    static inline const QString kDisconnectedSlateText = QStringLiteral("Livestream source disconnected");
    static inline const QString kVolumeToolTip =
        QStringLiteral("Volume controls Mac output only — Blackmagic audio is at full level");

    struct Options {
        DeckLinkPreferencesViewOptions preferences;               // the popover's view
        std::function<void(LogLevel, const QString&)> log;        // none: console and session log
        std::function<void(const TrackEvents&)> track;            // none: the analytics client
    };

    StreamOutputControl(StreamOutputHost& host, std::shared_ptr<DeckLinkOutputManager> manager,
        DeckLinkRenderer& renderer, Options options = {}, QObject* parent = nullptr);
    ~StreamOutputControl() override;

    // The restore hand-shake, installed when the window loads: only while the manager has a
    // pending restore does the manager get a handler, and it does nothing once this control is gone.
    void installRestoreHandler();

    // DeckLinkPreferencesViewDelegate
    void deckLinkPreferencesViewDidRequestStart(int64_t deviceIndex,
        const std::optional<DeckLinkDisplayModeInfo>& mode) override;
    void deckLinkPreferencesViewDidRequestStop() override;

    void startDeckLinkOutputManually(int64_t deviceIndex, const std::optional<DeckLinkDisplayModeInfo>& mode);
    void stopDeckLinkOutput();
    void restoreDeckLinkOutput(int64_t deviceIndex, const std::optional<DeckLinkDisplayModeInfo>& mode, bool autoDetect);

    // The nav bar's DeckLink button, after the window closed the feature tip and showed the
    // overlay: closes a shown popover, else opens it.
    void handleDeckLinkButton();
    void showDeckLinkPopover();
    void closeDeckLinkPopover();
    bool isPopoverShown() const;
    PopoverView* deckLinkPopover() const { return popover_; }

    // The popover's content, made on first use and kept for the life of the window.
    DeckLinkPreferencesViewController* preferencesController();
    DeckLinkPreferencesViewController* existingPreferencesController() const { return prefsController_; }

protected:
    // A click anywhere outside the shown popover (and outside its menus and the button) closes it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleDeckLinkPopoverClosed();

    // How an automatic start went: the stream's own mode, the default HD mode pending the
    // stream's format, or not at all (the manager reports its own failures; a device without any
    // mode is the window's to report, on a manual start only).
    struct AutoStart {
        enum class Outcome { Failed, NoDefaultMode, Matched, OnDefaultMode } outcome = Outcome::Failed;
        QString defaultModeName;
        bool started() const { return outcome == Outcome::Matched || outcome == Outcome::OnDefaultMode; }
    };
    AutoStart startAutomatically(int64_t deviceIndex);
    void setRestoreHandler();
    // The manager stopped the output because its device left.
    void handleOutputDeviceLost();
    std::optional<bool> tenBitChoice() const;
    void attachRendererToStream();
    void finishRunningOutput();
    void refreshPreferences();
    void info(const QString& text) const;
    void userAction(const QString& text) const;

    StreamOutputHost& host_;
    const std::shared_ptr<DeckLinkOutputManager> manager_;
    DeckLinkRenderer& renderer_;
    const Options options_;
    QPointer<DeckLinkPreferencesViewController> prefsController_;
    QPointer<PopoverView> popover_;
};
