/*
 * Holds the crate's cached objects and lists them in one fixed order, with their kinds and
 * symbolic names, through forEachObject. registerObjects walks that list to resolve and enlist
 * each object and to read the static ones at once; that read decides how many fan speeds get
 * registered. objects, catalogue and objectNamed walk the same list with every fan slot instead.
 * Each fan speed update recomputes the average speed of the fans the crate reports.
 */
#include "snmpcache/DeviceData.h"

#include "base/DebugLog.h"

#include <algorithm>

// --- FanSpeedData ---

void FanSpeedData::setValue(QVariant value)
{
    DeviceCacheObject::setValue(value);
    if (!crate)
        return;
    DeviceData::Fan& fan = crate->fan;
    // n comes from the cached fan count and is clamped to the six speed slots; with no count yet
    // (0) or a negative one, no average is computed.
    int n = fan.fanNumberOfFans.value().toInt();
    if (n > 6)
        n = 6;
    if (n <= 0)
        return;
    quint32 sum = 0;
    // Sums the first n cached speeds: 3000, 3100 and 3200 over three fans give 9300 / 3 = 3100.
    // Integer division truncates, so 1000 and 1001 give 1000.
    for (int i = 0; i < n; ++i)
        sum += static_cast<quint32>(fan.fanSpeed[i].value().toInt());
    const quint32 average = sum / static_cast<quint32>(n);
    // fanAverageSpeed is announced through its own setValue on every speed update.
    fan.fanAverageSpeed.setValue(QVariant(static_cast<int>(average)));
}

// --- DeviceData ---

DeviceData::DeviceData(QObject* parent) : DeviceDataBase(parent)
{
    // Each speed object points back to this crate so that its setValue can reach the other fans
    // and the average.
    for (FanSpeedData& speed : fan.fanSpeed)
        speed.crate = this;
}

void DeviceData::forEachObject(const Visitor& visit, const std::function<unsigned()>& fanCount)
{
    // The order matters: fanNumberOfFans is visited (and, in registerObjects, read) before
    // fanCount is called at the end.
    visit(sysDescr, IDENTIFICATION_DATA, QStringLiteral("sysDescr.0"));
    visit(sysStatus, MEASUREMENT_DATA, QStringLiteral("sysStatus.0"));
    visit(ipStaticAddress, CONFIGURATION_DATA, QStringLiteral("ipStaticAddress.0"));
    visit(ipDynamicAddress, CONFIGURATION_DATA, QStringLiteral("ipDynamicAddress.0"));
    visit(macAddress, CONFIGURATION_DATA, QStringLiteral("macAddress.0"));
    // Community names are numbered 1 to 6 in their names but stored at indices 0 to 5.
    for (unsigned i = 1; i <= 6; ++i)
        visit(snmpCommunityName[i - 1], CONFIGURATION_DATA, QString::asprintf("snmpCommunityName.%u", i));

    // Output names count from u0, while the sensors below count from temp1.
    for (unsigned n = 0; n < static_cast<unsigned>(output.count()); ++n) {
        visit(output.outputMeasurementSenseVoltage[n], MEASUREMENT_DATA,
              QString::asprintf("outputMeasurementSenseVoltage.u%u", n));
        visit(output.outputStatus[n], MEASUREMENT_DATA, QString::asprintf("outputStatus.u%u", n));
        visit(output.outputSupervisionMinSenseVoltage[n], CONFIGURATION_DATA,
              QString::asprintf("outputSupervisionMinSenseVoltage.u%u", n));
        visit(output.outputSupervisionMaxSenseVoltage[n], CONFIGURATION_DATA,
              QString::asprintf("outputSupervisionMaxSenseVoltage.u%u", n));
        visit(output.outputSupervisionBehavior[n], CONFIGURATION_DATA,
              QString::asprintf("outputSupervisionBehavior.u%u", n));
    }
    for (unsigned n = 1; n <= static_cast<unsigned>(sensor.count()); ++n) {
        visit(sensor.sensorTemperature[n - 1], MEASUREMENT_DATA, QString::asprintf("sensorTemperature.temp%u", n));
        visit(sensor.sensorWarningThreshold[n - 1], CONFIGURATION_DATA,
              QString::asprintf("sensorWarningThreshold.temp%u", n));
        visit(sensor.sensorAlarmThreshold[n - 1], CONFIGURATION_DATA,
              QString::asprintf("sensorAlarmThreshold.temp%u", n));
        visit(sensor.sensorFailureThreshold[n - 1], CONFIGURATION_DATA,
              QString::asprintf("sensorFailureThreshold.temp%u", n));
    }

    visit(sysMainSwitch, COMMAND_DATA, QStringLiteral("sysMainSwitch.0"));
    visit(sysVmeSysReset, COMMAND_DATA, QStringLiteral("sysVmeSysReset.0"));
    visit(fan.fanNominalSpeed, CONFIGURATION_DATA, QStringLiteral("fanNominalSpeed.0"));
    visit(fan.fanNumberOfFans, STATIC_DATA, QStringLiteral("fanNumberOfFans.0"));
    visit(fan.fanConfigMinSpeed, STATIC_DATA, QStringLiteral("fanConfigMinSpeed.0"));
    visit(fan.fanConfigMaxSpeed, STATIC_DATA, QStringLiteral("fanConfigMaxSpeed.0"));
    visit(fan.fanMinSpeed, CONFIGURATION_DATA, QStringLiteral("fanMinSpeed.0"));
    visit(fan.fanMaxSpeed, CONFIGURATION_DATA, QStringLiteral("fanMaxSpeed.0"));

    // Never more speed objects than the array holds, whatever count the crate reports.
    const unsigned fans = std::min(fanCount(), static_cast<unsigned>(fan.count()));
    for (unsigned i = 1; i <= fans; ++i)
        visit(fan.fanSpeed[i - 1], MEASUREMENT_DATA, QString::asprintf("fanSpeed.%u", i));
}

void DeviceData::registerObjects()
{
    SnmpLock lock(snmpMutex);
    // State 4 is set at the end of a full registration, so a repeated call then returns at once;
    // -1 also skips registration.
    if (connectionState == -1 || connectionState == 4)
        return;
    // 3 marks registration in progress until 4 is set below.
    connectionState = 3;
    registeredObjects.clear();

    unsigned fansBefore = 0;
    // Example: the count's receivedCount is 2 before its readNow and 3 after, so the new value,
    // say 4, is used. If no answer came it stays 2, and no fan speed is registered.
    forEachObject(
        [&](DeviceCacheObject& object, CACHE_DATA_TYPE kind, const QString& name) {
            // An object whose name does not resolve is left out of registeredObjects, but a static
            // one is still read.
            if (object.init(this, kind, "%s", name.toLocal8Bit().constData()))
                registeredObjects.append(&object);
            // The static objects (number of fans, configured speed limits) are read once, here.
            if (kind == STATIC_DATA) {
                // The fan count's received counter is noted just before its read, so a later
                // difference shows that this read got an answer.
                if (&object == &fan.fanNumberOfFans)
                    fansBefore = object.receivedCount();
                object.readNow();
            }
        },
        [&] {
            // The number of fans of this connection, not one cached from an earlier one.
            return fan.fanNumberOfFans.receivedCount() != fansBefore ? fan.fanNumberOfFans.value().toUInt() : 0u;
        });

    connectionState = 4;
}

QList<DeviceCacheObject*> DeviceData::objects()
{
    QList<DeviceCacheObject*> all;
    // Every fan slot is listed, not just the crate's fans, and nothing is initialised or read.
    forEachObject([&](DeviceCacheObject& object, CACHE_DATA_TYPE, const QString&) { all.append(&object); },
                  [&] { return static_cast<unsigned>(fan.count()); });
    return all;
}

QList<DeviceData::CatalogueEntry> DeviceData::catalogue()
{
    QList<CatalogueEntry> all;
    forEachObject(
        [&](DeviceCacheObject& object, CACHE_DATA_TYPE kind, const QString& name) {
            all.append({&object, kind, name});
        },
        [&] { return static_cast<unsigned>(fan.count()); });
    return all;
}

DeviceCacheObject* DeviceData::objectNamed(const QString& name, CACHE_DATA_TYPE* kind)
{
    // The name is resolved to an OID and compared with each object's resolved OID, so two
    // spellings of the same OID match; candidates are resolved in turn until the first match.
    SnmpObjectId wanted;
    if (!wanted.init(name))
        return nullptr;
    DeviceCacheObject* found = nullptr;
    forEachObject(
        [&](DeviceCacheObject& object, CACHE_DATA_TYPE objectKind, const QString& objectName) {
            // After the first match the remaining objects are skipped without resolving.
            if (found)
                return;
            SnmpObjectId candidate;
            if (candidate.init(objectName) && candidate.length == wanted.length &&
                std::equal(wanted.oid, wanted.oid + wanted.length, candidate.oid)) {
                found = &object;
                // kind is optional and is written only on a match.
                if (kind)
                    *kind = objectKind;
            }
        },
        [&] { return static_cast<unsigned>(fan.count()); });
    return found;
}

DeviceData& deviceData()
{
    // The log outlives the crate object, whose identifiers log when they are released.
    debugLogWriter();
    // Calling debugLogWriter first means any static it creates is constructed before data, and C++
    // therefore destroys it after data.
    static DeviceData data;
    return data;
}
