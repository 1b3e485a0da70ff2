/*
 * Supplies the application icon from one SVG resource. appIconResourcePath registers the resource
 * library before handing out the path; appIcon wraps an engine that renders the SVG at whatever
 * size is asked for; AppIconView draws the same SVG into the largest centred square of the widget.
 * Every user reaches the resource through appIconResourcePath, so registration always happens
 * before a renderer loads it.
 */
#include "app/AppIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

static void initAppResources()
{
    // The resources live in a static library; this reference keeps them linked in.
    Q_INIT_RESOURCE(AppResources);
}

namespace {

// Renders the vector icon at whatever size a window or dialog asks for.
class SvgIconEngine : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // A new renderer is built on every paint, so nothing is kept between sizes or calls.
        QSvgRenderer renderer(appIconResourcePath());
        // Disabled icons are drawn at half opacity; the other modes draw unchanged.
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.5);
        renderer.render(painter, rect);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // The image starts transparent, so areas the SVG leaves empty stay see-through in the
        // pixmap.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, image.rect(), mode, state);
        painter.end();
        return QPixmap::fromImage(image);
    }

    QIconEngine* clone() const override { return new SvgIconEngine; }
};

} // namespace

QString appIconResourcePath()
{
    // The function-local static runs initAppResources once, the first time any caller asks for the
    // path.
    static const bool initialised = [] {
        initAppResources();
        return true;
    }();
    (void)initialised;
    return QStringLiteral(":/app/symbol_150.svg");
}

QIcon appIcon()
{
    return QIcon(new SvgIconEngine);
}

AppIconView::AppIconView(QWidget* parent)
    : QWidget(parent)
    , renderer_(new QSvgRenderer(appIconResourcePath(), this))
{
    setAttribute(Qt::WA_TranslucentBackground);
}

AppIconView::~AppIconView() = default;

QSize AppIconView::sizeHint() const
{
    return {40, 40};
}

QRect AppIconView::iconRect() const
{
    // For a 60 by 40 widget the side is 40 and the square starts at (10, 0).
    const int side = std::min(width(), height());
    return {(width() - side) / 2, (height() - side) / 2, side, side};
}

void AppIconView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer_->render(&painter, iconRect());
}
