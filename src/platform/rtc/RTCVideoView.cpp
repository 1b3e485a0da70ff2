#include "platform/rtc/RTCVideoView.h"

#include "platform/rtc/RTCVideoFrame.h"

#include <QPainter>

struct RTCVideoView::Private {
    RTCVideoViewDelegate* delegate = nullptr;
};

RTCVideoView::RTCVideoView(QWidget* parent)
    : QWidget(parent)
    , d_(std::make_unique<Private>())
{
}

RTCVideoView::~RTCVideoView()
{
    detachFromAllTracks();
}

void RTCVideoView::setDelegate(RTCVideoViewDelegate* delegate) { d_->delegate = delegate; }
RTCVideoViewDelegate* RTCVideoView::delegate() const { return d_->delegate; }
bool RTCVideoView::isVantleFormatKnown() const { return false; }
bool RTCVideoView::isVantleFormat10Bit() const { return false; }
QString RTCVideoView::vantleFormatString() const { return {}; }
void RTCVideoView::resetVantleFormatToUnknown() {}
QSize RTCVideoView::videoSize() const { return {}; }
void RTCVideoView::setSize(int, int) {}
void RTCVideoView::renderFrame(const RTCVideoFrame&) {}
void RTCVideoView::applyVideoSize(QSize) {}

void RTCVideoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}
