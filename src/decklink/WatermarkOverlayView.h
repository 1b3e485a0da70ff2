#pragma once

#include "decklink/WatermarkSurface.h"

#include <QImage>
#include <QString>
#include <QWidget>

// The watermark laid over the video in the stream window: the same drawing as on the output, at
// the view's size. It lets the mouse through to the views beneath it. It lies above the live
// picture and is repainted with every frame of it, so the texts are drawn into an image when a
// text, the size or the device pixel ratio changes (only the texts that changed, where they can),
// and a paint copies that image's text boxes.
class WatermarkOverlayView : public QWidget {
    Q_OBJECT
public:
    explicit WatermarkOverlayView(QWidget* parent = nullptr);

    QString displayName() const { return displayName_; }
    QString ipAddress() const { return ipAddress_; }
    QString dateText() const { return dateText_; }
    QString timeText() const { return timeText_; }
    QString roomLine() const { return roomLine_; }

    // Each setter stores the text; a different text redraws the view.
    void setDisplayName(const QString& text);
    void setIpAddress(const QString& text);
    void setDateText(const QString& text);
    void setTimeText(const QString& text);
    void setRoomLine(const QString& text);

    // How many times the texts were drawn into the view's image.
    int drawCount() const { return drawCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setText(QString& field, const QString& text);

    QString displayName_ = QStringLiteral("");
    QString ipAddress_ = QStringLiteral("");
    QString dateText_ = QStringLiteral("");
    QString timeText_ = QStringLiteral("");
    QString roomLine_ = QStringLiteral("");

    // The texts at the view's size and the device's pixel ratio on transparent; drawn again once a
    // text changed, made anew once the size or the ratio changed.
    QImage drawing_;
    WatermarkSurface surface_;
    bool textsChanged_ = false;
    bool sizeChanged_ = true;
    int drawCount_ = 0;
};
