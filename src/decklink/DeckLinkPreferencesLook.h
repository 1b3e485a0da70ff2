#pragma once

// The text helpers shared by the parts of the DeckLink preferences view.

#include "decklink/DeckLinkOutputManager.h"
#include "decklink/DeckLinkPreferencesView.h"
#include "diagnostics/SystemColors.h"
#include "diagnostics/ViewText.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QString>

#include <algorithm>

namespace DeckLinkPreferencesLook {

inline const char* const kFullTextProperty = "fullText";

inline QString rgba(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

inline QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

inline QString fps2(double rate)
{
    return QString::asprintf("%.2f", rate);
}

inline bool formatDetected(const DeckLinkOutputManager& manager)
{
    return manager.detectedFrameRate() > 0 && manager.detectedWidth() >= 1 && manager.detectedHeight() >= 1;
}

inline QString primariesName(const DeckLinkOutputManager& manager)
{
    return manager.detectedColorPrimaries() == DeckLinkColorPrimariesRec2020 ? QStringLiteral("Rec.2020")
                                                                              : QStringLiteral("Rec.709");
}

// Shows text cut at the tail to fit the label's width; the full text stays in the label's property.
inline void setElidedText(QLabel* label, const QString& text)
{
    label->setProperty(kFullTextProperty, text);
    const int width = label->width() > 0 ? label->width() : DeckLinkPreferencesView::kPreferredWidth - 32;
    const QString shown = QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, width);
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}

// The height of a wrapping label at width, at most maxLines lines and at least minimum.
inline int wrappedHeight(const QLabel* label, int width, int maxLines, int minimum)
{
    const int natural = label->text().isEmpty() ? 0 : label->heightForWidth(width);
    const int cap = QFontMetrics(label->font()).lineSpacing() * maxLines + 2;
    return std::max(std::min(natural, cap), minimum);
}

} // namespace DeckLinkPreferencesLook
