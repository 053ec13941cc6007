// The binding of the main window's widgets to the crate's cache objects by object name: the
// widget named "<prefix>_<i>" shows object i, and, where the widget can be edited, writes to it.
// Only what the user typed or chose and confirmed is written: a field's valueEdited, a combo
// box's activated; the change signals that every received value causes write nothing.

#include "crategui/WidgetBinding.h"
#include "base/DebugLog.h"
#include "crategui/IntegerDeviceCacheWidget.h"
#include "snmpcache/DeviceData.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPalette>
#include <QSignalBlocker>
#include <QWidget>

namespace
{

bool hasSlot(QObject* object, const char* signature)
{
    return object->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(signature)) >= 0;
}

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

void bindOne(QObject* widget, DeviceCacheObject* object, BindingVariant variant)
{
    bool read = false;
    switch (variant) {
    case BindingVariant::FloatingPoint:
        read = QObject::connect(object, SIGNAL(valueChanged(double)), widget, SLOT(setValue(double)));
        if (!read)
            logNotConnected(widget, false);
        else if (!bindFieldWrites(widget, object))
            logNotConnected(widget, true);
        break;
    case BindingVariant::Integer:
        read = QObject::connect(object, SIGNAL(valueChanged(int)), widget, SLOT(setValue(int)));
        if (!read)
            logNotConnected(widget, false);
        else if (!bindFieldWrites(widget, object))
            logNotConnected(widget, true);
        break;
    case BindingVariant::Text:
        if (hasSlot(widget, "setValue(QString)"))
            read = QObject::connect(object, SIGNAL(valueChanged(QString)), widget, SLOT(setValue(QString)));
        else
            read = QObject::connect(object, SIGNAL(valueChanged(QString)), widget, SLOT(setText(QString)));
        if (!read)
            logNotConnected(widget, false);
        break;
    case BindingVariant::SupervisionBehavior: break; // bound through its two halves
    }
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
        plain->setToolTip(stale ? QObject::tr("No answer from the crate: the last value received is shown")
                                : QString());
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
            QObject* combo = findWidget(window, QString::fromLatin1(names[h]).arg(prefix).arg(i));
            if (!combo)
                continue;
            bindStale(combo, behavior);
            if (!QObject::connect(halves[h], SIGNAL(valueChanged(int)), combo, SLOT(setCurrentIndex(int))))
                logNotConnected(combo, false);
            else if (!qobject_cast<QComboBox*>(combo) || !bindChoiceWrites(static_cast<QComboBox*>(combo), halves[h]))
                logNotConnected(combo, true);
        }
    }
}
