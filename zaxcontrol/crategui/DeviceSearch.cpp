#include "crategui/DeviceSearch.h"

#include "crategui/DebugLog.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceCacheObject.h"

#include <QHostAddress>
#include <QMutexLocker>

DeviceSearch::DeviceSearch(QObject* parent) : QObject(parent) {}

DeviceSearch::~DeviceSearch()
{
    QMutexLocker lock(&snmpMutex);
    for (DeviceDataBase* probe : probes) {
        probe->session.close();
        delete probe;
    }
}

void DeviceSearch::addRange(quint32 first, quint32 last)
{
    ranges.append({last - first + 1, first});
}

void DeviceSearch::clearRanges()
{
    ranges.clear();
}

quint32 DeviceSearch::remainingCount() const
{
    quint32 sum = 0;
    for (const Range& range : ranges)
        sum += range.count;
    return sum;
}

void DeviceSearch::startAll()
{
    while (!ranges.isEmpty())
        if (!startProbe())
            break;
    if (probes.isEmpty())
        emit ready();
}

void DeviceSearch::startNext()
{
    if (ranges.isEmpty()) {
        if (probes.isEmpty())
            emit ready();
        return;
    }
    if (!startProbe() && probes.isEmpty())
        emit ready();
}

bool DeviceSearch::startProbe()
{
    const quint32 a = ranges.first().start;
    const CrateSettings& settings = crateSettings();
    auto* probe = new DeviceDataBase;
    {
        QMutexLocker lock(&snmpMutex);
        if (!probe->session.open(QHostAddress(a).toString(), settings.snmpTimeout, settings.snmpRetries)) {
            delete probe;
            return false;
        }
    }
    Range& first = ranges.first();
    if (first.count < 2) {
        ranges.removeFirst();
    } else {
        ++first.start;
        --first.count;
    }
    probe->sysDescr.init(probe, IDENTIFICATION_DATA, "sysDescr.0");
    connect(&probe->sysDescr, SIGNAL(valueChanged(QString)), this, SLOT(on_systemDescription_valueChanged(QString)));
    connect(&probe->sysDescr, &DeviceCacheObject::error, this, &DeviceSearch::on_systemDescription_error);
    probes.append(probe);
    QMutexLocker lock(&snmpMutex);
    probe->sysDescr.startIO();
    return true;
}

DeviceDataBase* DeviceSearch::senderProbe()
{
    auto* description = qobject_cast<StringData*>(sender());
    if (!description || !probes.contains(description->owner))
        return nullptr;
    return description->owner;
}

void DeviceSearch::finishProbe(DeviceDataBase* probe)
{
    probes.removeOne(probe);
    {
        QMutexLocker lock(&snmpMutex);
        probe->session.close();
    }
    probe->deleteLater();
    startNext();
}

void DeviceSearch::on_systemDescription_valueChanged(QString text)
{
    DeviceDataBase* probe = senderProbe();
    if (!probe)
        return;
    const QString host = probe->session.hostName();
    debugLog(7, "Device detection: %s: %s", host.toLocal8Bit().constData(),
             probe->sysDescr.fullName().toLocal8Bit().constData());
    results.append({QHostAddress(host).toIPv4Address(), text});
    emit stateChanged(results.last().address, &results.last().description);
    finishProbe(probe);
}

void DeviceSearch::on_systemDescription_error()
{
    DeviceDataBase* probe = senderProbe();
    if (!probe)
        return;
    const QString host = probe->session.hostName();
    debugLog(7, "Device detection %s: TIMEOUT", host.toLocal8Bit().constData());
    emit stateChanged(QHostAddress(host).toIPv4Address(), nullptr);
    finishProbe(probe);
}
