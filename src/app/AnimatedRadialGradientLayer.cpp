/*
 * Paints a radial gradient over the whole widget, with a scale and centre colour that depend only
 * on the time since the widget was built. While the widget is shown, a 33 ms timer asks it to
 * repaint, and each paint reads the current moment from stateAt. The factory swaps out any earlier
 * layer of the host, puts the new one beneath its siblings and makes the host's background black.
 */
#include "app/AnimatedRadialGradientLayer.h"

#include <QPainter>
#include <QRadialGradient>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kScaleFrom = 1.5;
constexpr double kScaleTo = 2.2;
constexpr int kFrameIntervalMs = 33;

const QColor kCentreFrom(0, 0, 50);
const QColor kCentreVia(25, 0, 70);

QColor mix(const QColor& a, const QColor& b, double t)
{
    // Each colour channel is mixed linearly and rounded half away from zero: from 0 to 25 at t 0.5
    // gives 12.5, which becomes 13. Alpha is not mixed.
    const auto channel = [t](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * t)); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()));
}

} // namespace

AnimatedRadialGradientLayer::State AnimatedRadialGradientLayer::stateAt(double elapsedSeconds, double durationSeconds)
{
    // A zero or negative duration gives the starting moment and never divides by zero.
    if (durationSeconds <= 0)
        return {kScaleFrom, kCentreFrom};
    // Each animation runs forwards over one duration, then backwards over the next.
    const double phase = std::fmod(std::max(elapsedSeconds, 0.0), 2 * durationSeconds) / durationSeconds;
    const double progress = phase <= 1 ? phase : 2 - phase;
    // Colour key frames at 0, 0.5 and 1: from, via, from.
    const double colourWeight = progress <= 0.5 ? progress * 2 : (1 - progress) * 2;
    // Progress 0.5 gives a scale of 1.85.
    return {kScaleFrom + (kScaleTo - kScaleFrom) * progress, mix(kCentreFrom, kCentreVia, colourWeight)};
}

AnimatedRadialGradientLayer::AnimatedRadialGradientLayer(const QList<QColor>& colors, double durationSeconds,
                                                         QWidget* parent)
    : QWidget(parent)
    , colors_(colors)
    , durationSeconds_(durationSeconds)
    , frameTimer_(new QTimer(this))
{
    setObjectName(QString::fromLatin1(kObjectName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The paint fills every pixel, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    frameTimer_->setInterval(kFrameIntervalMs);
    // qOverload picks the no-argument update, which schedules one repaint on each tick.
    connect(frameTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    clock_.start();
}

AnimatedRadialGradientLayer::State AnimatedRadialGradientLayer::currentState() const
{
    return stateAt(static_cast<double>(clock_.elapsed()) / 1000.0, durationSeconds_);
}

void AnimatedRadialGradientLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const State state = currentState();
    const QRectF area = rect();
    // Only the last colour of the list is read; with fewer than two colours the edge is black.
    const QColor edge = colors_.size() >= 2 ? colors_.last() : QColor(Qt::black);
    const double rx = area.width() / 2 * state.scale;
    const double ry = area.height() / 2 * state.scale;
    // An empty widget is filled with the edge colour, which also avoids dividing by a zero rx
    // below.
    if (rx <= 0 || ry <= 0) {
        painter.fillRect(area, edge);
        return;
    }
    // A circular gradient stretched to the ellipse; it covers the whole rectangle (scale >= 1.5).
    painter.translate(area.center());
    // Squashes the y axis so that a circle of radius rx becomes the ellipse. For a 400×200 widget
    // at scale 1.5, rx is 300, ry is 150 and the y factor is 0.5.
    painter.scale(1.0, ry / rx);
    QRadialGradient gradient(QPointF(0, 0), rx);
    gradient.setColorAt(0, state.centre);
    gradient.setColorAt(1, edge);
    // The square has side 2·rx in the scaled coordinates, so it covers the ellipse's bounding box
    // and therefore the whole widget.
    painter.fillRect(QRectF(-rx, -rx, 2 * rx, 2 * rx), gradient);
}

void AnimatedRadialGradientLayer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer runs only between show and hide, so a hidden layer repaints nothing.
    frameTimer_->start();
}

void AnimatedRadialGradientLayer::hideEvent(QHideEvent* event)
{
    frameTimer_->stop();
    QWidget::hideEvent(event);
}

AnimatedRadialGradientLayer* makeAnimatedRadialGradientLayer(QWidget* host, const QList<QColor>& colors,
                                                             const QRect& frame, double durationSeconds)
{
    if (!host)
        return nullptr;
    const QString name = QString::fromLatin1(AnimatedRadialGradientLayer::kObjectName);
    if (auto* old = host->findChild<AnimatedRadialGradientLayer*>(name, Qt::FindDirectChildrenOnly)) {
        old->hide();
        // Detached at once, so the host no longer finds it as a child while it waits for deferred
        // deletion.
        old->setParent(nullptr);
        old->deleteLater();
    }
    auto* layer = new AnimatedRadialGradientLayer(colors, durationSeconds, host);
    layer->setGeometry(frame);
    // Lowered so every other child of the host is drawn on top of it.
    layer->lower();
    layer->show();

    QPalette palette = host->palette();
    palette.setColor(QPalette::Window, Qt::black);
    host->setPalette(palette);
    // Auto-fill makes the host paint its black Window colour outside the layer's frame.
    host->setAutoFillBackground(true);
    return layer;
}
