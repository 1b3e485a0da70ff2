#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

// A plain view filled with one colour (clear without one), optionally with rounded corners.
class BoxView : public QWidget {
    Q_OBJECT
public:
    explicit BoxView(QWidget* parent = nullptr);

    const std::optional<QColor>& bgColor() const { return _bgColorQ; }
    // Stores the colour and redraws.
    void setBgColor(std::optional<QColor> color);
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return _cornerRadius; }
    // Opaque only with a colour whose alpha is within 0.001 of 1 and square corners.
    bool isOpaque() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> _bgColorQ;
    qreal _cornerRadius = 0;
};
