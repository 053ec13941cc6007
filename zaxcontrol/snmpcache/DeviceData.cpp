#include "snmpcache/DeviceData.h"

#include "base/DebugLog.h"

#include <algorithm>

namespace
{

struct BitText {
    quint32 mask;
    const char* text;
};

constexpr BitText systemStatusTexts[] = {
    {0x4, ", LOCAL"},
    {0x8, ", Input Failure"},
    {0x10, ", Output Failure"},
    {0x20, ", Fan Tray Failure"},
    {0x40, ", Signal Failure"},
    {0x80, ", User Bus Failure"},
    {0x100, " PlugAndPlayIncompatible"},
    {0x200, ", Bus Reset"},
    {0x400, ", Supply 1 Derating"},
    {0x800, ", Supply 1 Failure"},
    {0x1000, ", Supply 2 Derating"},
    {0x2000, ", Supply 2 Failure"},
};

// Bit 8 has no text of its own.
constexpr BitText outputStatusTexts[] = {
    {0x1000, ", Ramp down"},
    {0x800, ", Ramp up"},
    {0x400, ", Current mode"},
    {0x20, ", Current too high"},
    {0x80, ", Power too high"},
    {0x8, ", Voltage too high"},
    {0x10, ", Terminal Voltage too high"},
    {0x4, ", Voltage too low"},
    {0x40, ", Temperature too high"},
    {0x200, " Timeout"},
};

QString unknownBits(quint32 status)
{
    return QStringLiteral(", UNKNOWN (0x%1)").arg(status, 8, 16, QLatin1Char('0'));
}

const char* typeName(const QVariant& value)
{
    return value.typeName() ? value.typeName() : "invalid";
}

} // namespace

// --- FanSpeedData ---

void FanSpeedData::setValue(QVariant value)
{
    DeviceCacheObject::setValue(value);
    if (!crate)
        return;
    DeviceData::Fan& fan = crate->fan;
    int n = fan.fanNumberOfFans.value().toInt();
    if (n > 6)
        n = 6;
    if (n <= 0)
        return;
    quint32 sum = 0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<quint32>(fan.fanSpeed[i].value().toInt());
    const quint32 average = sum / static_cast<quint32>(n);
    fan.fanAverageSpeed.setValue(QVariant(static_cast<int>(average)));
}

// --- IpAddressData ---

void IpAddressData::setValue(QVariant value)
{
    if (!storeIfChanged(value))
        return;
    if (value.typeId() != QMetaType::UInt) {
        debugLog(4, "IpAddressData::setValue: Unsupported data type '%s', NO signal emitted", typeName(value));
        return;
    }
    const quint32 a = value.toUInt();
    emit valueChanged(
        QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF));
}

bool IpAddressData::writeValue(quint32 value)
{
    if (writeRefused(QVariant(value)))
        return false;
    const unsigned char octets[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                     static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return writeVariable(0x40 /* IpAddress */, octets, sizeof octets, true, "IpAddressData::writeValue unlocked");
}

void IpAddressData::requestWrite(QVariant value)
{
    if (value.typeId() != QMetaType::UInt) {
        DeviceCacheObject::requestWrite(value);
        return;
    }
    if (writeSettled(value))
        return;
    const quint32 a = value.toUInt();
    const unsigned char octets[4] = {static_cast<unsigned char>(a >> 24), static_cast<unsigned char>(a >> 16),
                                     static_cast<unsigned char>(a >> 8), static_cast<unsigned char>(a)};
    sendWrite(0x40 /* IpAddress */, octets, sizeof octets, true);
}

// --- MacAddressData ---

void MacAddressData::setValue(QVariant value)
{
    if (!storeIfChanged(value))
        return;
    if (value.typeId() != QMetaType::QString) {
        debugLog(4, "MacAddressData::setValue: Unsupported data type '%s', NO signal emitted", typeName(value));
        return;
    }
    const QString octets = value.toString();
    if (octets.size() != 6) {
        debugLog(4, "Illegal MAC length %d", static_cast<int>(octets.size()));
        return;
    }
    QStringList parts;
    for (const QChar c : octets)
        parts << QString::asprintf("%2.2X", static_cast<unsigned>(c.unicode() & 0xFF));
    emit valueChanged(parts.join(QLatin1Char('-')));
}

// --- SystemStatusData, OutputStatusData ---

QString SystemStatusData::statusText(quint32 status)
{
    QString text;
    if (status & 0x2) {
        text = QStringLiteral(" INHIBIT");
    } else {
        text = (status & 0x1) ? QStringLiteral("ON") : QStringLiteral("OFF");
        for (const BitText& bit : systemStatusTexts)
            if (status & bit.mask)
                text += QLatin1String(bit.text);
    }
    if (status & 0xFFFFC000u)
        text += unknownBits(status);
    return text;
}

void SystemStatusData::setValue(QVariant value)
{
    if (!storeIfChanged(value))
        return;
    if (value.typeId() != QMetaType::UInt) {
        debugLog(4, "SystemStatusData::setValue: Unsupported data type '%s', NO signal emitted", typeName(value));
        return;
    }
    emit valueChanged(statusText(value.toUInt()));
}

QString OutputStatusData::statusText(quint32 status)
{
    if (status & 0x2)
        return QStringLiteral("Inhibit");
    QString text = (status & 0x1) ? QStringLiteral("ON") : QStringLiteral("OFF");
    for (const BitText& bit : outputStatusTexts)
        if (status & bit.mask)
            text += QLatin1String(bit.text);
    if (status & 0xFFFFE000u)
        text += unknownBits(status);
    return text;
}

void OutputStatusData::setValue(QVariant value)
{
    if (!storeIfChanged(value))
        return;
    if (value.typeId() != QMetaType::UInt) {
        debugLog(4, "OutputStatusData::setValue: Unsupported data type '%s', NO signal emitted", typeName(value));
        return;
    }
    emit valueChanged(statusText(value.toUInt()));
}

// --- OutputSupervisionBehaviorData ---

OutputSupervisionBehaviorData::OutputSupervisionBehaviorData(QObject* parent) : DeviceCacheObject(parent)
{
    minSenseVoltage.parentObject = this;
    maxSenseVoltage.parentObject = this;
    // A write of either half is a write of the whole word: both halves hear how it ended.
    connect(this, &DeviceCacheObject::writeFinished, &minSenseVoltage, &DeviceCacheObject::writeFinished);
    connect(this, &DeviceCacheObject::writeFinished, &maxSenseVoltage, &DeviceCacheObject::writeFinished);
}

void OutputSupervisionBehaviorData::setValue(QVariant value)
{
    storeValue(value);
    if (value.typeId() != QMetaType::Int)
        return;
    const int v = value.toInt();
    emit valueChanged(v);
    const quint32 word = static_cast<quint32>(v);
    minSenseVoltage.DeviceCacheObject::setValue(QVariant(static_cast<int>(word & 3)));
    maxSenseVoltage.DeviceCacheObject::setValue(QVariant(static_cast<int>((word >> 2) & 3)));
}

bool OutputSupervisionBehaviorData::writeHalf(quint32 mask, quint32 bits, const char* which)
{
    if (value().typeId() != QMetaType::Int) {
        debugLog(4, "%s: writeValue %s: behaviour word not received yet, nothing written", logPrefix().constData(),
                 which);
        return false;
    }
    const quint32 p = value().toUInt();
    return writeValue(static_cast<int>((p & ~mask) | bits));
}

void OutputSupervisionBehaviorData::requestHalf(quint32 mask, quint32 bits, const char* which)
{
    const QVariant word = value();
    if (word.typeId() != QMetaType::Int) {
        debugLog(4, "%s: writeValue %s: behaviour word not received yet, nothing written", logPrefix().constData(),
                 which);
        emit writeFinished(false, tr("%1: not written, the crate's behaviour word is not known yet").arg(oid.name));
        return;
    }
    const quint32 p = word.toUInt();
    requestWrite(QVariant(static_cast<int>((p & ~mask) | bits)));
}

void OutputSupervisionBehaviorData::OutputSupervisionBehaviorMinSenseVoltage::requestWrite(QVariant a)
{
    if (isCachedValue(a)) {
        emit writeFinished(true, QString());
        return;
    }
    parentObject->requestHalf(0x3, static_cast<quint32>(a.toInt()) & 3, "min");
}

void OutputSupervisionBehaviorData::OutputSupervisionBehaviorMaxSenseVoltage::requestWrite(QVariant a)
{
    if (isCachedValue(a)) {
        emit writeFinished(true, QString());
        return;
    }
    parentObject->requestHalf(0xC, (static_cast<quint32>(a.toInt()) & 3) << 2, "max");
}

bool OutputSupervisionBehaviorData::OutputSupervisionBehaviorMinSenseVoltage::writeValue(int a)
{
    if (isCachedValue(QVariant(a)))
        return true;
    return parentObject->writeHalf(0x3, static_cast<quint32>(a) & 3, "min");
}

bool OutputSupervisionBehaviorData::OutputSupervisionBehaviorMaxSenseVoltage::writeValue(int a)
{
    if (isCachedValue(QVariant(a)))
        return true;
    return parentObject->writeHalf(0xC, (static_cast<quint32>(a) & 3) << 2, "max");
}

// --- DeviceData ---

DeviceData::DeviceData(QObject* parent) : DeviceDataBase(parent)
{
    for (FanSpeedData& speed : fan.fanSpeed)
        speed.crate = this;
}

void DeviceData::forEachObject(const Visitor& visit, const std::function<unsigned()>& fanCount)
{
    visit(sysDescr, IDENTIFICATION_DATA, QStringLiteral("sysDescr.0"));
    visit(sysStatus, MEASUREMENT_DATA, QStringLiteral("sysStatus.0"));
    visit(ipStaticAddress, CONFIGURATION_DATA, QStringLiteral("ipStaticAddress.0"));
    visit(ipDynamicAddress, CONFIGURATION_DATA, QStringLiteral("ipDynamicAddress.0"));
    visit(macAddress, CONFIGURATION_DATA, QStringLiteral("macAddress.0"));
    for (unsigned i = 1; i <= 6; ++i)
        visit(snmpCommunityName[i - 1], CONFIGURATION_DATA, QString::asprintf("snmpCommunityName.%u", i));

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

    const unsigned fans = std::min(fanCount(), static_cast<unsigned>(fan.count()));
    for (unsigned i = 1; i <= fans; ++i)
        visit(fan.fanSpeed[i - 1], MEASUREMENT_DATA, QString::asprintf("fanSpeed.%u", i));
}

void DeviceData::registerObjects()
{
    SnmpLock lock(snmpMutex);
    if (connectionState == -1 || connectionState == 4)
        return;
    connectionState = 3;
    registeredObjects.clear();

    unsigned fansBefore = 0;
    forEachObject(
        [&](DeviceCacheObject& object, CACHE_DATA_TYPE kind, const QString& name) {
            if (object.init(this, kind, "%s", name.toLocal8Bit().constData()))
                registeredObjects.append(&object);
            // The static objects (number of fans, configured speed limits) are read once, here.
            if (kind == STATIC_DATA) {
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
    SnmpObjectId wanted;
    if (!wanted.init(name))
        return nullptr;
    DeviceCacheObject* found = nullptr;
    forEachObject(
        [&](DeviceCacheObject& object, CACHE_DATA_TYPE objectKind, const QString& objectName) {
            if (found)
                return;
            SnmpObjectId candidate;
            if (candidate.init(objectName) && candidate.length == wanted.length &&
                std::equal(wanted.oid, wanted.oid + wanted.length, candidate.oid)) {
                found = &object;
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
    static DeviceData data;
    return data;
}
