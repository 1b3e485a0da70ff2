/*
 * Runs the home screen's flow. The name and code fields are filled from stored settings; Play
 * stores them again, checks that both are filled, then sends a GET to the backend's validation
 * path for the code while the button shows its spinner. The answer decides between pushing the
 * stream page through showStreamChanged, an invalid-code alert and a backend-error alert. The
 * stream, alert and what's-new states each go through a setter that ignores repeated values, and
 * only one alert box and one sheet exist at a time. A request counter drops answers to all but the
 * newest request.
 */
#include "app/HomeSetup.h"

#include "app/AppIcon.h"
#include "app/AppNotifications.h"
#include "app/StreamController.h"
#include "app/WhatsNewSheet.h"
#include "diagnostics/DebugModeManager.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/LogSanitizer.h"
#include "diagnostics/MixPanelTrack.h"
#include "diagnostics/TrackEvents.h"
#include "diagnostics/VTUserDefault.h"
#include "platform/config/DeploymentSettings.h"
#include "platform/http/HttpClient.h"
#include "session/BackendRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kSheetMargin = 24;
constexpr int kAlertMessageWidth = 300;

// A function-local static, so each setting is created once, on first use.
const VTUserDefault<QString>& storedDisplayName()
{
    static const VTUserDefault<QString> setting(QStringLiteral("displayName"), QString());
    return setting;
}

const VTUserDefault<QString>& storedTavrixCode()
{
    static const VTUserDefault<QString> setting(QStringLiteral("tavrixCode"), QString());
    return setting;
}

// Used when Options leaves streamFactory empty; the page is created without a parent and gets one
// when HomeNavigation::push adds it to its stack.
HomeSetup::StreamFactory defaultStreamFactory()
{
    return [](const QString& displayName, const QString& code, std::function<void()> onBack) -> QWidget* {
        return new StreamController(displayName, code, std::move(onBack));
    };
}

// A timeout gets a fixed sentence; every other failure uses the response's own error string.
QString describe(const HttpResponse& response)
{
    if (response.error == HttpResponse::Error::Timeout)
        return QStringLiteral("The request timed out.");
    return response.errorString;
}

} // namespace

HomeSetup::HomeSetup(QWidget* parent)
    : HomeSetup(Options{}, parent)
{
}

HomeSetup::HomeSetup(Options options, QWidget* parent)
    : QWidget(parent)
    , options_(std::move(options))
{
    if (!options_.streamFactory)
        options_.streamFactory = defaultStreamFactory();
    buildLayout();
    // The fields start with the values stored at the last Play press.
    displayNameField_->setText(storedDisplayName().wrappedValue());
    tavrixCodeField_->setText(storedTavrixCode().wrappedValue());
    connect(playButton_, &CustomButton::clicked, this, &HomeSetup::playStreamPressed);
    // A stream page can also ask to be left through the shared notifier, not only through its
    // onBack callback.
    connect(&AppNotifications::shared(), &AppNotifications::streamControllerPop, this,
            &HomeSetup::handleStreamControllerPop);
}

HomeSetup::~HomeSetup() = default;

void HomeSetup::buildLayout()
{
    // The background fills the whole screen; the form is its child, centred vertically by the
    // stretches above and below it.
    auto* background = new BackgroundRadialMain(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);

    form_ = new QWidget(background);
    form_->setObjectName(QStringLiteral("homeForm"));
    header_ = new HeaderView(DebugModeManager::shared(), options_.bundleVersion, form_);
    displayNameField_ = new CustomTextField(tr("Display name"), tr("Enter display name"), form_);
    displayNameField_->setFixedWidth(kFormWidth);
    tavrixCodeField_ = new CustomTextField(tr("Tavrix code"), tr("Enter Tavrix code"), form_);
    tavrixCodeField_->setFixedWidth(kFormWidth);
    playButton_ = new CustomButton(tr("Play stream"), ButtonColorScheme::Blue, form_);
    playButton_->setFixedWidth(kFormWidth);

    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(header_, 1);
    // Each spacer uses the macOS value of its ConditionalSpacer, giving gaps of 10, 20, 20 and 12
    // pixels.
    column->addItem(ConditionalSpacer{10, 10, 10}.makeItem());
    column->addWidget(displayNameField_, 0, Qt::AlignHCenter);
    column->addItem(ConditionalSpacer{20, 20, 20}.makeItem());
    column->addWidget(tavrixCodeField_, 0, Qt::AlignHCenter);
    column->addItem(ConditionalSpacer{20, 20, 20}.makeItem());
    column->addWidget(playButton_, 0, Qt::AlignHCenter);
    column->addItem(ConditionalSpacer{12, 12, 12}.makeItem());
    // The block is kFormHeight high where its content fits, taller where it does not.
    form_->setMinimumHeight(std::max(kFormHeight, column->minimumSize().height()));

    auto* centring = new QVBoxLayout(background);
    centring->setContentsMargins(0, 0, 0, 0);
    centring->addStretch(1);
    centring->addWidget(form_);
    centring->addStretch(1);

    // The tab order runs name field, code field, Play; the inner line edits are named because they
    // are the widgets that take the focus.
    setTabOrder(displayNameField_->lineEdit(), tavrixCodeField_->lineEdit());
    setTabOrder(tavrixCodeField_->lineEdit(), playButton_);
}

QMessageBox* HomeSetup::alertBox() const
{
    return alertBox_;
}

WhatsNewSheet* HomeSetup::whatsNewSheet() const
{
    return whatsNewSheet_;
}

QString HomeSetup::displayName() const
{
    return displayNameField_->text();
}

QString HomeSetup::tavrixCode() const
{
    return tavrixCodeField_->text();
}

void HomeSetup::playStreamPressed()
{
    // One validation at a time.
    if (isLoading_)
        return;
    const QString name = displayName();
    const QString code = tavrixCode();
    // The log's patterns do not know this line, so the code goes in obfuscated like everywhere else.
    logUserAction(QStringLiteral("Play Stream pressed \u2014 code: ") + obfuscateCode(code) + QStringLiteral(", name: ")
                  + name);
    // Both values are stored before the empty check, so even an incomplete entry comes back at the
    // next start.
    storedDisplayName().setWrappedValue(name);
    storedTavrixCode().setWrappedValue(code);

    if (code.isEmpty() || name.isEmpty()) {
        raiseAlert(AlertType::MissingValue);
        return;
    }
    // The loading flag is cleared only in handleValidationResponse; until then, further presses
    // return at the top.
    setLoading(true);
    MixPanelTrack::track(TrackEvents::playStreamButtonPress(name));

    const DeploymentSettings settings = DeploymentSettings::current();
    // The code travels as one escaped path segment, so any text forms a request to this one path.
    const QUrl url = backendCodeUrl(settings, code, QStringLiteral("valid"));
    logInfo(QStringLiteral("Validating tavrixCode: ") + code + QStringLiteral(" via ")
            + (url.isValid() ? url.toString(QUrl::FullyEncoded | QUrl::RemoveUserInfo) : QStringLiteral("nil")));

    HttpRequest request;
    request.method = "GET";
    request.url = url;
    // The timeout comes from Options: 60000 ms unless a caller sets another value.
    request.timeoutMs = options_.validationTimeoutMs;
    // Without an authorization value from the deployment settings, the request still goes out;
    // only a warning is logged.
    if (const std::optional<QByteArray> authorization = backendAuthorization(settings))
        request.headers.append({"Authorization", *authorization});
    else
        logWarning(QStringLiteral("API Key not set!"));

    // Each request gets a new id. The callback compares it with currentRequestId_, so an answer
    // that arrives after a newer request has started is ignored.
    const quint64 requestId = ++currentRequestId_;
    HttpClient::shared().send(request, this, [this, requestId](const HttpResponse& response) {
        if (requestId == currentRequestId_)
            handleValidationResponse(response);
    });
}

void HomeSetup::handleValidationResponse(const HttpResponse& response)
{
    // Loading ends on every answer, before any branch, so the button is usable again whatever the
    // outcome.
    setLoading(false);
    // When no answer arrived, the failure text goes to the log and the user sees a backend-error
    // alert.
    if (!response.hasAnswer()) {
        logError(QStringLiteral("Network error: ") + describe(response));
        raiseAlert(AlertType::BackendError);
        return;
    }
    logInfo(QStringLiteral("Backend response status code: ") + QString::number(response.status));

    // A 200 is accepted only when the body is a JSON object whose status member is the boolean
    // true; false means a rejected code, and a missing or non-boolean status counts as a backend
    // error.
    if (response.status == 200) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            logError(QStringLiteral("JSON parsing error: ") + parseError.errorString());
            // A 200 whose body is not valid JSON ends here after logging, with loading already
            // off, no alert and no page change.
            return;
        }
        const QJsonValue status = document.isObject() ? document.object().value(QStringLiteral("status")) : QJsonValue();
        if (status.isBool() && status.toBool()) {
            logSuccess(QStringLiteral("Tavrix code accepted"));
            MixPanelTrack::track(TrackEvents::codeAccepted(displayName()));
            setShowStream(true);
        } else if (status.isBool()) {
            logWarning(QStringLiteral("Tavrix code rejected by backend"));
            MixPanelTrack::track(TrackEvents::codeRejected(displayName()));
            raiseAlert(AlertType::InvalidTavrixCode);
        } else {
            logError(QStringLiteral("Invalid JSON format in backend response"));
            raiseAlert(AlertType::BackendError);
        }
        return;
    }

    // A 404 is treated like a rejected code; every other status becomes a backend error.
    if (response.status == 404) {
        logWarning(QStringLiteral("Tavrix code not found (404)"));
        MixPanelTrack::track(TrackEvents::codeRejected(displayName()));
        raiseAlert(AlertType::InvalidTavrixCode);
    } else {
        logError(QStringLiteral("Backend error with status code: ") + QString::number(response.status));
        raiseAlert(AlertType::BackendError);
    }
}

void HomeSetup::handleAppear()
{
    logNavigation(QStringLiteral("HomeSetup appeared"));
    // The sheet is requested only when WhatsNewSheet::shouldShow returns true for the bundle
    // version; markDismissed in presentWhatsNew records the version once the sheet finishes.
    if (WhatsNewSheet::shouldShow(options_.bundleVersion))
        setShowWhatsNew(true);
}

void HomeSetup::dismissStream()
{
    setShowStream(false);
}

void HomeSetup::handleStreamControllerPop()
{
    logNavigation(QStringLiteral("Stream dismissed"));
    setShowStream(false);
}

QWidget* HomeSetup::streamDestination()
{
    // The guarded pointer makes onBack do nothing once this screen has been deleted, even if the
    // stream page still exists.
    QPointer<HomeSetup> self(this);
    return options_.streamFactory(displayName(), tavrixCode(), [self] {
        if (self)
            self->dismissStream();
    });
}

QMessageBox* HomeSetup::makeAlert()
{
    const AlertContent content = alertContent(alertType_);
    // The box is parented to the top-level window; WA_DeleteOnClose frees it once it closes, and
    // the QPointer alertBox_ then reads null.
    auto* box = new QMessageBox(window());
    box->setWindowTitle(content.title);
    box->setIconPixmap(appIcon().pixmap(64, 64));
    box->setText(content.title);
    box->setInformativeText(content.message);
    // The single button is both the default and the escape button, so Return and Escape both close
    // the alert through it.
    QPushButton* button = box->addButton(content.button, QMessageBox::AcceptRole);
    box->setDefaultButton(button);
    box->setEscapeButton(button);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A bold title over a message wide enough to read in a few lines.
    if (auto* title = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
    }
    if (auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        message->setMinimumWidth(kAlertMessageWidth);
    return box;
}

void HomeSetup::handleShowStreamChange(bool shown)
{
    logNavigation(shown ? QStringLiteral("Navigating to Stream view") : QStringLiteral("Returned to HomeSetup"));
}

void HomeSetup::raiseAlert(AlertType type)
{
    alertType_ = type;
    setShowAlert(true);
}

void HomeSetup::setShowStream(bool shown)
{
    // Repeated values do nothing, so showStreamChanged fires only on real changes and
    // HomeNavigation pushes or pops once per change.
    if (showStream_ == shown)
        return;
    showStream_ = shown;
    handleShowStreamChange(shown);
    emit showStreamChanged(shown);
}

void HomeSetup::setShowAlert(bool shown)
{
    if (showAlert_ == shown)
        return;
    showAlert_ = shown;
    // A false value only resets the flag, since the box closes itself; a true value while an
    // earlier box still exists creates no second box.
    if (!shown || alertBox_)
        return;
    alertBox_ = makeAlert();
    // Finishing the box, by its button or by Escape, resets showAlert_ so the next raiseAlert can
    // open a new one.
    connect(alertBox_, &QMessageBox::finished, this, [this] { setShowAlert(false); });
    alertBox_->open();
}

void HomeSetup::setLoading(bool loading)
{
    // There is no repeat check here; the button's own setLoading ignores a value it already has.
    isLoading_ = loading;
    playButton_->setLoading(loading);
}

void HomeSetup::setShowWhatsNew(bool shown)
{
    if (showWhatsNew_ == shown)
        return;
    showWhatsNew_ = shown;
    // Presented once the window that carries it is on screen.
    if (shown)
        QTimer::singleShot(0, this, &HomeSetup::presentWhatsNew);
}

void HomeSetup::presentWhatsNew()
{
    // Nothing happens if the request was withdrawn before this queued call ran, or if a sheet is
    // already open.
    if (!showWhatsNew_ || whatsNewSheet_)
        return;
    QWidget* host = window();
    whatsNewSheet_ = new WhatsNewSheet(options_.bundleVersion, host);
    whatsNewSheet_->setAttribute(Qt::WA_DeleteOnClose);
    whatsNewSheet_->setWindowModality(Qt::WindowModal);
    // The sheet is fitted to 24 pixels less than the host's height: 576 for a window 600 high.
    whatsNewSheet_->fitToHeight(host->height() - kSheetMargin);
    // However the sheet closes, this version counts as seen.
    connect(whatsNewSheet_, &QDialog::finished, this, [this] {
        WhatsNewSheet::markDismissed(options_.bundleVersion);
        setShowWhatsNew(false);
    });
    whatsNewSheet_->show();
}
