// The binding of the main window's widgets to the crate's cache objects by object name: the
// widget named "<prefix>_<i>" shows object i, and, where the widget can be edited, writes to it.
// The names are how the form's widgets are found; the connections themselves are typed.
// Only what the user typed or chose and confirmed is written: a field's valueEdited, a combo
// box's activated; the change signals that every received value causes write nothing.

#include "crategui/WidgetBinding.h"
#include "base/DebugLog.h"
#include "crategui/IntegerDeviceCacheWidget.h"
#include "snmpcache/DeviceData.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QSignalBlocker>
#include <QWidget>

namespace
{

void logNotConnected(const QObject* widget, bool writeSlot)
{
    debugLog(4,
             writeSlot ? "DeviceData::connectSnmpObjects: Widget '%s' write slot NOT connected"
                       : "DeviceData::connectSnmpObjects: Widget '%s' NOT connected",
             widget->objectName().toLocal8Bit().constData());
}

QObject* findWidget(QObject* window, const QString& name)
{
    QObject* widget = window->findChild<QObject*>(name);
    if (widget)
        debugLog(7, "DeviceData::connectSnmpObjects: widget found, objectName '%s'", name.toLocal8Bit().constData());
    return widget;
}

// The read connection of a number field: the object's value of the variant's type to the
// field's setValue of that type.
bool connectNumber(QObject* widget, DeviceCacheObject* object, BindingVariant variant)
{
    if (variant == BindingVariant::Integer) {
        auto* integer = qobject_cast<IntegerDeviceCacheWidget*>(widget);
        return integer && QObject::connect(object, qOverload<int>(&DeviceCacheObject::valueChanged), integer,
                                           qOverload<int>(&IntegerDeviceCacheWidget::setValue));
    }
    auto* field = qobject_cast<DoubleDeviceCacheWidget*>(widget);
    return field && QObject::connect(object, qOverload<double>(&DeviceCacheObject::valueChanged), field,
                                     qOverload<double>(&DoubleDeviceCacheWidget::setValue));
}

void bindOne(QObject* widget, DeviceCacheObject* object, BindingVariant variant)
{
    switch (variant) {
    case BindingVariant::FloatingPoint:
    case BindingVariant::Integer:
        if (!connectNumber(widget, object, variant))
            logNotConnected(widget, false);
        else if (!bindFieldWrites(widget, object))
            logNotConnected(widget, true);
        break;
    case BindingVariant::Text:
        // The form's text fields are line edits; a widget of another kind is not connected.
        if (auto* line = qobject_cast<QLineEdit*>(widget))
            bindText(line, object);
        else
            logNotConnected(widget, false);
        break;
    case BindingVariant::SupervisionBehavior: break; // bound through its two halves
    }
}

const char* const wholeTextProperty = "wholeText";

// A text field's tool tip: its whole text, and while its value is stale, why it is grey.
void updateTextTip(QWidget* widget)
{
    const QString whole = widget->property(wholeTextProperty).toString();
    if (!widget->property("stale").toBool()) {
        widget->setToolTip(whole);
        return;
    }
    const QString stale = QObject::tr("No answer from the crate: the last value received is shown");
    widget->setToolTip(whole.isEmpty() ? stale : stale + QLatin1Char('\n') + whole);
}

// Keeps the wheel and the stepping keys of a closed combo box from choosing: a choice is made in
// the popup (opened with the mouse or the keyboard) and confirmed there.
class ChoiceGuard : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The open popup takes its own events; these are the closed box's.
        if (!qobject_cast<QComboBox*>(watched))
            return false;
        if (event->type() == QEvent::Wheel) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool opensPopup =
                key->key() == Qt::Key_F4 || key->key() == Qt::Key_Space ||
                ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && (key->modifiers() & Qt::AltModifier));
            if (!opensPopup && key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab &&
                key->key() != Qt::Key_Escape && key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
                event->accept();
                return true;
            }
        }
        return false;
    }
};

} // namespace

bool bindFieldWrites(QObject* widget, DeviceCacheObject* object)
{
    bool bound = false;
    if (auto* integer = qobject_cast<IntegerDeviceCacheWidget*>(widget)) {
        bound = QObject::connect(integer, qOverload<int>(&IntegerDeviceCacheWidget::valueEdited), object,
                                 [object](int v) { object->requestWrite(QVariant(v)); });
    } else if (auto* field = qobject_cast<DoubleDeviceCacheWidget*>(widget)) {
        bound = QObject::connect(field, qOverload<double>(&DoubleDeviceCacheWidget::valueEdited), object,
                                 [object](double v) { object->requestWrite(QVariant(v)); });
    }
    if (bound) {
        auto* field = static_cast<DoubleDeviceCacheWidget*>(widget);
        field->setWriteConfirmation(true);
        QObject::connect(object, &DeviceCacheObject::writeFinished, field, &DoubleDeviceCacheWidget::writeFinished);
    }
    return bound;
}

void bindStale(QObject* widget, DeviceCacheObject* object)
{
    if (auto* field = qobject_cast<DoubleDeviceCacheWidget*>(widget)) {
        QObject::connect(object, &DeviceCacheObject::staleChanged, field, &DoubleDeviceCacheWidget::setStale);
        return;
    }
    auto* plain = qobject_cast<QWidget*>(widget);
    if (!plain)
        return;
    QObject::connect(object, &DeviceCacheObject::staleChanged, plain, [plain](bool stale) {
        plain->setProperty("stale", stale);
        QPalette look = plain->palette();
        look.setColor(QPalette::Text, stale ? QColor(150, 150, 150) : QPalette().color(QPalette::Text));
        look.setColor(QPalette::ButtonText, stale ? QColor(150, 150, 150) : QPalette().color(QPalette::ButtonText));
        plain->setPalette(look);
        updateTextTip(plain);
    });
}

void bindText(QLineEdit* field, DeviceCacheObject* object)
{
    QObject::connect(object, qOverload<QString>(&DeviceCacheObject::valueChanged), field, [field](const QString& text) {
        field->setText(text);
        // A text longer than the field shows its beginning, the state that matters ("OFF, ..."),
        // instead of scrolling to its end.
        field->setCursorPosition(0);
        field->setProperty(wholeTextProperty, text);
        updateTextTip(field);
    });
}

bool bindChoiceWrites(QComboBox* combo, DeviceCacheObject* object)
{
    combo->setFocusPolicy(Qt::StrongFocus);
    combo->installEventFilter(new ChoiceGuard(combo));
    const bool bound =
        QObject::connect(combo, &QComboBox::activated, object, [object](int v) { object->requestWrite(QVariant(v)); });
    // A refused or failed choice gives way to the crate's value again.
    QObject::connect(object, &DeviceCacheObject::writeFinished, combo, [combo, object](bool ok) {
        if (ok)
            return;
        const QVariant crate = object->value();
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(crate.isValid() ? crate.toInt() : -1);
    });
    return bound;
}

void DeviceData::connectSnmpObjects(const QString& prefix, QObject* window, const QList<DeviceCacheObject*>& objects,
                                    BindingVariant variant)
{
    for (int i = 0; i < objects.size(); ++i) {
        if (variant != BindingVariant::SupervisionBehavior) {
            if (QObject* widget = findWidget(window, QStringLiteral("%1_%2").arg(prefix).arg(i))) {
                bindOne(widget, objects[i], variant);
                bindStale(widget, objects[i]);
            }
            continue;
        }
        auto* behavior = qobject_cast<OutputSupervisionBehaviorData*>(objects[i]);
        if (!behavior)
            continue;
        DeviceCacheObject* halves[2] = {&behavior->minSenseVoltage, &behavior->maxSenseVoltage};
        const char* names[2] = {"%1MinSenseVoltage_%2", "%1MaxSenseVoltage_%2"};
        for (int h = 0; h < 2; ++h) {
            QObject* widget = findWidget(window, QString::fromLatin1(names[h]).arg(prefix).arg(i));
            if (!widget)
                continue;
            bindStale(widget, behavior);
            auto* combo = qobject_cast<QComboBox*>(widget);
            if (!combo || !QObject::connect(halves[h], qOverload<int>(&DeviceCacheObject::valueChanged), combo,
                                            &QComboBox::setCurrentIndex))
                logNotConnected(widget, false);
            else if (!bindChoiceWrites(combo, halves[h]))
                logNotConnected(widget, true);
        }
    }
}
