/*
 * Two helpers for widget text: the application font resized in pixels with a chosen weight, and
 * one colour set for both text palette roles.
 */
#include "diagnostics/ViewText.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

QFont systemFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}
