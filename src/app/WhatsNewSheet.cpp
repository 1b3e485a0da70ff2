/*
 * Builds a dark, fixed-width dialog that lists the features recorded for one version, and decides
 * whether that dialog is still due. A static table maps version strings to feature lists.
 * shouldShow needs the version to be in the table and to differ from the one stored under
 * kDismissedKey, and markDismissed stores it. The constructor stacks a header, a scroll area with
 * one row per feature, a one-pixel divider and a footer whose button accepts the dialog.
 * fitToHeight then fixes the height from the size hints, and the scroll area takes any shortfall.
 */
#include "app/WhatsNewSheet.h"

#include "app/ColorPalette.h"
#include "app/SystemSymbols.h"
#include "diagnostics/UserDefaults.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QColor kSystemGreen(48, 209, 88);
const QColor kSystemOrange(255, 159, 10);
const QColor kAccentBlue(10, 132, 255);

constexpr int kSidePadding = 28;
constexpr int kTileSide = 36;

// Only the WindowText role changes, so the label keeps every other role of the palette it inherits
// from the sheet.
void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// The tinted tile with the feature's symbol.
class SymbolTile : public QWidget {
public:
    SymbolTile(QString symbol, QColor tint, QWidget* parent)
        : QWidget(parent)
        , symbol_(std::move(symbol))
        , tint_(std::move(tint))
    {
        setFixedSize(kTileSide, kTileSide);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = tint_;
        // The tile is filled with the tint at 12 % opacity behind a symbol drawn at size 16 in the
        // full tint.
        fill.setAlphaF(0.12);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(tile, fill);
        SystemSymbols::paint(painter, symbol_, QRectF(rect()), 16, tint_);
    }

private:
    QString symbol_;
    QColor tint_;
};

// A scroll area as tall as its content at its width, so the sheet only scrolls when it must.
class FittingScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // Asks the content how tall it is at the sheet's fixed width, so the hint grows as the
    // word-wrapped bodies wrap onto more lines; with no content widget the hint is zero high.
    QSize sizeHint() const override
    {
        const int width = WhatsNewSheet::kWidth;
        return {width, widget() ? widget()->heightForWidth(width) : 0};
    }

    // The small minimum lets the layout squeeze the area down to 60 pixels, and the content
    // scrolls whenever it gets less than its hint.
    QSize minimumSizeHint() const override { return {WhatsNewSheet::kWidth, 60}; }
};

} // namespace

const QMap<QString, QList<WhatsNewFeature>>& WhatsNewSheet::featuresByVersion()
{
    // Built once, on first call; keys are matched exactly, so a version string such as "1.8.1"
    // finds no entry.
    static const QMap<QString, QList<WhatsNewFeature>> table = {
        {QStringLiteral("1.8"),
         {
             {QStringLiteral("tv"), Color::brightBlue(), tr("Output to Blackmagic Hardware"),
              tr("Send your stream directly to Blackmagic hardware for output to SDI or HDMI displays! Configure your "
                 "DeckLink or UltraStudio output device from the stream toolbar once you load a stream.")},
             {QStringLiteral("chart.bar"), kSystemGreen, tr("Livestream Statistics"),
              tr("Monitor resolution, frame rate, bitrate, and connection health in real time. Available from the "
                 "stream toolbar once you load a stream.")},
             {QStringLiteral("ladybug"), kSystemOrange, tr("Debug Window & Log Files"),
              tr("Access the debug window and export log files from the Tools menu for easier troubleshooting.")},
         }},
    };
    return table;
}

bool WhatsNewSheet::shouldShow(const std::optional<QString>& version)
{
    // Worked cases: version "1.8" with nothing stored, or with "1.7" stored, shows; "1.8" stored
    // hides; "1.9", absent from the table, never shows whatever is stored.
    if (!version || !featuresByVersion().contains(*version))
        return false;
    const std::optional<QString> dismissed = UserDefaults::string(kDismissedKey);
    return !dismissed || *dismissed != *version;
}

void WhatsNewSheet::markDismissed(const std::optional<QString>& version)
{
    if (version)
        UserDefaults::setString(kDismissedKey, *version);
}

WhatsNewSheet::WhatsNewSheet(const std::optional<QString>& version, QWidget* parent)
    : QDialog(parent)
    , displayVersion_(version.value_or(QString()))
    , features_(featuresByVersion().value(displayVersion_))
{
    setWindowTitle(tr("What's New in Tavrix"));
    setFixedWidth(kWidth);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Color::nearBlack());
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(kSidePadding, 0, kSidePadding, 24);
    rows->setSpacing(20);
    for (const WhatsNewFeature& feature : features_)
        rows->addWidget(makeFeatureRow(feature));
    // The stretch keeps the rows packed at the top when the area is taller than they are.
    rows->addStretch(1);

    featureArea_ = new FittingScrollArea(this);
    featureArea_->setFrameShape(QFrame::NoFrame);
    // Resizable content follows the viewport's width, which the wrapped labels need in order to
    // reflow; with horizontal scrolling off, only the height can overflow.
    featureArea_->setWidgetResizable(true);
    featureArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    featureArea_->setWidget(content);
    // Neither the viewport nor the area fills its background, so the near-black that the sheet
    // paints itself shows through behind the rows.
    featureArea_->viewport()->setAutoFillBackground(false);
    featureArea_->setAutoFillBackground(false);
    featureArea_->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 64); border-radius: 3px;"
                       " min-height: 24px; margin: 0 2px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    // The system divider with white at 8 % over it.
    line.setColor(QPalette::Window, QColor(48, 52, 62));
    divider->setPalette(line);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    // Only the scroll area has stretch, so any height gained or lost by the sheet goes to the
    // feature list while header, divider and footer keep their sizes.
    column->addWidget(featureArea_, 1);
    column->addWidget(divider);
    column->addWidget(makeFooter());
}

QWidget* WhatsNewSheet::makeHeader()
{
    auto* header = new QWidget(this);
    auto* title = new QLabel(tr("What's New in Tavrix"), header);
    QFont titleFont = TextStyle::title2();
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    setTextColor(title, Qt::white);
    title->setAlignment(Qt::AlignHCenter);
    title->setObjectName(QStringLiteral("whatsNewTitle"));

    auto* version = new QLabel(QStringLiteral("v") + displayVersion_, header);
    version->setFont(TextStyle::subheadline());
    setTextColor(version, Color::slateMid());
    version->setAlignment(Qt::AlignHCenter);
    version->setObjectName(QStringLiteral("whatsNewVersion"));

    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(kSidePadding, 28, kSidePadding, 24);
    column->setSpacing(6);
    column->addWidget(title);
    column->addWidget(version);
    return header;
}

QWidget* WhatsNewSheet::makeFeatureRow(const WhatsNewFeature& feature)
{
    // The row is made without a parent and is reparented when the content layout takes it.
    auto* row = new QWidget;
    auto* title = new QLabel(feature.title, row);
    title->setFont(TextStyle::headline());
    setTextColor(title, Qt::white);
    auto* body = new QLabel(feature.body, row);
    body->setFont(TextStyle::callout());
    setTextColor(body, Color::slateLight());
    body->setWordWrap(true);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(3);
    texts->addWidget(title);
    texts->addWidget(body);

    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    // Top alignment keeps the tile level with the title when the body wraps onto several lines.
    layout->addWidget(new SymbolTile(feature.icon, feature.tint, row), 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    return row;
}

QWidget* WhatsNewSheet::makeFooter()
{
    auto* footer = new QWidget(this);
    gotIt_ = new QPushButton(tr("Got it"), footer);
    // As the default button it is triggered by Enter, and its click accepts the dialog.
    gotIt_->setDefault(true);
    gotIt_->setAutoDefault(true);
    gotIt_->setFont(TextStyle::body());
    gotIt_->setMinimumHeight(28);
    // %1 is the normal background in the accent colour and %2 the pressed background, the accent
    // darkened by the factor 120.
    gotIt_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 6px;"
                                         " padding: 4px 16px; }"
                                         "QPushButton:pressed { background: %2; }"
                                         "QPushButton:focus { outline: none; }")
                              .arg(kAccentBlue.name(), kAccentBlue.darker(120).name()));
    connect(gotIt_, &QPushButton::clicked, this, &QDialog::accept);

    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(kSidePadding, 16, kSidePadding, 16);
    row->addStretch(1);
    row->addWidget(gotIt_, 0, Qt::AlignVCenter);
    return footer;
}

void WhatsNewSheet::fitToHeight(int maxHeight)
{
    const int natural = sizeHint().height();
    // A maxHeight of zero or below means no limit; otherwise the cap never goes under the minimum
    // hint. With a natural height of 700: maxHeight 500 gives 500 and the list scrolls, maxHeight
    // 900 keeps 700, and maxHeight 100 with a minimum hint of 200 gives 200.
    const int height = maxHeight > 0 ? std::min(natural, std::max(maxHeight, minimumSizeHint().height())) : natural;
    setFixedHeight(height);
}

void WhatsNewSheet::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The sheet paints its own near-black background before the base class draws, because the
    // scroll area and content leave theirs unfilled.
    painter.fillRect(rect(), Color::nearBlack());
    QDialog::paintEvent(event);
}
