/*
 * Supplies the home screen's building blocks: font presets taken from the application font, a
 * header whose version line follows the debug mode, a labelled line edit that forwards its text
 * changes, a self-painted button that swaps its title for a rotating spinner while loading,
 * fixed-height spacers, and a radial-gradient background. The widgets share no state with each
 * other. Only the header listens to an outside object, and it re-renders its version label
 * whenever the debug mode toggles. The spinner's timer runs only while the button is both loading
 * and visible, so setLoading, show and hide each re-check it.
 */
#include "app/HomeComponents.h"

#include "app/AppIcon.h"
#include "app/ColorPalette.h"
#include "diagnostics/AppInfo.h"
#include "diagnostics/DebugModeManager.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Outer margin of the header column; kStackSpacing is the gap between stacked items in both the
// header and the text field.
constexpr int kStandardPadding = 16;
constexpr int kStackSpacing = 8;
// The spinner is a 16 by 16 square of 12 spokes that advances one spoke every 80 ms, so one full
// turn takes 960 ms.
constexpr int kSpinnerSide = 16;
constexpr int kSpinnerSpokes = 12;
constexpr int kSpinnerStepMs = 80;

const QColor kSystemGray(142, 142, 147);

// Sets both the WindowText and Text roles, so the colour applies whichever of the two the widget
// draws its text with.
void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace

// Treats both an empty version and the string "?" from appVersion as no version, so callers get
// nullopt instead of either value.
std::optional<QString> bundleShortVersion()
{
    const QString version = appVersion();
    if (version.isEmpty() || version == QStringLiteral("?"))
        return std::nullopt;
    return version;
}

namespace TextStyle {

QFont systemFont(int pixelSize)
{
    // Starts from the application font so that everything but the pixel size follows the
    // platform's default.
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    return font;
}

QFont body() { return systemFont(13); }
QFont title2() { return systemFont(17); }
QFont subheadline() { return systemFont(11); }
QFont callout() { return systemFont(12); }

QFont headline()
{
    QFont font = systemFont(13);
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace TextStyle

// HeaderView

HeaderView::HeaderView(DebugModeManager& debugMode, std::optional<QString> version, QWidget* parent)
    : QWidget(parent)
    , debugMode_(debugMode)
    , versionText_(std::move(version))
    , icon_(new AppIconView(this))
    , title_(new QLabel(tr("Vantle Tavrix"), this))
    , version_(new QLabel(this))
{
    title_->setFont(TextStyle::title2());
    setTextColor(title_, Qt::white);
    version_->setFont(TextStyle::systemFont(12));
    setTextColor(version_, kSystemGray);
    version_->setAlignment(Qt::AlignHCenter);
    // The expanding vertical policy lets the icon grow with its row, which takes the column's
    // spare height through its stretch factor of 1.
    icon_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

    auto* row = new QHBoxLayout;
    row->setSpacing(kStackSpacing);
    // The stretches on both sides keep the icon and title together in the horizontal centre.
    row->addStretch(1);
    row->addWidget(icon_);
    row->addWidget(title_);
    row->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kStandardPadding, kStandardPadding, kStandardPadding, kStandardPadding);
    column->setSpacing(kStackSpacing);
    column->addLayout(row, 1);
    // The 2-pixel top margin adds a small extra gap between the row and the version line, beyond
    // the stack spacing.
    version_->setContentsMargins(0, 2, 0, 0);
    column->addWidget(version_);

    // Sets the text once now; after that, the connection re-renders it each time the debug mode
    // switches, while the stored version stays as given.
    refreshVersion();
    connect(&debugMode_, &DebugModeManager::enabledChanged, this, [this] { refreshVersion(); });
}

// Example: "1.8" in debug mode gives "v1.8 Debug", and nullopt outside debug mode gives
// "vUnknown".
QString HeaderView::versionLine(const std::optional<QString>& version, bool debug)
{
    return QStringLiteral("v") + version.value_or(QStringLiteral("Unknown"))
        + (debug ? QStringLiteral(" Debug") : QString());
}

void HeaderView::refreshVersion()
{
    version_->setText(versionLine(versionText_, debugMode_.isEnabled()));
}

// CustomTextField

CustomTextField::CustomTextField(const QString& label, const QString& placeholder, QWidget* parent)
    : QWidget(parent)
    , label_(new QLabel(label, this))
    , field_(new QLineEdit(this))
{
    label_->setFont(TextStyle::body());
    setTextColor(label_, Color::slateLight());

    field_->setPlaceholderText(placeholder);
    field_->setFont(TextStyle::body());
    field_->setFrame(false);
    field_->setMinimumHeight(24);
    // The field's fill is the dark slate at half opacity, passed to the stylesheet through the
    // integer alpha() value of the colour.
    QColor fill = Color::slateDark();
    fill.setAlphaF(0.5);
    field_->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: rgba(%1, %2, %3, %4); border: none;"
                                         " border-radius: 5px; padding: 2px 6px; selection-background-color: %5; }")
                              .arg(fill.red())
                              .arg(fill.green())
                              .arg(fill.blue())
                              .arg(fill.alpha())
                              .arg(Color::brightBlue().name()));
    QPalette palette = field_->palette();
    // Placeholder text is white at an alpha of 90 out of 255, dimmer than the full-white typed
    // text.
    palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 90));
    field_->setPalette(palette);
    // As the label's buddy, the field receives focus when the label's mnemonic is used, if its
    // text has one.
    label_->setBuddy(field_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kStackSpacing);
    column->addWidget(label_);
    column->addWidget(field_);
    // Focus given to this widget goes on to the line edit, and the edit's textChanged is
    // re-emitted as this widget's own signal, so callers never need the inner field.
    setFocusProxy(field_);
    connect(field_, &QLineEdit::textChanged, this, &CustomTextField::textChanged);
}

QString CustomTextField::text() const
{
    return field_->text();
}

void CustomTextField::setText(const QString& text)
{
    field_->setText(text);
}

// CustomButton

CustomButton::CustomButton(const QString& title, ButtonColorScheme scheme, QWidget* parent)
    : QAbstractButton(parent)
    , scheme_(scheme)
    , spinnerTimer_(new QTimer(this))
{
    setText(title);
    setFont(TextStyle::body());
    // Tab focus only: clicking does not move keyboard focus onto the button.
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    spinnerTimer_->setInterval(kSpinnerStepMs);
    // Each tick moves the brightest spoke on by one, wrapping after 12, and repaints only the
    // spinner square instead of the whole button.
    connect(spinnerTimer_, &QTimer::timeout, this, [this] {
        spinnerStep_ = (spinnerStep_ + 1) % kSpinnerSpokes;
        update(spinnerRect());
    });
}

void CustomButton::setLoading(bool loading)
{
    // A repeated value does nothing, so the enabled state and the timer change only on a real
    // transition.
    if (loading_ == loading)
        return;
    loading_ = loading;
    // The button is disabled while loading, which is what keeps it from being pressed again.
    setEnabled(!loading);
    updateSpinnerTimer();
    update();
}

QRect CustomButton::spinnerRect() const
{
    // A centred square; on a 200 by 32 button it sits at (92, 8) with a side of 16.
    return {(width() - kSpinnerSide) / 2, (height() - kSpinnerSide) / 2, kSpinnerSide, kSpinnerSide};
}

QSize CustomButton::sizeHint() const
{
    // The title's width plus 16 pixels on each side, at the fixed height.
    return {fontMetrics().horizontalAdvance(text()) + 32, kHeight};
}

void CustomButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The Blue scheme fills with the bright blue and Gray with charcoal; while pressed,
    // darker(115) divides the colour's value by 1.15.
    QColor fill = scheme_ == ButtonColorScheme::Blue ? Color::brightBlue() : Color::charcoal();
    if (isDown())
        fill = fill.darker(115);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, fill);

    // When not loading, the title is drawn centred in white and painting ends here; while loading,
    // only the spinner is drawn and the title is not.
    if (!loading_) {
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
        return;
    }
    // Spokes around the centre, the newest brightest.
    const QRectF area = spinnerRect();
    painter.translate(area.center());
    const qreal outer = area.width() / 2;
    QPen pen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kSpinnerSpokes; ++i) {
        // age counts how many steps ago spoke i was the current one: with spinnerStep_ at 3, spoke
        // 3 has age 0 and spoke 4 has age 11.
        const int age = (spinnerStep_ - i + kSpinnerSpokes) % kSpinnerSpokes;
        QColor color = Qt::white;
        // Opacity falls linearly from 1.0 at age 0 to 0.25 at age 11.
        color.setAlphaF(1.0 - 0.75 * age / (kSpinnerSpokes - 1));
        pen.setColor(color);
        painter.setPen(pen);
        // Subtracting π/2 puts spoke 0 at the top, and because y grows downward, increasing i goes
        // clockwise.
        const qreal angle = 2 * M_PI * i / kSpinnerSpokes - M_PI / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        // With radius 8, each spoke runs from 4 to 7, so the centre stays empty and the 0.8-pixel
        // round cap ends inside the square.
        painter.drawLine(direction * outer * 0.5, direction * (outer - 1));
    }
}

void CustomButton::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    // The timer is re-checked on every show and hide, so a loading button that is out of view
    // stops repainting.
    updateSpinnerTimer();
}

void CustomButton::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    updateSpinnerTimer();
}

void CustomButton::updateSpinnerTimer()
{
    if (loading_ && isVisible())
        spinnerTimer_->start();
    else
        spinnerTimer_->stop();
}

// ConditionalSpacer

int ConditionalSpacer::height() const
{
    // Only the macOS height counts; it is rounded to the nearest integer, so 10.5 gives 11.
    return static_cast<int>(std::lround(macOSHeight));
}

QSpacerItem* ConditionalSpacer::makeItem() const
{
    // Zero width with a Minimum horizontal policy takes no width of its own; the Fixed vertical
    // policy holds the item at exactly height() pixels.
    return new QSpacerItem(0, height(), QSizePolicy::Minimum, QSizePolicy::Fixed);
}

// BackgroundRadialMain

BackgroundRadialMain::BackgroundRadialMain(QWidget* parent)
    : QWidget(parent)
{
    // paint fills the whole rectangle, so Qt is told it need not clear the background before
    // painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BackgroundRadialMain::paint(QPainter& painter, const QRectF& area)
{
    // The gradient reaches black at the larger side, so on an 800 by 600 area the corners, 500
    // from the centre, are not yet fully black.
    const qreal radius = std::max(area.width(), area.height());
    // An empty area gives a radius of 0, and nothing is painted.
    if (radius <= 0)
        return;
    QRadialGradient gradient(area.center(), radius);
    gradient.setColorAt(0, Color::navy());
    gradient.setColorAt(1, Qt::black);
    painter.fillRect(area, gradient);
}

void BackgroundRadialMain::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect());
}
