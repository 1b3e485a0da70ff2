#include "app/MainWindowFrame.h"

#include "diagnostics/FrameText.h"

#include <algorithm>
#include <cmath>

namespace MainWindowFrame {

namespace {

double bottomOf(const QRectF& rect) { return rect.y() + rect.height(); }
double rightOf(const QRectF& rect) { return rect.x() + rect.width(); }

QRectF centredIn(const QRectF& visible, double width, double height)
{
    const QPointF centre = visible.center();
    return QRectF(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

} // namespace

double heightForWidth(double width, double chrome)
{
    // width × 9 / 16 is exact for whole widths, where width / (16/9) can land just below a whole number.
    return std::floor(width * kAspectHeight / kAspectWidth) + chrome;
}

QRectF initialFrame(const std::optional<QString>& storedText, const QRectF& visible, double chrome)
{
    if (storedText) {
        const std::optional<QRectF> stored = FrameText::parse(*storedText);
        if (stored && stored->width() >= kMinimumWidth && stored->height() >= kMinimumHeight)
            return restoredFrame(*stored, visible, chrome);
    }
    return defaultFrame(visible, chrome);
}

QRectF restoredFrame(const QRectF& stored, const QRectF& visible, double chrome)
{
    // The top-left corner is the origin that stays put while the size changes.
    QRectF frame = stored;
    frame.setHeight(heightForWidth(frame.width(), chrome));

    if (visible.width() < frame.width() || visible.height() < frame.height()) {
        // The picture is scaled; the chrome keeps its height.
        const double scale = std::min(visible.width() / frame.width(),
                                      (visible.height() - chrome) / (frame.height() - chrome));
        frame.setWidth(std::floor(frame.width() * scale));
        frame.setHeight(heightForWidth(frame.width(), chrome));
    }

    if (!frame.intersects(visible))
        frame = centredIn(visible, frame.width(), frame.height());

    if (rightOf(frame) > rightOf(visible))
        frame.moveLeft(std::max(rightOf(visible) - frame.width(), visible.x()));

    // A top edge above the visible area comes down to it; a frame taller than the area keeps its
    // bottom edge on the area's bottom.
    if (frame.y() < visible.y())
        frame.moveTop(std::min(visible.y(), bottomOf(visible) - frame.height()));
    return frame;
}

QRectF defaultFrame(const QRectF& visible, double chrome)
{
    const double width = std::min(kDefaultSizeFactor * visible.width(),
                                  kDefaultSizeFactor * (visible.height() - chrome) * kAspectWidth / kAspectHeight);
    return centredIn(visible, width, heightForWidth(width, chrome));
}

QRectF zoomFrame(const QRectF& visible, double chrome)
{
    double width = (visible.height() - chrome) * kAspectWidth / kAspectHeight;
    double height = visible.height();
    if (visible.width() < width) {
        width = visible.width();
        height = width * kAspectHeight / kAspectWidth + chrome;
    }
    return centredIn(visible, width, height);
}

QString toText(const QRectF& frame)
{
    return FrameText::format(frame);
}

} // namespace MainWindowFrame
