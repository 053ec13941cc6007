#include "shell/QtChannelStepKeys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

ChannelStepKeys::ChannelStepKeys(std::function<void(int)> step, QObject* parent)
    : QObject(parent), step(std::move(step))
{
}

bool ChannelStepKeys::editsText(const QWidget* widget)
{
    if (!widget || !widget->isEnabled())
        return false;
    if (auto* e = qobject_cast<const QLineEdit*>(widget))
        return !e->isReadOnly();
    if (auto* e = qobject_cast<const QPlainTextEdit*>(widget))
        return !e->isReadOnly();
    if (auto* e = qobject_cast<const QTextEdit*>(widget))
        return !e->isReadOnly();
    if (auto* s = qobject_cast<const QAbstractSpinBox*>(widget))
        return !s->isReadOnly();
    if (auto* c = qobject_cast<const QComboBox*>(widget))
        return c->isEditable() && c->lineEdit() && !c->lineEdit()->isReadOnly();
    return false;
}

bool ChannelStepKeys::eventFilter(QObject* watched, QEvent* event)
{
    // A key event reaches the window first and then the widget with the focus (and its parents);
    // looking at it once, at the window, decides for the widget that has the focus.
    if (event->type() != QEvent::KeyRelease || !watched->isWindowType())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat() || (key->key() != Qt::Key_Left && key->key() != Qt::Key_Right))
        return false;
    // A modal box, an open menu or the keyboard-driven menu bar uses the arrows itself.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    auto* window = static_cast<QWindow*>(watched);
    auto* focus = qobject_cast<QWidget*>(window->focusObject());
    if (editsText(focus) || qobject_cast<QMenuBar*>(focus))
        return false;
    step(key->key() == Qt::Key_Left ? -1 : +1);
    return false;
}
