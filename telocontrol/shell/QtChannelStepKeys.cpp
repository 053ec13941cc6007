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

namespace
{

// A menu bar whose entry stays highlighted without an open menu and without the focus: walked
// into from an open menu (Qt leaves it so at an entry without a menu, such as Stop), it takes
// no keys itself. Null when there is none.
QMenuBar* strandedMenuBar(QWindow* window)
{
    if (QApplication::activePopupWidget())
        return nullptr;
    QWidget* active = QApplication::activeWindow();
    if (!active)
        return nullptr;
    for (QMenuBar* bar : active->findChildren<QMenuBar*>())
        if (bar->activeAction() && window->focusObject() != bar)
            return bar;
    return nullptr;
}

// The keys of a menu bar for such a bar: the arrows walk it (opening the menus they reach),
// Escape leaves it, Return runs its entry. True when the key was one of them.
bool walkMenuBar(QMenuBar* bar, int key)
{
    QList<QAction*> entries;
    for (QAction* action : bar->actions())
        if (action->isVisible() && action->isEnabled() && !action->isSeparator())
            entries << action;
    QAction* current = bar->activeAction();
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const qsizetype n = entries.size();
        if (n == 0)
            return true;
        const qsizetype at = entries.indexOf(current);
        const qsizetype next = (at + (key == Qt::Key_Right ? 1 : n - 1)) % n;
        bar->setActiveAction(entries[next]);
        return true;
    }
    case Qt::Key_Escape: bar->setActiveAction(nullptr); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        bar->setActiveAction(nullptr);
        if (current && !current->menu())
            current->trigger();
        return true;
    default: return false;
    }
}

} // namespace

bool ChannelStepKeys::arrowsFree(QWindow* window)
{
    // A modal box, an open menu or the keyboard-driven menu bar uses the arrows itself.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    auto* focus = qobject_cast<QWidget*>(window->focusObject());
    if (editsText(focus) || qobject_cast<QMenuBar*>(focus))
        return false;
    // A highlighted menu bar entry: the arrows walk the bar.
    if (QWidget* active = QApplication::activeWindow())
        for (const QMenuBar* bar : active->findChildren<QMenuBar*>())
            if (bar->activeAction())
                return false;
    return true;
}

bool ChannelStepKeys::eventFilter(QObject* watched, QEvent* event)
{
    // A key event reaches the window first and then the widget with the focus (and its parents);
    // looking at it once, at the window, decides for the widget that has the focus.
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWindowType())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    auto* window = static_cast<QWindow*>(watched);
    if (type == QEvent::KeyPress && key->modifiers() == Qt::NoModifier)
        if (QMenuBar* bar = strandedMenuBar(window); bar && walkMenuBar(bar, key->key())) {
            pressed = 0;
            return true;
        }
    if (key->isAutoRepeat() || (key->key() != Qt::Key_Left && key->key() != Qt::Key_Right))
        return false;
    // The channel steps when the key is released, and only when its press was the channel
    // list's too: the release of a key that a menu used (and closed with) is not a step.
    if (type == QEvent::KeyPress) {
        pressed = arrowsFree(window) ? key->key() : 0;
        return false;
    }
    const bool ours = pressed == key->key();
    pressed = 0;
    if (ours && arrowsFree(window))
        step(key->key() == Qt::Key_Left ? -1 : +1);
    return false;
}
