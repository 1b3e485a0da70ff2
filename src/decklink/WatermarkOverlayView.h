#pragma once

#include <QString>
#include <QWidget>

// The watermark laid over the video in the stream window: the same drawing as on the output, at
// the view's size. It lets the mouse through to the views beneath it.
class WatermarkOverlayView : public QWidget {
    Q_OBJECT
public:
    explicit WatermarkOverlayView(QWidget* parent = nullptr);

    QString displayName() const { return displayName_; }
    QString ipAddress() const { return ipAddress_; }
    QString dateText() const { return dateText_; }
    QString timeText() const { return timeText_; }
    QString roomLine() const { return roomLine_; }

    // Each setter stores the text and redraws the whole view.
    void setDisplayName(const QString& text);
    void setIpAddress(const QString& text);
    void setDateText(const QString& text);
    void setTimeText(const QString& text);
    void setRoomLine(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setText(QString& field, const QString& text);

    QString displayName_ = QStringLiteral("");
    QString ipAddress_ = QStringLiteral("");
    QString dateText_ = QStringLiteral("");
    QString timeText_ = QStringLiteral("");
    QString roomLine_ = QStringLiteral("");
};
