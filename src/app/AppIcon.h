#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

class QSvgRenderer;

// The application icon "symbol_150": a vector picture in the application's resources.
QString appIconResourcePath();
// The icon for windows and alerts, rendered sharp at every size asked for.
QIcon appIcon();

// Draws the application icon scaled to fit its rectangle, centred, keeping its proportions.
class AppIconView : public QWidget {
    Q_OBJECT
public:
    explicit AppIconView(QWidget* parent = nullptr);
    ~AppIconView() override;

    QSize sizeHint() const override;
    // The square the icon is drawn in.
    QRect iconRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer* renderer_;
};
