/*
 * Scans address ranges for SNMP agents by sending one GET of sysDescr.0 to each address, each from
 * a DeviceDataBase probe with a session of its own. startAll opens probes until the ranges run out
 * or a session cannot be opened. Each probe's answer, error or time-out reports its address
 * through stateChanged, then closes and frees the probe and starts the next address through
 * startNext. ready is emitted once no probe is left running. Sessions are opened, asked and closed
 * only while snmpMutex is held.
 */
#include "crategui/DeviceSearch.h"

#include "base/DebugLog.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceDataBase.h"

#include <QHostAddress>
#include <QMutexLocker>

namespace
{

// The address of a probe's host name ("a.b.c.d", or "a.b.c.d:port" with a probe port).
quint32 addressOfHost(const QString& host)
{
    return QHostAddress(host.section(QLatin1Char(':'), 0, 0)).toIPv4Address();
}

} // namespace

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
    // Both ends are inclusive: first 10 and last 12 give count 3, starting at 10.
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
    // Stops at the first NotStarted and leaves the rest of the ranges for the startNext calls made
    // as probes finish. A Failed start has used up its address, so the loop goes on.
    while (!ranges.isEmpty())
        if (startProbe() == ProbeStart::NotStarted)
            break;
    if (probes.isEmpty())
        emit ready();
}

void DeviceSearch::startNext()
{
    // Probes whose GET cannot be sent end at once; go on until one runs, so that the search
    // always ends with ready().
    while (!ranges.isEmpty()) {
        const ProbeStart started = startProbe();
        if (started == ProbeStart::Started)
            return;
        if (started == ProbeStart::NotStarted)
            break;
    }
    if (probes.isEmpty())
        emit ready();
}

DeviceSearch::ProbeStart DeviceSearch::startProbe()
{
    // The address is taken from the range only after its session opens, so a NotStarted return
    // leaves the ranges as they were.
    const quint32 a = ranges.first().start;
    const CrateSettings& settings = crateSettings();
    auto* probe = new DeviceDataBase;
    {
        QMutexLocker lock(&snmpMutex);
        QString host = QHostAddress(a).toString();
        if (probePort)
            host += QStringLiteral(":%1").arg(probePort);
        if (!probe->session.open(host, settings.snmpTimeout, settings.snmpRetries)) {
            delete probe;
            return ProbeStart::NotStarted;
        }
    }
    // Taking the address from the range: {count 3, start 10} becomes {count 2, start 11}, and a
    // range with one address left is removed.
    Range& first = ranges.first();
    if (first.count < 2) {
        ranges.removeFirst();
    } else {
        ++first.start;
        --first.count;
    }
    probe->sysDescr.init(probe, IDENTIFICATION_DATA, "sysDescr.0");
    // Every answer ends the probe, whatever it carries; only a text is a crate's description.
    connect(&probe->sysDescr, &DeviceCacheObject::requestEnded, this, &DeviceSearch::on_systemDescription_answered);
    connect(&probe->sysDescr, &DeviceCacheObject::error, this, &DeviceSearch::on_systemDescription_error);
    QMutexLocker lock(&snmpMutex);
    probe->sysDescr.startIO();
    // No pending request after startIO means the GET was not sent. The address is reported with a
    // null description and is not counted in askedCount.
    if (probe->session.pendingCount == 0) {
        probe->session.close();
        lock.unlock();
        delete probe;
        emit stateChanged(a, nullptr);
        return ProbeStart::Failed;
    }
    probes.append(probe);
    ++askedCount;
    return ProbeStart::Started;
}

DeviceDataBase* DeviceSearch::senderProbe()
{
    // Only probes still in the list count. After abortAll has emptied the list, late signals from
    // the closed probes get null here and are ignored.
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
    // deleteLater is used rather than delete because the probe's description is usually the sender
    // of the signal being handled.
    probe->deleteLater();
    startNext();
}

void DeviceSearch::on_systemDescription_answered(CACHE_DATA_STATE outcome)
{
    DeviceDataBase* probe = senderProbe();
    if (!probe)
        return;
    const QVariant description = probe->sysDescr.value();
    // Only a valid answer carrying a string counts as a crate; any other state or type ends the
    // probe as "not a crate".
    if (outcome == CACHE_VALID && description.typeId() == QMetaType::QString) {
        on_systemDescription_valueChanged(description.toString());
        return;
    }
    const QString host = probe->session.hostName();
    debugLog(7, "Device detection %s: answer without a system description (%d): not a crate",
             host.toLocal8Bit().constData(), static_cast<int>(outcome));
    emit stateChanged(addressOfHost(host), nullptr);
    finishProbe(probe);
}

void DeviceSearch::abortAll()
{
    ranges.clear();
    // The list is copied and then cleared first, so that senderProbe rejects every signal these
    // probes may still send.
    const QList<DeviceDataBase*> running = probes;
    probes.clear();
    {
        QMutexLocker lock(&snmpMutex);
        for (DeviceDataBase* probe : running)
            probe->session.close();
    }
    // Their answers may still be queued: the objects go once those are delivered (and ignored).
    for (DeviceDataBase* probe : running)
        probe->deleteLater();
}

void DeviceSearch::on_systemDescription_valueChanged(QString text)
{
    DeviceDataBase* probe = senderProbe();
    if (!probe)
        return;
    const QString host = probe->session.hostName();
    debugLog(7, "Device detection: %s: %s", host.toLocal8Bit().constData(),
             probe->sysDescr.fullName().toLocal8Bit().constData());
    results.append({addressOfHost(host), text});
    // The address goes out together with a pointer to the description just stored; the other paths
    // pass null for an address that is not a crate.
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
    emit stateChanged(addressOfHost(host), nullptr);
    finishProbe(probe);
}
