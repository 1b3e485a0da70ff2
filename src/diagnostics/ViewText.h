#pragma once

#include <QColor>
#include <QFont>

class QWidget;

// The application font at a size in logical pixels.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// Sets the colour of a widget's text (labels and text fields alike).
void setTextColor(QWidget* widget, const QColor& color);
