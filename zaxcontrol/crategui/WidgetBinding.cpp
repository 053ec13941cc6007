// The binding of the main window's widgets to the crate's cache objects by object name: the
// widget named "<prefix>_<i>" shows object i, and, where the widget can be edited, writes to it.

#include "base/DebugLog.h"
#include "snmpcache/DeviceData.h"

#include <QMetaObject>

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
        else if (!QObject::connect(widget, SIGNAL(valueChanged(double)), object, SLOT(writeValue(double))))
            logNotConnected(widget, true);
        break;
    case BindingVariant::Integer:
        read = QObject::connect(object, SIGNAL(valueChanged(int)), widget, SLOT(setValue(int)));
        if (!read)
            logNotConnected(widget, false);
        else if (!QObject::connect(widget, SIGNAL(valueChanged(int)), object, SLOT(writeValue(int))))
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

} // namespace

void DeviceData::connectSnmpObjects(const QString& prefix, QObject* window, const QList<DeviceCacheObject*>& objects,
                                    BindingVariant variant)
{
    for (int i = 0; i < objects.size(); ++i) {
        if (variant != BindingVariant::SupervisionBehavior) {
            if (QObject* widget = findWidget(window, QStringLiteral("%1_%2").arg(prefix).arg(i)))
                bindOne(widget, objects[i], variant);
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
            if (!QObject::connect(halves[h], SIGNAL(valueChanged(int)), combo, SLOT(setCurrentIndex(int))))
                logNotConnected(combo, false);
            else if (!QObject::connect(combo, SIGNAL(currentIndexChanged(int)), halves[h], SLOT(writeValue(int))))
                logNotConnected(combo, true);
        }
    }
}
