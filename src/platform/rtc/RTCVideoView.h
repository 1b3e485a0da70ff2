#pragma once

#include "platform/rtc/RTCVideoRenderer.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

class RTCVideoView;

class RTCVideoViewDelegate {
public:
    virtual ~RTCVideoViewDelegate() = default;
    // The picture size changed (first frame, or a new size). Main thread.
    virtual void videoViewDidChangeVideoSize(RTCVideoView* view, QSize size) = 0;
    // The stream's pixel format changed (known, depth or description). Any thread, usually the
    // render thread; read the format members from there or hop.
    virtual void vantleHandleVideoViewPixelFormatChanged(RTCVideoView* /*view*/) {}
};

// Shows the newest frame of the tracks it is added to, aspect-fit on black, and tells which pixel
// format the stream has. Add it to a video track as renderer; it may be hidden, resized and moved
// like any widget. The format members are thread-safe.
//
// Format texts: "8-bit I420", "8-bit NV12", "10-bit P010" followed by the primaries and, for HDR
// transfers, "PQ (HDR)" or "HLG (HDR)", e.g. "10-bit P010 Rec.2020 PQ (HDR)"; "HDR" appears only
// for HDR transfers.
class RTCVideoView : public QWidget, public RTCVideoRenderer {
    Q_OBJECT
public:
    explicit RTCVideoView(QWidget* parent = nullptr);
    ~RTCVideoView() override;

    // Delegate held by plain pointer; setting a new one (or none) waits for a format report in
    // progress, after which the old delegate is not called again. Main thread.
    void setDelegate(RTCVideoViewDelegate* delegate);
    RTCVideoViewDelegate* delegate() const;

    bool isVantleFormatKnown() const;
    bool isVantleFormat10Bit() const;
    QString vantleFormatString() const;
    // Forgets the format (new or cleared stream); the next frame reports it afresh.
    void resetVantleFormatToUnknown();

    // Size of the newest picture (empty before the first frame). Main thread.
    QSize videoSize() const;

    void setSize(int width, int height) override;
    void renderFrame(const RTCVideoFrame& frame) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Q_INVOKABLE void applyVideoSize(QSize size);

    struct Private;
    std::unique_ptr<Private> d_;
};
