/*
 * Finds the visible QMessageBox top-level widgets and turns each into text of the form "text |
 * informative text | [button]...", so tests can compare alerts as strings. Tests can also press an
 * alert's first button, or press them all with closeAll, which then processes events so the boxes
 * react.
 */
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <vector>

// The alerts on screen, as the viewer sees them.
namespace VisibleAlerts {

inline std::vector<QMessageBox*> all()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Hidden boxes are skipped, so alerts already dismissed but not yet deleted do not count.
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.push_back(box);
    }
    return boxes;
}

inline QString describe(QMessageBox* box)
{
    QString buttons;
    for (QAbstractButton* button : box->buttons())
        buttons += QLatin1Char('[') + button->text() + QLatin1Char(']');
    return box->text() + QStringLiteral(" | ") + box->informativeText() + QStringLiteral(" | ") + buttons;
}

inline QStringList descriptions()
{
    QStringList out;
    for (QMessageBox* box : all())
        out.append(describe(box));
    return out;
}

// Presses the only button of the alert.
inline void press(QMessageBox* box)
{
    // Clicking the button, as a viewer would, runs the box's own response to that button.
    box->buttons().first()->click();
}

inline void closeAll()
{
    for (QMessageBox* box : all())
        press(box);
    // Lets the clicks queued by the presses take effect before returning.
    QApplication::processEvents();
}

} // namespace VisibleAlerts
