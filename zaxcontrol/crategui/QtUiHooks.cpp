/*
 * Shows the core's message boxes as modal Qt boxes with a single OK button, one kind of box for
 * each icon.
 */
#include "crategui/QtUiHooks.h"

#include <QMessageBox>
#include <QWidget>

void QtUiHooks::messageBox(BoxIcon icon, const QString& title, const QString& text, QObject* parent)
{
    // A parent that is not a widget gives a null owner, so the box opens without a parent window.
    QWidget* owner = qobject_cast<QWidget*>(parent);
    switch (icon) {
    case BoxIcon::Information: QMessageBox::information(owner, title, text, QMessageBox::Ok); break;
    case BoxIcon::Warning: QMessageBox::warning(owner, title, text, QMessageBox::Ok); break;
    case BoxIcon::Critical: QMessageBox::critical(owner, title, text, QMessageBox::Ok); break;
    }
}
