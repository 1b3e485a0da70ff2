/*
 * Runs one stream window. Construction builds the status label, nav bar and volume chrome; the
 * first non-spontaneous show creates the driver, the video view and its overlays. The window then
 * follows the stream's arrival and loss to drive the label, watermark, health monitor and DeckLink
 * output. Driver callbacks come in through the delegate methods, which move to the main thread and
 * stop acting once _tornDown is set. tearDown() runs once, from a non-spontaneous hide or the
 * destructor, and ends in stopStream(), which leaves the driver to the room's disconnect
 * completion. Layout requests are merged by setNeedsLayout() into one queued layoutViews().
 */
#include "app/StreamController.h"

#include "app/AppNotifications.h"
#include "app/CachedLayerEffect.h"
#include "app/PopoverView.h"
#include "app/StreamChromeLayout.h"
#include "app/WindowDragView.h"
#include "decklink/DeckLinkBridge.h"
#include "decklink/DeckLinkOutputManager.h"
#include "decklink/DeckLinkRenderer.h"
#include "decklink/WatermarkOverlayView.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/MainThread.h"
#include "diagnostics/MixPanelTrack.h"
#include "diagnostics/VideoHealthMonitor.h"
#include "platform/mediaroom/MediaRoom.h"
#include "platform/rtc/RTCMediaStream.h"
#include "platform/rtc/RTCVideoView.h"
#include "session/SocketIOManager.h"

#include <QGraphicsOpacityEffect>
#include <QHideEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

using StreamChromeLayout::kNavBarHeight;
using StreamChromeLayout::kVolumeViewSize;

// Delegates to the full constructor with default options.
StreamController::StreamController(const QString& displayName, const QString& code, std::function<void()> onBack, QWidget* parent)
    : StreamController(displayName, code, std::move(onBack), Options(), parent)
{
}

StreamController::StreamController(const QString& displayName, const QString& code, std::function<void()> onBack, Options options,
                                   QWidget* parent)
    : QWidget(parent)
    , _options(std::move(options))
    , _displayName(displayName)
    , _connectCode(code)
    , onBackCompletion(std::move(onBack))
    , _videoHealthMonitor(std::make_unique<VideoHealthMonitor>())
    , _deckLinkManager(_options.deckLinkManager ? _options.deckLinkManager : DeckLinkOutputManager::shared())
{
    // The renderer and the output control both use the manager chosen in the initialiser list, so
    // they are built only after it.
    _deckLinkRenderer = std::make_unique<DeckLinkRenderer>(_deckLinkManager);
    StreamOutputControl::Options outputOptions;
    outputOptions.track = _options.track;
    // The output control receives only the tracking hook from the options.
    _outputControl = std::make_unique<StreamOutputControl>(*this, _deckLinkManager, *_deckLinkRenderer, outputOptions);
    setWindowTitle(_connectCode);
    // The root view fills the window's content.
    _rootView = new BgView(this, this);
    _rootView->setGeometry(rect());
    // Focus given to the window goes to the root view, where Escape is handled.
    setFocusProxy(_rootView);
    // Only the chrome is built here; the stream waits for the first show.
    viewDidLoad();
}

StreamController::~StreamController()
{
    // Nothing from the driver reaches a window that is being destroyed.
    endDelegateLifetime();
    // Does nothing if a hide has already torn the window down.
    tearDown();
}

void StreamController::viewDidLoad()
{
    _labelView = new QLabel(_rootView);
    _labelView->setTextFormat(Qt::PlainText);
    _labelView->setWordWrap(true);
    _labelView->setAlignment(Qt::AlignCenter);
    // Clicks pass through the status text to the views beneath it.
    _labelView->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette labelPalette = _labelView->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::white);
    _labelView->setPalette(labelPalette);
    QFont labelFont = _labelView->font();
    labelFont.setPixelSize(13);
    _labelView->setFont(labelFont);
    // Each chrome view carries its own cached opacity effect, starting fully opaque.
    _labelOpacity = new CachedLayerEffect(_labelView);
    _labelOpacity->setOpacity(1.0);
    _labelView->setGraphicsEffect(_labelOpacity);

    _navBarView = new NavBarView(this, _rootView);
    _navBarOpacity = new CachedLayerEffect(_navBarView);
    _navBarOpacity->setOpacity(1.0);
    _navBarView->setGraphicsEffect(_navBarOpacity);

    _volumeView = new VolumeView(this, _rootView);
    _volumeOpacity = new CachedLayerEffect(_volumeView);
    _volumeOpacity->setOpacity(1.0);
    _volumeView->setGraphicsEffect(_volumeOpacity);

    // The fetcher reports back through utcDateFetcherDidUpdate() or utcDateFetcherDidFail(), using
    // the clock from the options when one is given.
    _utcDateFetcher = UTCDateFetcher::create(this, _options.clock);
    _utcDateFetcher->fetch();

    // Device discovery starts with the window, and tearDown() stops it.
    _deckLinkManager->startDiscovery();
    _outputControl->installRestoreHandler();
}

void StreamController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // viewWillAppear() runs at most once per window. Spontaneous shows, such as restoring from
    // minimised, and shows after teardown are ignored.
    if (!event->spontaneous() && !_appeared && !_tornDown) {
        _appeared = true;
        viewWillAppear();
    }
}

void StreamController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised window hides spontaneously; only leaving the window ends the session.
    if (!event->spontaneous() && _appeared) {
        _rootView->unsetCursor();
        viewDidDisappear();
    }
}

void StreamController::viewWillAppear()
{
    setUpStream();
    setUpUi();
    showFeatureTipIfNeeded();
    // Focus goes to the root view so that Escape reaches it.
    _rootView->setFocus();
}

void StreamController::setUpStream()
{
    // A second call, or a call after teardown, returns at once, so a window never creates two
    // drivers.
    if (_driverQ || _tornDown)
        return;
    _driverQ = WebRtcDriver::create(*this, _options.driver);
    _driverQ->start();

    // The picture lies beneath everything else; the driver shows it while a stream is there.
    _videoView = _driverQ->videoView().data();
    // A driver without a video view gets a blank placeholder, so the drag view and watermark still
    // have a parent.
    if (!_videoView) {
        logError(QStringLiteral("Stream window: the driver has no video view"));
        _videoView = new QWidget(_rootView);
    }
    _videoView->setParent(_rootView);
    _videoView->setGeometry(_rootView->rect());
    // Lowered beneath the label, nav bar and volume view.
    _videoView->lower();

    // The drag view and watermark are children of the video view, sized to it here and again in
    // each layoutViews().
    _windowDragView = new WindowDragView(_videoView);
    _windowDragView->setGeometry(_videoView->rect());
    _windowDragView->show();

    _watermarkView = new WatermarkOverlayView(_videoView);
    _watermarkView->setGeometry(_videoView->rect());
    _watermarkView->setDisplayName(_displayName);
    _watermarkView->hide();

    // Every callback below captures a guarded pointer, so a reply arriving after the window is
    // destroyed is dropped.
    QPointer<StreamController> self(this);
    fetchPublicIP([self](const std::optional<QString>& address) {
        if (self && address && self->_watermarkView)
            self->_watermarkView->setIpAddress(*address);
    });

    _statsOverlayView = new StatsOverlayView(_rootView);
    _statsOverlayView->setDelegate(this);
    _statsOverlayView->setGraphicsEffect(new CachedLayerEffect(_statsOverlayView));
    _statsOverlayView->hide();

    _driverQ->statsMonitor.snapshotEnricher = [self](StatsSnapshot& snapshot) {
        if (self)
            self->enrichStatsSnapshot(snapshot);
    };
    _driverQ->statsMonitor.onUpdate = [self](const StatsSnapshot& snapshot) {
        if (self)
            self->handleStatsUpdate(snapshot);
    };

    // The stored volume is pushed to the driver only if the driver is already running.
    loadVolume();
    if (_driverQ->running())
        _driverQ->setVolume(_muted, _volume);
    setNeedsLayout();
}

void StreamController::viewDidDisappear()
{
    tearDown();
}

void StreamController::tearDown()
{
    // The flag is set before any other step, so repeated calls, including calls made by the steps
    // below, return at once.
    if (_tornDown)
        return;
    _tornDown = true;

    if (_featureTipPopover)
        _featureTipPopover->close();
    _deckLinkManager->bridge()->stopDiscovery();

    // Uses the injected hub when there is one, otherwise the shared one, and removes all of its
    // handlers.
    SocketIOManager& hub = _options.driver.hub ? *_options.driver.hub : SocketIOManager::shared();
    hub.removeAllHandlers();

    // The exit is tracked and sent only if the user ever joined the room; the driver flags are
    // cleared afterwards.
    if (_driverQ && _driverQ->userHasEverJoinedRoom) {
        track(TrackEvents::roomExit(roomFields(), _driverQ->lastBackWasProgrammatic));
        _driverQ->lastBackWasProgrammatic = false;
        _driverQ->userHasEverJoinedRoom = false;
        if (hub.socket)
            hub.socket->emitEvent(QStringLiteral("exit"), QJsonArray{QJsonObject()});
    }

    // The UI is torn down first, then the stream.
    tearDownUi();
    stopStream();
}

void StreamController::stopStream()
{
    if (!_driverQ)
        return;
    _videoHealthMonitor->stop();
    _deckLinkRenderer->detach();
    // A running output is stopped but flagged so that it can be restored later.
    if (_deckLinkManager->isRunning()) {
        // The next stream window starts it again.
        _deckLinkManager->markOutputForRestore();
        _deckLinkManager->stopOutput();
    }
    // The completion keeps the driver until the room has been left. Called at once rather than
    // posted: a posted task still queued when the application ends would free the driver inside
    // Qt's own clean-up of queued events.
    _driverQ->room()->disconnect([driver = _driverQ](const std::optional<MediaRoomError>&) {});
    // A driver with a live stream is shut down; any other driver is torn down.
    if (hasStream())
        _driverQ->shutdown();
    else
        _driverQ->teardown();
    // Drops this window's reference; the copy captured by the disconnect completion keeps the
    // driver alive until the room is left.
    _driverQ.reset();
}

bool StreamController::hasStream() const
{
    // True only when a driver exists, is running and has a media stream.
    return _driverQ && _driverQ->running() && _driverQ->hasMediaStream();
}

std::shared_ptr<RTCVideoTrack> StreamController::firstVideoTrack() const
{
    if (!_driverQ || !_driverQ->mediaStream())
        return nullptr;
    const std::vector<std::shared_ptr<RTCVideoTrack>> tracks = _driverQ->mediaStream()->videoTracks();
    // The first video track, or null when the stream has none.
    return tracks.empty() ? nullptr : tracks.front();
}

void StreamController::track(const TrackEvents& event) const
{
    // An injected tracking hook replaces the default tracker.
    if (_options.track)
        _options.track(event);
    else
        MixPanelTrack::track(event);
}

TrackRoomFields StreamController::roomFields() const
{
    TrackRoomFields fields;
    fields.displayName = _displayName;
    // The team, room and room type are filled only after a connect response; before that, only the
    // display name is set.
    if (_driverQ && _driverQ->connectResponse()) {
        const WebRtcDriver::ConnectResponse& response = *_driverQ->connectResponse();
        fields.teamID = response.team_id;
        fields.roomID = response.room_id;
        fields.roomType = response.room_type;
    }
    return fields;
}

// Driver delegate. The driver calls on the main thread; a call from anywhere else is carried
// there, and dropped once the window is gone.

QString StreamController::webRtcDriverDisplayName()
{
    return _displayName;
}

QString StreamController::webRtcDriverConnectCode()
{
    return _connectCode;
}

void StreamController::webRtcDriverSetStatusText(const QString& text)
{
    // Off the main thread, the call is re-posted to itself and reaches this method again on the
    // main thread.
    if (!isMainThread()) {
        postToMain(this, [this, text] { webRtcDriverSetStatusText(text); });
        return;
    }
    // A window that is leaving shows nothing more of the session.
    if (_tornDown)
        return;
    setStatusText(text);
}

void StreamController::webRtcDriverRequestBack()
{
    if (!isMainThread()) {
        postToMain(this, [this] { webRtcDriverRequestBack(); });
        return;
    }
    // Runs the back callback without checking _tornDown.
    if (onBackCompletion)
        onBackCompletion();
}

void StreamController::webRtcDriverJoinCountdownTick(QTimer& timer, int& counter)
{
    // The countdown timer lives on the main thread, like the driver.
    Q_ASSERT(isMainThread());
    joinCountdownTick(timer, counter);
}

void StreamController::webRtcDriverVideoSizeChanged()
{
    if (!isMainThread()) {
        postToMain(this, [this] { webRtcDriverVideoSizeChanged(); });
        return;
    }
    if (_tornDown)
        return;
    // A new video size means a picture has arrived, so the waiting UI is hidden.
    hideWaitingUi(true);
}

void StreamController::webRtcDriverTitleChanged(const QString& roomName, const std::optional<QString>& format)
{
    if (!isMainThread()) {
        postToMain(this, [this, roomName, format] { webRtcDriverTitleChanged(roomName, format); });
        return;
    }
    if (_tornDown)
        return;
    updateTitle(roomName, format);
}

void StreamController::webRtcDriverMediaStreamChanged()
{
    if (!isMainThread()) {
        postToMain(this, [this] { webRtcDriverMediaStreamChanged(); });
        return;
    }
    // Not guarded here; updateStreamState() stops itself after teardown, but only in its no-stream
    // branch.
    updateStreamState();
}

void StreamController::webRtcDriverTenBitVideoDetected()
{
}

void StreamController::joinCountdownTick(QTimer& timer, int& counter)
{
    // Shows the counter, then decrements it. With counter 3, the ticks show 3, 2 and 1; on the
    // fourth tick the 0 is replaced at once by the waiting text and the timer stops.
    setStatusText(QStringLiteral("Host has admitted you, you are joining the room in ") + QString::number(counter));
    --counter;
    if (counter < 0) {
        setStatusText(QStringLiteral("Waiting for livestream source..."));
        timer.stop();
    }
}

void StreamController::setStatusText(const QString& text)
{
    _labelView->setText(text);
    // The label's size depends on its text, so a layout is queued.
    setNeedsLayout();
}

void StreamController::updateTitle(const QString& roomName, const std::optional<QString>& formatString)
{
    // A format is appended in parentheses: room "Lobby" with format "F" gives "Lobby (F)".
    _navBarView->setTitle(formatString ? roomName + QStringLiteral(" (") + *formatString + QLatin1Char(')') : roomName);
}

void StreamController::updateStreamState()
{
    const bool stream = hasStream();
    _labelView->setHidden(stream);
    if (stream) {
        hideWaitingUi(true);
        const std::optional<WebRtcDriver::ConnectResponse>& response = _driverQ->connectResponse();
        const std::shared_ptr<DeckLinkBridge>& bridge = _deckLinkManager->bridge();
        // Records the subscription with the watermark flag, whether the output API is available
        // and the number of output devices.
        track(TrackEvents::streamSubscribed(roomFields(), response ? response->watermark_enabled : false, bridge->isAPIAvailable(),
                                            static_cast<int>(bridge->availableOutputDevices().size())));
        if (const std::shared_ptr<RTCVideoTrack> videoTrack = firstVideoTrack()) {
            _videoHealthMonitor->start(videoTrack);
            if (_deckLinkManager->isRunning()) {
                _deckLinkRenderer->attach(videoTrack);
                // An automatic output detects the new stream's format afresh.
                if (_deckLinkManager->isAutoDetect())
                    _deckLinkManager->setPendingAutoDeviceIndex(_deckLinkManager->selectedDeviceIndex());
            }
        }
        updateWatermark();
        // While an automatic device index is pending, the output shows a slate until the format is
        // known.
        if (_deckLinkManager->isRunning() && _deckLinkManager->pendingAutoDeviceIndex())
            _deckLinkManager->startSlate(QStringLiteral("Detecting stream format…"));
        _rootView->setBgColor(QColor(Qt::black));
    } else {
        // On stream loss: stop monitoring, detach the renderer, clear the output's stats overlay
        // and show a slate if the output is running.
        _videoHealthMonitor->stop();
        _deckLinkRenderer->detach();
        _deckLinkManager->bridge()->clearStatsOverlay();
        if (_deckLinkManager->isRunning())
            _deckLinkManager->startSlate(QStringLiteral("Livestream source disconnected"));
        // A window that is leaving (its widgets may be going away) shows no waiting state.
        if (_tornDown)
            return;
        if (_statsOverlayView && _statsOverlayView->isVisible())
            _statsOverlayView->showWaitingState();
        showWaitingUi(true);
    }
}

// Layout.

void StreamController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _rootView->setGeometry(rect());
    layoutViews();
}

void StreamController::setNeedsLayout()
{
    // Merges requests: any number of calls before the event loop runs give one layoutViews(). The
    // queued call is tied to this object, so it does not run after destruction.
    if (_layoutPending)
        return;
    _layoutPending = true;
    QMetaObject::invokeMethod(this, [this] {
        _layoutPending = false;
        layoutViews();
    }, Qt::QueuedConnection);
}

void StreamController::layoutViews()
{
    const int W = _rootView->width();
    const int H = _rootView->height();

    // The waiting background is rebuilt only when the root size has changed, and only while a
    // driver waits without a stream.
    if (!_lastLayoutSizeQ || *_lastLayoutSizeQ != _rootView->size()) {
        _lastLayoutSizeQ = _rootView->size();
        if (_driverQ && !hasStream())
            addWaitingBackgroundLayer();
    }

    // The video overlays exist only after setUpStream() has run.
    if (_driverQ && _videoView && _watermarkView) {
        _videoView->setGeometry(_rootView->rect());
        if (_windowDragView)
            _windowDragView->setGeometry(_videoView->rect());
        _watermarkView->setGeometry(_videoView->rect());
        const std::optional<WebRtcDriver::ConnectResponse>& response = _driverQ->connectResponse();
        if (response)
            _watermarkView->setRoomLine(response->room_id + QStringLiteral(" / ") + QString::number(_driverQ->randomPubId())
                                        + QStringLiteral(" / ") + response->team_id);
        _watermarkView->update();
        // The watermark shows only when the connect response enables it.
        _watermarkView->setVisible(response && response->watermark_enabled);
    }
    if (_waitingBackground)
        _waitingBackground->setGeometry(_rootView->rect());

    if (_statsOverlayView) {
        const int height = _statsOverlayView->preferredHeight();
        // The stats panel sits 12 points in from the bottom-right corner.
        _statsOverlayView->setGeometry(W - StatsOverlayView::panelWidth - 12, H - height - 12, StatsOverlayView::panelWidth, height);
    }
    _navBarView->setGeometry(0, 0, W, kNavBarHeight);
    _volumeView->setGeometry(kVolumeViewMarginLeft, H - kVolumeViewMarginBottom - kVolumeViewSize.height(), kVolumeViewSize.width(),
                             kVolumeViewSize.height());
    layoutLabelView();
    if (_featureTipPopover)
        _featureTipPopover->reposition();
}

void StreamController::layoutLabelView()
{
    const int W = _rootView->width();
    const int H = _rootView->height();
    // Leaves 10 points on each side. Example: W 200 and text 300 + 4 wide give width 180, and the
    // word-wrapped label grows taller.
    const int maxWidth = std::max(W - 20, 0);
    const QFontMetrics metrics(_labelView->font());
    const int intrinsic = metrics.horizontalAdvance(_labelView->text()) + 4;
    const int width = std::min(intrinsic, maxWidth);
    // Uses the wrapped height for that width; a non-positive result falls back to the size hint's
    // height.
    const int height = _labelView->heightForWidth(width) > 0 ? _labelView->heightForWidth(width) : _labelView->sizeHint().height();
    _labelView->setGeometry(static_cast<int>(std::lround((W - width) / 2.0)), static_cast<int>(std::lround((H - height) / 2.0)), width,
                            height);
}

// Watermark clock.

void StreamController::utcDateFetcherDidUpdate(UTCDateFetcher&, const QString& date, const QString& time)
{
    // Ignored before setUpStream() has created the watermark.
    if (!_watermarkView)
        return;
    _watermarkView->setDateText(date);
    _watermarkView->setTimeText(time + QStringLiteral(" UTC"));
    updateWatermark();
}

void StreamController::utcDateFetcherDidFail(UTCDateFetcher&, const UTCDateFetcherError& error)
{
    logError(QStringLiteral("Error fetching UTC time: ") + error.localizedDescription);
}

// Chrome.

void StreamController::navBarViewBackPressed()
{
    // The back button and Escape both ask, through the app-wide notification, for this window to
    // be popped.
    emit AppNotifications::shared().streamControllerPop();
}

void StreamController::bgViewEscapePressed()
{
    emit AppNotifications::shared().streamControllerPop();
}

void StreamController::navBarViewDeckLinkToggled()
{
    // Using the output button closes the feature tip and deletes it for good.
    if (_featureTipPopover) {
        _featureTipPopover->close();
        _featureTipPopover->deleteLater();
        _featureTipPopover = nullptr;
    }
    setOverlayUiTransientVisible(true, false, true);
    // The chrome is made visible before the output control handles the press.
    _outputControl->handleDeckLinkButton();
}

void StreamController::bgViewMouseMoved(QMouseEvent* event)
{
    handleMouseMoved(_rootView->mapFrom(_rootView, event->position().toPoint()));
}

void StreamController::bgViewMouseDown(QMouseEvent*)
{
}
