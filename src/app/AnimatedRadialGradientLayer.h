#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QWidget>

class QTimer;

// A radial gradient filling its rectangle: centre colour at the middle, the last colour at the edge
// of an ellipse whose radii are half the width and height times the current scale. The scale swings
// between 1.5 and 2.2 and the centre colour between dark blue and dark violet, each way over one
// duration, forever. The animation runs only while the layer is visible.
class AnimatedRadialGradientLayer : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kObjectName = "animatedRadialGradientLayer";

    // One moment of the animation.
    struct State {
        double scale = 1.5;
        QColor centre;
    };
    // The animation at elapsedSeconds after its start (duration: seconds of one way).
    static State stateAt(double elapsedSeconds, double durationSeconds);

    AnimatedRadialGradientLayer(const QList<QColor>& colors, double durationSeconds, QWidget* parent = nullptr);

    const QList<QColor>& colors() const { return colors_; }
    double durationSeconds() const { return durationSeconds_; }
    State currentState() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QList<QColor> colors_;
    double durationSeconds_;
    QElapsedTimer clock_;
    QTimer* frameTimer_;
};

// Puts an animated radial gradient behind everything else in host, filling frame, and paints the
// host black around it. Calling it again replaces the earlier layer. Main thread.
AnimatedRadialGradientLayer* makeAnimatedRadialGradientLayer(QWidget* host, const QList<QColor>& colors,
                                                             const QRect& frame, double durationSeconds);
