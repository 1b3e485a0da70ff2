/*
 * Declares the stream window widget, which serves as the delegate of each part it owns. The WebRTC
 * driver reports status, title, size and media changes to it. The nav bar, volume view and
 * background view pass user input to it. The statistics panel and the UTC clock fetcher report
 * back to it, and the DeckLink output control asks it for the button and popover parent. Its state
 * has three groups: the session objects (driver, DeckLink manager and renderer, clock fetcher,
 * health monitor), the chrome widgets with their opacity effects, and flags plus one single-shot
 * hide timer that track the overlay's visibility.
 */
#pragma once

#include "app/BgView.h"
#include "app/NavBarView.h"
#include "app/StreamOutputControl.h"
#include "app/UTCDateFetcher.h"
#include "app/VolumeView.h"
#include "app/WindowDragView.h"
#include "decklink/WatermarkOverlayView.h"
#include "diagnostics/StatsOverlayView.h"
#include "diagnostics/TrackEvents.h"
#include "session/WebRtcDriver.h"
#include "session/IPService.h"
#include "session/WebRtcDriverDelegate.h"

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DeckLinkOutputManager;
class DeckLinkRenderer;
class FeatureTipViewController;
class QAbstractAnimation;
class PopoverView;
class QGraphicsOpacityEffect;
class QLabel;
class QTimer;
class VideoHealthMonitor;
class RTCVideoTrack;

// The stream window: runs one viewing session through its driver, shows the picture under its
// chrome (nav bar, volume, status label, statistics panel, watermark) and tears the session down
// once when it disappears. Main thread only.
class StreamController : public QWidget,
                         public WebRtcDriverDelegate,
                         public StatsOverlayViewDelegate,
                         public UTCDateFetcherDelegate,
                         public VolumeViewDelegate,
                         public NavBarViewDelegate,
                         public BgViewDelegate,
                         public IPServiceProtocol,
                         public StreamOutputHost {
    Q_OBJECT
public:
    static constexpr int kVolumeViewMarginLeft = 20;
    static constexpr int kVolumeViewMarginBottom = 20;
    // In seconds; it is the default of Options::overlayHideDelay, so the overlay hides 2000 ms
    // after it was last shown unless it is held.
    static constexpr double kOverlayUiTransientVisibilityDuration = 2.0;
    // loadVolume reads this key and the next, and both setVolume and setMuted write both keys, so
    // the stored pair always matches the last change.
    static inline const QString kVolumeKey = QStringLiteral("StreamVolume");
    static inline const QString kMutedKey = QStringLiteral("StreamMuted");
    // Set to true when the tip is actually shown, not when it is scheduled, so a window closed
    // during the delay offers the tip again next time.
    static inline const QString kFeatureTipShownKey = QStringLiteral("featureTipDeckLinkShown");

    // Delays in seconds and the parts a test replaces; the defaults are the window's own.
    struct Options {
        WebRtcDriver::Options driver;
        UTCDateFetcher::Options clock;
        // armHideOverlayTimer converts this to milliseconds with rounding: 2.0 becomes 2000 ms.
        double overlayHideDelay = kOverlayUiTransientVisibilityDuration;
        // setUpUi waits this long before fading the status label in.
        double uiFadeDelay = 2.5;
        // showFeatureTipIfNeeded waits this long, then shows the tip only if the window is still
        // visible and not torn down.
        double featureTipDelay = 0.8;
        // Each setVolume call restarts this wait, so a slider drag logs a single line with the
        // final value.
        double volumeLogDelay = 0.4;
        std::function<void(const TrackEvents&)> track; // none: MixPanelTrack::track
        // Read when the hide timer fires and mapped into root-view coordinates to decide whether
        // the pointer rests on the chrome.
        std::function<QPoint()> cursorPosition;        // global; none: QCursor::pos
        std::shared_ptr<DeckLinkOutputManager> deckLinkManager; // none: DeckLinkOutputManager::shared()
    };

    StreamController(const QString& displayName, const QString& code, std::function<void()> onBack, QWidget* parent = nullptr);
    StreamController(const QString& displayName, const QString& code, std::function<void()> onBack, Options options,
                     QWidget* parent = nullptr);
    ~StreamController() override;

    // The session: created and started once, stopped once.
    void setUpStream();
    void stopStream();
    // The teardown of a disappearing window; runs once however the window is left.
    void tearDown();

    // WebRtcDriverDelegate
    QString webRtcDriverDisplayName() override;
    QString webRtcDriverConnectCode() override;
    void webRtcDriverSetStatusText(const QString& text) override;
    void webRtcDriverRequestBack() override;
    void webRtcDriverJoinCountdownTick(QTimer& timer, int& counter) override;
    void webRtcDriverVideoSizeChanged() override;
    void webRtcDriverTitleChanged(const QString& roomName, const std::optional<QString>& format) override;
    void webRtcDriverMediaStreamChanged() override;
    void webRtcDriverTenBitVideoDetected() override;

    void joinCountdownTick(QTimer& timer, int& counter);
    void updateTitle(const QString& roomName, const std::optional<QString>& formatString);
    void updateStreamState();

    // StatsOverlayViewDelegate
    void statsOverlayCloseRequested() override;
    void statsOverlayDeckLinkStatsToggled(bool enabled) override;

    // UTCDateFetcherDelegate
    void utcDateFetcherDidUpdate(UTCDateFetcher& fetcher, const QString& date, const QString& time) override;
    void utcDateFetcherDidFail(UTCDateFetcher& fetcher, const UTCDateFetcherError& error) override;

    // VolumeViewDelegate
    double volume() const override { return _volume; }
    // Both getters return the cached values from loadVolume or the setters; they never read the
    // stored defaults.
    bool muted() const override { return _muted; }
    void setVolume(double volume) override;
    void setMuted(bool muted) override;
    // Resets to full volume and unmuted before reading, so missing keys leave those defaults.
    void loadVolume();

    // NavBarViewDelegate
    void navBarViewBackPressed() override;
    void navBarViewStatsToggled() override;
    void navBarViewDeckLinkToggled() override;

    // BgViewDelegate
    void bgViewMouseMoved(QMouseEvent* event) override;
    void bgViewEscapePressed() override;
    void bgViewMouseDown(QMouseEvent* event) override;

    // Overlay, waiting state and feature tip.
    void setUpUi();
    void tearDownUi();
    // Sets only the opacity of the nav bar and volume view; the visibility flags are left to the
    // transient variant.
    void setOverlayUiVisible(bool visible, bool animated);
    // An open popover forces the overlay to visible and held, whatever arguments are passed.
    void setOverlayUiTransientVisible(bool visible, bool dueToHovering, bool animated);
    void handleMouseMoved(const QPoint& rootPosition);
    void addWaitingBackgroundLayer();
    void showWaitingUi(bool animated);
    void hideWaitingUi(bool animated);
    void showFeatureTipIfNeeded();
    void showFeatureTip();
    void dismissFeatureTip();

    // Statistics.
    void toggleStatsOverlay();
    void setDeckLinkStatsOverlayEnabled(bool enabled);
    void enrichStatsSnapshot(StatsSnapshot& snapshot);
    void handleStatsUpdate(const StatsSnapshot& snapshot);
    QStringList deckLinkStatusLines() const;
    // Static: it builds text only from its arguments and touches no window state.
    static QString deckLinkStatsOverlayText(const StatsSnapshot& snapshot, const QStringList& lines);

    void updateWatermark();

    // The window has a stream: a running driver that holds a media stream.
    bool hasStream() const;

    // The parts, for the home screen and for tests.
    BgView* rootView() const { return _rootView; }
    NavBarView* navBarView() const { return _navBarView; }
    VolumeView* volumeView() const { return _volumeView; }
    QLabel* labelView() const { return _labelView; }
    StatsOverlayView* statsOverlayView() const { return _statsOverlayView; }
    WatermarkOverlayView* watermarkView() const { return _watermarkView; }
    QWidget* waitingBackground() const { return _waitingBackground; }
    PopoverView* featureTipPopover() const { return _featureTipPopover; }
    const std::shared_ptr<WebRtcDriver>& driver() const { return _driverQ; }
    const std::shared_ptr<DeckLinkOutputManager>& deckLinkManager() const { return _deckLinkManager; }
    DeckLinkRenderer* deckLinkRenderer() const { return _deckLinkRenderer.get(); }
    const std::shared_ptr<UTCDateFetcher>& utcDateFetcher() const { return _utcDateFetcher; }
    // True while the overlay is meant to be shown, including while a popover keeps it open.
    bool isOverlayUiTransientVisible() const { return _overlayUi_TransientVisible; }
    // While held, no hide timer is armed, so the overlay stays until the pointer leaves the
    // chrome.
    bool isOverlayUiHeld() const { return _overlayUi_TransientVisibleDueToOverlayUiHovering; }
    bool isHideOverlayTimerArmed() const;
    // The overlay's current opacity, 0 to 1.
    qreal overlayOpacity() const;
    // The overlay's fade while it runs, else none.
    QAbstractAnimation* overlayFade() const;
    qreal labelOpacity() const;
    bool isTornDown() const { return _tornDown; }
    QWidget* videoView() const { return _videoView; }

    // The DeckLink output control and what it asks of the window (StreamControllerOutput.cpp).
    StreamOutputControl* outputControl() const { return _outputControl.get(); }
    void setDeckLinkOutputRunning(bool running) override;
    QWidget* deckLinkPopoverParent() const override;
    QWidget* deckLinkButton() const override;
    void setDeckLinkPopoverActive(bool active) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void viewDidLoad();
    void viewWillAppear();
    void viewDidDisappear();
    void setNeedsLayout();
    void layoutViews();
    void layoutLabelView();
    void setStatusText(const QString& text);
    void track(const TrackEvents& event) const;
    TrackRoomFields roomFields() const;
    bool isOverMouseOverlay(const QPoint& rootPosition) const;
    void hideOverlayTimerFired();
    void armHideOverlayTimer();
    void handleFullScreenChange(bool fullScreen);
    bool popoverIsOpen() const;
    void fadeLabelTo(qreal opacity, int durationMs);
    std::shared_ptr<RTCVideoTrack> firstVideoTrack() const;

    // Fixed at construction; the delays and hooks cannot change for the window's lifetime.
    const Options _options;
    const QString _displayName;
    const QString _connectCode;
    // May be null; the DeckLink and volume methods check it before each use.
    std::shared_ptr<WebRtcDriver> _driverQ;
    // Pairs setUpUi with tearDownUi: each runs its body only when this flag is in the opposite
    // state.
    bool _uiSetUp = false;
    std::function<void()> onBackCompletion;
    bool _overlayUi_TransientVisible = false;
    bool _overlayUi_TransientVisibleDueToOverlayUiHovering = false;
    // Parented to this window and released with deleteLater; null whenever no hide is pending.
    QTimer* _hideOverlayUiTimerQ = nullptr;
    BgView* _rootView = nullptr;
    NavBarView* _navBarView = nullptr;
    VolumeView* _volumeView = nullptr;
    QLabel* _labelView = nullptr;
    // Cleared by setUpUi so that the next layout is not skipped as a repeat of an earlier size.
    std::optional<QSize> _lastLayoutSizeQ;
    double _volume = 1.0;
    bool _muted = false;
    // Weak, so updateWatermark can detect a deleted overlay and push a cleared watermark instead.
    QPointer<WatermarkOverlayView> _watermarkView;
    std::shared_ptr<UTCDateFetcher> _utcDateFetcher;
    std::unique_ptr<VideoHealthMonitor> _videoHealthMonitor;
    std::unique_ptr<DeckLinkRenderer> _deckLinkRenderer;
    // Dereferenced without a check by the DeckLink status, snapshot and watermark methods, so it
    // must be set for the whole lifetime.
    const std::shared_ptr<DeckLinkOutputManager> _deckLinkManager;
    std::unique_ptr<StreamOutputControl> _outputControl;
    // Replaced on each setVolume call; the earlier timer is stopped and deleted later.
    QTimer* _volumeLogTimer = nullptr;
    StatsOverlayView* _statsOverlayView = nullptr;
    QPointer<WindowDragView> _windowDragView;
    // Set by showFeatureTip and cleared by dismissFeatureTip; popoverIsOpen reads it.
    PopoverView* _featureTipPopover = nullptr;

    // The driver's view of the picture; its shutdown deletes it with the views inside.
    QPointer<QWidget> _videoView;
    // Points at the newest background from addWaitingBackgroundLayer; it becomes null once that
    // widget is deleted.
    QPointer<QWidget> _waitingBackground;
    // The nav bar's effect stands for the whole overlay in overlayOpacity and in the skip test of
    // setOverlayUiVisible; the volume effect is always set alongside it.
    QGraphicsOpacityEffect* _navBarOpacity = nullptr;
    QGraphicsOpacityEffect* _volumeOpacity = nullptr;
    QGraphicsOpacityEffect* _labelOpacity = nullptr;
    // The top-level window whose state changes are filtered for full-screen switches; unset when
    // the window is its own top level.
    QPointer<QWidget> _observedWindow;
    // Weak, because the group deletes itself when it stops; overlayFade reports it only while it
    // runs.
    QPointer<QAbstractAnimation> _overlayAnimation;
    bool _appeared = false;
    bool _tornDown = false;
    bool _layoutPending = false;
};
