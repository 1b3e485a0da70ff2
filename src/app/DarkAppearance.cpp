/*
 * Builds one dark palette and installs it together with the Fusion style on the application. apply
 * sets the style first and the palette after it, because switching the application style resets
 * the palette to the style's defaults.
 */
#include "app/DarkAppearance.h"

#include <QApplication>
#include <QStyleFactory>

namespace DarkAppearance {

QPalette palette()
{
    const QColor window(0x1e, 0x1e, 0x1e);
    const QColor base(0x12, 0x12, 0x12);
    const QColor text(0xe8, 0xe8, 0xe8);
    const QColor disabledText(0x7a, 0x7a, 0x7a);
    const QColor highlight(0x2f, 0x6f, 0xde);

    QPalette dark;
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    dark.setColor(QPalette::ToolTipBase, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, disabledText);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::white);
    dark.setColor(QPalette::Light, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(QPalette::Midlight, QColor(0x33, 0x33, 0x33));
    dark.setColor(QPalette::Mid, QColor(0x28, 0x28, 0x28));
    dark.setColor(QPalette::Dark, QColor(0x14, 0x14, 0x14));
    dark.setColor(QPalette::Shadow, Qt::black);
    dark.setColor(QPalette::Highlight, highlight);
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(0x5a, 0x9b, 0xff));
    dark.setColor(QPalette::LinkVisited, QColor(0x9b, 0x7b, 0xff));
    // Setting a colour without a group sets it for every group, so only these three text roles and
    // the highlight get a distinct disabled colour; every other role looks the same when disabled.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(QPalette::Disabled, role, disabledText);
    }
    // Disabled widgets show their selection in a grey equal to Light rather than the blue
    // highlight.
    dark.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x3a, 0x3a, 0x3a));
    return dark;
}

void apply(QApplication& app)
{
    // When the Fusion style cannot be created the current style stays, but the palette is still
    // set.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    app.setPalette(palette());
}

} // namespace DarkAppearance
