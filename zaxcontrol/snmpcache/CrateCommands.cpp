#include "snmpcache/CrateCommands.h"

#include "snmpcache/SnmpLayer.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace
{

const char* const behaviourActions[] = {"Ignore", "Channel off", "Group off", "All off"};

// The MIB node of an object's identifier, or null (the caller holds snmpMutex).
const tree* mibNode(const DeviceCacheObject& object)
{
    if (object.oid.length == 0)
        return nullptr;
    return get_tree(object.oid.oid, static_cast<size_t>(object.oid.length), get_tree_head());
}

bool isIntegerType(int mibType)
{
    return mibType == 3 || mibType == 7 || mibType == 14 || mibType == 15 || mibType == 16;
}

} // namespace

QString cacheStateText(CACHE_DATA_STATE state)
{
    switch (state) {
    case CACHE_NO_DATA: return QStringLiteral("no answer");
    case CACHE_VALID: return QString();
    case CACHE_ERROR_VALUE: return QStringLiteral("error: bad value");
    case CACHE_NO_SUCH_OBJECT: return QStringLiteral("no such object");
    case CACHE_NO_SUCH_INSTANCE: return QStringLiteral("no such instance");
    case CACHE_END_OF_MIB_VIEW: return QStringLiteral("end of MIB view");
    case CACHE_ERROR_TYPE: return QStringLiteral("the answer has a type of value this object does not take");
    case CACHE_ERROR_MISSING: return QStringLiteral("the answer carried no value for it");
    case CACHE_ERROR_LENGTH: return QStringLiteral("error: wrong length");
    case CACHE_ERROR_ACCESS: return QStringLiteral("error: no access");
    default: return QStringLiteral("error");
    }
}

void ObjectRecorder::watch(DeviceCacheObject* object)
{
    connect(object, qOverload<QString>(&DeviceCacheObject::valueChanged), this,
            [this, object](const QString& text) { texts[object] = text; });
    connect(object, &DeviceCacheObject::requestEnded, this, [this, object](CACHE_DATA_STATE outcome) {
        if (outcome == CACHE_VALID)
            errors.remove(object);
        else
            errors[object] = outcome;
    });
}

QString ObjectRecorder::text(DeviceCacheObject* object, const QString& name) const
{
    const QVariant value = object->value();
    const QString base = name.section('.', 0, 0);
    if (auto* behaviour = dynamic_cast<OutputSupervisionBehaviorData*>(object)) {
        const quint32 word = behaviour->value().toUInt();
        return QStringLiteral("min %1, max %2").arg(behaviourActions[word & 3], behaviourActions[(word >> 2) & 3]);
    }
    if (value.typeId() == QMetaType::Double) {
        // The unit the MIB gives the object (a current is in amperes, not volts).
        const QString unit = crateObjectUnit(*object);
        return QString::number(value.toDouble(), 'f', 2) + (unit.isEmpty() ? QString() : QLatin1Char(' ') + unit);
    }
    if (value.typeId() == QMetaType::Int) {
        const int n = value.toInt();
        if (base == "sensorTemperature")
            return n == -128 ? QStringLiteral("no Sensor") : QStringLiteral("%1 °C").arg(n);
        if (base.startsWith("sensor"))
            return QStringLiteral("%1 °C").arg(n);
        if (base == "fanNominalSpeed" || base == "fanAverageSpeed")
            return n == 0 ? QStringLiteral("OFF") : QStringLiteral("%1 RPM").arg(n);
        if (base.startsWith("fan") && base != "fanNumberOfFans")
            return QStringLiteral("%1 RPM").arg(n);
        return QString::number(n);
    }
    const auto found = texts.find(object);
    if (found != texts.end())
        return *found;
    return value.toString();
}

bool ObjectRecorder::hasValue(DeviceCacheObject* object) const
{
    return !errors.contains(object) && object->value().isValid();
}

QString ObjectRecorder::line(DeviceCacheObject* object, const QString& name) const
{
    if (hasValue(object))
        return name + QStringLiteral(" = ") + text(object, name);
    const auto error = errors.find(object);
    const QString reason = error != errors.end() ? cacheStateText(*error) : QStringLiteral("no answer");
    return name + QStringLiteral(" = (") + reason + QStringLiteral(")");
}

bool readEveryCrateObject(DeviceData& crate, int maxVars, ObjectRecorder& recorder,
                          QList<DeviceData::CatalogueEntry>& shown)
{
    shown.clear();
    QList<DeviceCacheObject*> queue;
    QList<DeviceCacheObject*> fanSpeeds;
    QList<DeviceData::CatalogueEntry> resolved;
    for (const DeviceData::CatalogueEntry& entry : crate.catalogue()) {
        recorder.watch(entry.object);
        const bool isFanSpeed = entry.name.startsWith(QLatin1String("fanSpeed."));
        if (!entry.object->init(&crate, entry.kind, "%s", entry.name.toLocal8Bit().constData()))
            continue;
        resolved << entry;
        if (isFanSpeed)
            fanSpeeds << entry.object;
        else if (entry.object == &crate.fan.fanNumberOfFans)
            queue.prepend(entry.object); // first: it tells how many fan speeds follow
        else
            queue << entry.object;
    }
    const int batch = std::clamp(maxVars, 1, static_cast<int>(maxPendingObjects));
    bool fansKnown = false;
    while (!queue.isEmpty()) {
        const QList<DeviceCacheObject*> request = queue.mid(0, batch);
        queue.remove(0, request.size());
        if (!crate.readObjects(request))
            return false;
        if (!fansKnown && request.contains(&crate.fan.fanNumberOfFans)) {
            fansKnown = true;
            const int n =
                recorder.hasValue(&crate.fan.fanNumberOfFans)
                    ? std::clamp(crate.fan.fanNumberOfFans.value().toInt(), 0, static_cast<int>(fanSpeeds.size()))
                    : 0;
            queue << fanSpeeds.mid(0, n);
            fanSpeeds = fanSpeeds.mid(n);
        }
    }
    for (const DeviceData::CatalogueEntry& entry : resolved) {
        if (!fanSpeeds.contains(entry.object)) // the speeds beyond the crate's number of fans
            shown << entry;
    }
    return true;
}

bool findCrateTarget(const QString& name, DeviceData& crate, CACHE_DATA_TYPE ownKind, CrateTarget& target)
{
    target.owned.reset();
    target.object = crate.objectNamed(name, &target.kind);
    if (!target.object) {
        SnmpObjectId id;
        if (!id.init(name))
            return false;
        if (id.mibType == 5)
            target.owned = std::make_unique<IpAddressData>();
        else
            target.owned = std::make_unique<DeviceCacheObject>();
        target.object = target.owned.get();
        target.kind = ownKind;
    }
    return target.object->init(&crate, target.kind, "%s", name.toLocal8Bit().constData());
}

std::optional<CrateValue> crateValueFromText(const QString& name, const DeviceCacheObject& object, const QString& text,
                                             QString& error)
{
    CrateValue value;
    const int mibType = object.oid.mibType;
    if (dynamic_cast<const IpAddressData*>(&object)) {
        const QStringList parts = text.split('.');
        bool ok = parts.size() == 4;
        quint32 address = 0;
        for (const QString& part : parts) {
            bool digits = false;
            const int octet = part.toInt(&digits, 10);
            ok = ok && digits && octet >= 0 && octet <= 255 && !(part.size() > 1 && part.startsWith('0'));
            address = (address << 8) | static_cast<quint32>(octet & 0xFF);
        }
        if (!ok) {
            error = QStringLiteral("%1: \"%2\" is not a dotted IPv4 address").arg(name, text);
            return std::nullopt;
        }
        value.kind = CrateValue::Address;
        value.address = address;
        return value;
    }
    if (mibType == 9 /* Opaque: a float */) {
        bool ok = false;
        value.real = text.toDouble(&ok);
        if (!ok || !std::isfinite(value.real)) {
            error = QStringLiteral("%1: \"%2\" is not a number").arg(name, text);
            return std::nullopt;
        }
        value.kind = CrateValue::Real;
        return value;
    }
    if (isIntegerType(mibType)) {
        // Decimal, or hexadecimal written 0x...; a leading zero is no octal sign.
        bool ok = false;
        const QString digits = text.trimmed();
        if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            value.integer = digits.mid(2).toInt(&ok, 16);
        else if (digits.startsWith(QLatin1String("-0x"), Qt::CaseInsensitive))
            value.integer = -digits.mid(3).toInt(&ok, 16);
        else
            value.integer = digits.toInt(&ok, 10);
        if (ok)
            return value;
        SnmpLock lock(snmpMutex);
        const tree* node = mibNode(object);
        for (const enum_list* e = node ? node->enums : nullptr; e; e = e->next) {
            if (text == QString::fromLatin1(e->label)) {
                value.integer = e->value;
                return value;
            }
        }
        error = QStringLiteral("%1: \"%2\" is neither a number nor a value name").arg(name, text);
        return std::nullopt;
    }
    error = QStringLiteral("%1: values of type %2 cannot be written").arg(name, mibTypeName(mibType));
    return std::nullopt;
}

QString crateValueRange(const DeviceCacheObject& object)
{
    SnmpLock lock(snmpMutex);
    const tree* node = mibNode(object);
    if (!node)
        return QString();
    QStringList parts;
    if (node->enums) {
        for (const enum_list* e = node->enums; e; e = e->next)
            parts << QStringLiteral("%1(%2)").arg(QString::fromLatin1(e->label)).arg(e->value);
        return parts.join(QStringLiteral(", "));
    }
    for (const range_list* r = node->ranges; r; r = r->next)
        parts << (r->low == r->high ? QString::number(r->low) : QStringLiteral("%1..%2").arg(r->low).arg(r->high));
    return parts.join(QStringLiteral(" | "));
}

bool crateValueAllowed(const QString& name, const DeviceCacheObject& object, const CrateValue& value, QString& error)
{
    if (value.kind != CrateValue::Integer || !isIntegerType(object.oid.mibType))
        return true;
    bool allowed = true;
    {
        SnmpLock lock(snmpMutex);
        const tree* node = mibNode(object);
        if (node && node->enums) {
            allowed = false;
            for (const enum_list* e = node->enums; e && !allowed; e = e->next)
                allowed = e->value == value.integer;
        } else if (node && node->ranges) {
            allowed = false;
            for (const range_list* r = node->ranges; r && !allowed; r = r->next)
                allowed = value.integer >= r->low && value.integer <= r->high;
        }
    }
    if (!allowed)
        error = QStringLiteral("%1: %2 is out of range (%3)").arg(name).arg(value.integer).arg(crateValueRange(object));
    return allowed;
}

QString crateObjectUnit(const DeviceCacheObject& object)
{
    SnmpLock lock(snmpMutex);
    const tree* node = mibNode(object);
    return node && node->units ? QString::fromLatin1(node->units) : QString();
}

CrateWriteResult writeCrateObject(DeviceData& crate, const CrateTarget& target, const CrateValue& value,
                                  ObjectRecorder& recorder)
{
    CrateWriteResult result;
    DeviceCacheObject* object = target.object;
    if (target.kind == MEASUREMENT_DATA) {
        result.outcome = CrateWriteResult::Measurement;
        return result;
    }
    recorder.watch(object);
    if (target.kind != COMMAND_DATA) {
        if (!crate.readObjects({object})) {
            result.outcome = CrateWriteResult::ReadFailed;
            return result;
        }
        if (recorder.errors.contains(object)) {
            result.outcome = CrateWriteResult::ReadFailed;
            result.state = recorder.errors[object];
            return result;
        }
    }
    object->lastWriteFailure = DeviceCacheObject::WriteFailure::None;
    object->lastWriteError.clear();
    bool written = false;
    switch (value.kind) {
    case CrateValue::Address:
        if (auto* address = dynamic_cast<IpAddressData*>(object))
            written = address->writeValue(value.address);
        break;
    case CrateValue::Real: written = object->writeValue(value.real); break;
    case CrateValue::Integer: written = object->writeValue(value.integer); break;
    }
    if (written)
        return result;
    switch (object->lastWriteFailure) {
    case DeviceCacheObject::WriteFailure::None:
        // Not sent: the crate holds the value already.
        result.outcome = CrateWriteResult::Unchanged;
        break;
    case DeviceCacheObject::WriteFailure::Refused: result.outcome = CrateWriteResult::Refused; break;
    case DeviceCacheObject::WriteFailure::NoAnswer:
    case DeviceCacheObject::WriteFailure::NotSent: result.outcome = CrateWriteResult::NoAnswer; break;
    }
    result.reason = QString::fromLocal8Bit(object->lastWriteError);
    return result;
}
