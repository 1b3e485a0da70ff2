#pragma once

#include <QPixmap>
#include <QWidget>

// Shows one image scaled into its frame. Clicks go through it to whatever lies beneath.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    void setPixmap(const QPixmap& pixmap);
    const QPixmap& pixmap() const { return _pixmap; }
    // The image's size in points; empty without an image.
    QSize imageSize() const;
    void setAlpha(qreal alpha);
    qreal alpha() const { return _alpha; }

    QSize sizeHint() const override { return imageSize(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _pixmap;
    qreal _alpha = 1.0;
};
