/*
 * Shows the newest frame of its tracks in a Qt widget. On the render thread, each frame and its
 * format are stored under frameMutex, format changes are reported to the delegate, and at most one
 * repaint is posted at a time. On the main thread, paintEvent converts the stored frame to RGB at
 * its aspect-fit device-pixel size and caches the image until the frame or the size changes.
 */
#include "platform/rtc/RTCVideoView.h"

#include "platform/rtc/RTCPixelBuffer.h"
#include "platform/rtc/RTCVideoFrame.h"
#include "platform/rtc/VideoFormatDescription.h"

#include <QImage>
#include <QMetaObject>
#include <QPainter>

#include <libyuv.h>

#include <atomic>
#include <cmath>
#include <mutex>

namespace {

// Buffers that are not RTCPixelBuffer, such as I420, are converted as BT.709 limited range; pixel
// buffers choose by matrix and range, and Unknown falls back to BT.709.
const libyuv::YuvConstants* yuvConstants(const RTCVideoFrameBuffer& buffer)
{
    const auto* pixelBuffer = dynamic_cast<const RTCPixelBuffer*>(&buffer);
    if (!pixelBuffer)
        return &libyuv::kYuvH709Constants;
    const bool full = pixelBuffer->isFullRange();
    switch (pixelBuffer->yCbCrMatrix()) {
    case RTCYCbCrMatrix::Bt601: return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
    case RTCYCbCrMatrix::Bt2020: return full ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    case RTCYCbCrMatrix::Bt709:
    case RTCYCbCrMatrix::Unknown: break;
    }
    return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
}

// Largest rectangle of the picture's aspect inside bounds, centred.
QRect aspectFit(QSize picture, QRect bounds)
{
    if (picture.isEmpty() || bounds.isEmpty())
        return {};
    // For example, a 1920x1080 picture in 800x600 bounds takes scale min(0.417, 0.556), which
    // gives 800x450 placed at y 75.
    const double scale = std::min(double(bounds.width()) / picture.width(), double(bounds.height()) / picture.height());
    const int width = std::max(1, int(std::lround(picture.width() * scale)));
    const int height = std::max(1, int(std::lround(picture.height() * scale)));
    return QRect(bounds.x() + (bounds.width() - width) / 2, bounds.y() + (bounds.height() - height) / 2, width, height);
}

} // namespace

struct RTCVideoView::Private {
    // Guarded by frameMutex: the newest frame and the stream's format.
    mutable std::mutex frameMutex;
    std::shared_ptr<const RTCVideoFrame> frame;
    VideoFormatDescription format;

    // Guarded by delegateMutex; held while a format report runs so that setDelegate waits for it.
    mutable std::recursive_mutex delegateMutex;
    RTCVideoViewDelegate* delegate = nullptr;

    // Set by the first frame after a repaint, so later frames only replace frame and do not queue
    // more repaints.
    std::atomic<bool> repaintPending{false};

    // Main thread: video size and the picture last drawn, scaled for the target size.
    QSize videoSize;
    // paintedFrame and paintedSize key the cached image; scaled is reused storage for the resized
    // I420 planes.
    std::shared_ptr<const RTCVideoFrame> paintedFrame;
    QSize paintedSize;
    QImage image;
    std::vector<uint8_t> scaled;
};

RTCVideoView::RTCVideoView(QWidget* parent)
    : QWidget(parent)
    , d_(std::make_unique<Private>())
{
    // paintEvent fills the whole widget, black first, so Qt need not erase the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

RTCVideoView::~RTCVideoView()
{
    // Frames stop before the view's state goes.
    detachFromAllTracks();
}

void RTCVideoView::setDelegate(RTCVideoViewDelegate* delegate)
{
    std::lock_guard lock(d_->delegateMutex);
    d_->delegate = delegate;
}

RTCVideoViewDelegate* RTCVideoView::delegate() const
{
    std::lock_guard lock(d_->delegateMutex);
    return d_->delegate;
}

bool RTCVideoView::isVantleFormatKnown() const
{
    std::lock_guard lock(d_->frameMutex);
    return d_->format.known;
}

bool RTCVideoView::isVantleFormat10Bit() const
{
    std::lock_guard lock(d_->frameMutex);
    return d_->format.known && d_->format.tenBit;
}

QString RTCVideoView::vantleFormatString() const
{
    std::lock_guard lock(d_->frameMutex);
    return d_->format.text;
}

void RTCVideoView::resetVantleFormatToUnknown()
{
    std::lock_guard lock(d_->frameMutex);
    d_->format = {};
}

QSize RTCVideoView::videoSize() const
{
    return d_->videoSize;
}

void RTCVideoView::setSize(int width, int height)
{
    // setSize arrives on a render thread, but videoSize and the delegate call belong to the main
    // thread, so the size is queued there through the Q_INVOKABLE method's name.
    QMetaObject::invokeMethod(this, "applyVideoSize", Qt::QueuedConnection, Q_ARG(QSize, QSize(width, height)));
}

void RTCVideoView::applyVideoSize(QSize size)
{
    // A repeated size, for example the same size reported by two tracks, does not reach the
    // delegate.
    if (size == d_->videoSize)
        return;
    d_->videoSize = size;
    RTCVideoViewDelegate* delegate = this->delegate();
    if (delegate)
        delegate->videoViewDidChangeVideoSize(this, size);
}

void RTCVideoView::renderFrame(const RTCVideoFrame& frame)
{
    const VideoFormatDescription format = describeVideoFormat(*frame.buffer());
    bool formatChanged = false;
    {
        std::lock_guard lock(d_->frameMutex);
        // A shared copy, so paintEvent can keep drawing it after releasing the lock while newer
        // frames replace it.
        d_->frame = std::make_shared<const RTCVideoFrame>(frame);
        if (!(format == d_->format)) {
            d_->format = format;
            formatChanged = true;
        }
    }
    if (formatChanged) {
        // The delegate is called with delegateMutex held, so setDelegate waits for it; because the
        // mutex is recursive, the delegate may call delegate() from within.
        std::lock_guard lock(d_->delegateMutex);
        if (d_->delegate)
            d_->delegate->vantleHandleVideoViewPixelFormatChanged(this);
    }
    if (!d_->repaintPending.exchange(true)) {
        QMetaObject::invokeMethod(this, [this] {
            // Cleared before update(), so a frame stored after this point queues another repaint.
            d_->repaintPending = false;
            update();
        }, Qt::QueuedConnection);
    }
}

void RTCVideoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    std::shared_ptr<const RTCVideoFrame> frame;
    {
        std::lock_guard lock(d_->frameMutex);
        frame = d_->frame;
    }
    if (!frame)
        return;
    // Bounds are in device pixels: a 400x300 widget at ratio 2 gives 800x600.
    const qreal ratio = devicePixelRatioF();
    const QRect bounds(0, 0, int(width() * ratio), int(height() * ratio));
    const QRect target = aspectFit(QSize(frame->width(), frame->height()), bounds);
    if (target.isEmpty())
        return;
    // The conversion is redone only for a new frame or a new target size; otherwise the cached
    // image is drawn again.
    if (frame != d_->paintedFrame || target.size() != d_->paintedSize) {
        const auto i420 = frame->buffer()->toI420();
        // If the conversion cannot allocate, only the black fill is shown.
        if (!i420)
            return;
        const int w = target.width();
        const int h = target.height();
        const uint8_t* y = i420->dataY();
        const uint8_t* u = i420->dataU();
        const uint8_t* v = i420->dataV();
        int strideY = i420->strideY();
        int strideU = i420->strideU();
        int strideV = i420->strideV();
        if (w != i420->width() || h != i420->height()) {
            const int cw = (w + 1) / 2;
            const int ch = (h + 1) / 2;
            // One block holds Y of w*h, then U and V of cw*ch each; for example, 801x451 gives cw
            // 401 and ch 226.
            d_->scaled.resize(size_t(w) * h + 2 * size_t(cw) * ch);
            uint8_t* sy = d_->scaled.data();
            uint8_t* su = sy + size_t(w) * h;
            uint8_t* sv = su + size_t(cw) * ch;
            libyuv::I420Scale(y, strideY, u, strideU, v, strideV, i420->width(), i420->height(), sy, w, su, cw, sv, cw, w, h,
                              libyuv::kFilterBox);
            y = sy;
            u = su;
            v = sv;
            strideY = w;
            strideU = strideV = cw;
        }
        if (d_->image.size() != QSize(w, h))
            d_->image = QImage(w, h, QImage::Format_RGB32);
        libyuv::I420ToARGBMatrix(y, strideY, u, strideU, v, strideV, d_->image.bits(), int(d_->image.bytesPerLine()),
                                 yuvConstants(*frame->buffer()), w, h);
        d_->paintedFrame = frame;
        d_->paintedSize = target.size();
    }
    // The ratio makes the device-pixel image draw at logical size, and the position is converted
    // back to logical units.
    d_->image.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(target.x() / ratio, target.y() / ratio), d_->image);
}
