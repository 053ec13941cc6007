/*
 * Implements the one-shot show, get and set work on a crate session, along with the texts the
 * faces print. ObjectRecorder listens to each watched object's announced text and request outcome,
 * and line() builds the printed result from those records and the object's value.
 * readEveryCrateObject splits the catalogue into readObjects batches and reads the number of fans
 * first, which decides which fan speeds are asked. findCrateTarget, crateValueFromText and
 * crateValueAllowed prepare a value for writeCrateObject. writeCrateObject reads a non-command
 * object first and maps the object's write failure to an outcome. The MIB tree is consulted only
 * while snmpMutex is held.
 */
#include "snmpcache/CrateCommands.h"

#include "snmpcache/SnmpLayer.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace
{

// Indexed by a two-bit field of the supervision word, so the four entries cover every index from 0
// to 3.
const char* const behaviourActions[] = {"Ignore", "Channel off", "Group off", "All off"};

// The MIB node of an object's identifier, or null (the caller holds snmpMutex).
const tree* mibNode(const DeviceCacheObject& object)
{
    // An empty identifier has no node, so get_tree is not called for it.
    if (object.oid.length == 0)
        return nullptr;
    return get_tree(object.oid.oid, static_cast<size_t>(object.oid.length), get_tree_head());
}

// The unit that the object's MIB node names (its UNITS clause), written as the window writes it;
// empty for a node without one. The fan average is no MIB object: it has the fan speeds' unit.
QString unitOf(const DeviceCacheObject* object, const QString& name)
{
    // Held across both tree lookups below.
    SnmpLock lock(snmpMutex);
    const tree* node = object->oid.length > 0
                           ? get_tree(object->oid.oid, static_cast<size_t>(object->oid.length), get_tree_head())
                           : nullptr;
    // Only the fan average falls back to fanSpeed's node; any other object without a node has no
    // unit.
    if (!node && name == QLatin1String("fanAverageSpeed"))
        node = find_tree_node("fanSpeed", -1);
    if (!node || !node->units)
        return QString();
    const QString units = QString::fromUtf8(node->units);
    // Only this one unit is rewritten; every other UNITS text is shown as the MIB gives it.
    return units == QLatin1String("degree Celsius") ? QStringLiteral("°C") : units;
}

// A number to the seven significant digits that the crate's single-precision values carry, with
// at least two decimals: a current of 0.0042 A is not 0.00 A, and 3.3 / 10 A is 0.33 A, not the
// 0.32999998 of its nearest float.
QString decimalText(double value)
{
    // Zero takes magnitude 0 because log10 of zero is not finite. Worked numbers: 0.0042 has
    // magnitude -3, so 9 decimals give "0.004200000", which is trimmed to "0.0042". 123.4 has
    // magnitude 2, so 4 decimals give "123.4000", which is trimmed to "123.40".
    const int magnitude = value == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(value))));
    // Large magnitudes still keep two decimals: 1e9 would ask for -3 decimals and gets 2.
    const int decimals = std::clamp(6 - magnitude, 2, 15);
    QString text = QString::number(value, 'f', decimals);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    // Trailing zeros are cut, but never the first two digits after the point.
    while (text.size() > point + 3 && text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text;
}

bool isIntegerType(int mibType)
{
    // These are the MIB type codes that crateValueFromText and crateValueAllowed treat as
    // integers.
    return mibType == 3 || mibType == 7 || mibType == 14 || mibType == 15 || mibType == 16;
}

} // namespace

QString cacheStateText(CACHE_DATA_STATE state)
{
    // A valid state gives an empty text; any state not listed reads as plain "error".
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

// Both connections last as long as the recorder. Watching an object twice connects it twice, and
// each duplicate writes the same hash entry.
void ObjectRecorder::watch(DeviceCacheObject* object)
{
    connect(object, qOverload<QString>(&DeviceCacheObject::valueChanged), this,
            [this, object](const QString& text) { texts[object] = text; });
    // A valid answer clears an earlier error, so hasValue follows only the latest request.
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
    // The part of the name before the first dot selects the special texts and the unit, e.g.
    // "fanNominalSpeed" for "fanNominalSpeed.1".
    const QString base = name.section('.', 0, 0);
    // A supervision word is shown as two actions: bits 0–1 are the min action and bits 2–3 the max
    // action. Word 6 gives "min Group off, max Channel off".
    if (auto* behaviour = dynamic_cast<OutputSupervisionBehaviorData*>(object)) {
        const quint32 word = behaviour->value().toUInt();
        return QStringLiteral("min %1, max %2").arg(behaviourActions[word & 3], behaviourActions[(word >> 2) & 3]);
    }
    QString number;
    // Only doubles and ints get a unit. Any other value shows the text the object last announced,
    // or the variant's own text when none was recorded.
    if (value.typeId() == QMetaType::Double) {
        number = decimalText(value.toDouble());
    } else if (value.typeId() == QMetaType::Int) {
        // The window's texts for a missing sensor and a fan tray switched off.
        const int n = value.toInt();
        if (base == "sensorTemperature" && n == -128)
            return QStringLiteral("no Sensor");
        if ((base == "fanNominalSpeed" || base == "fanAverageSpeed") && n == 0)
            return QStringLiteral("OFF");
        number = QString::number(n);
    } else {
        const auto found = texts.find(object);
        return found != texts.end() ? *found : value.toString();
    }
    // unitOf takes snmpMutex itself.
    const QString unit = unitOf(object, base);
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

bool ObjectRecorder::hasValue(DeviceCacheObject* object) const
{
    // An object with a recorded error counts as having no value, even if it still holds an older
    // one.
    return !errors.contains(object) && object->value().isValid();
}

QString ObjectRecorder::line(DeviceCacheObject* object, const QString& name) const
{
    if (hasValue(object))
        return name + QStringLiteral(" = ") + text(object, name);
    const auto error = errors.find(object);
    // An object with no value and no recorded error, for instance one never answered, reads "no
    // answer".
    const QString reason = error != errors.end() ? cacheStateText(*error) : QStringLiteral("no answer");
    return name + QStringLiteral(" = (") + reason + QStringLiteral(")");
}

bool readEveryCrateObject(DeviceData& crate, int maxVars, ObjectRecorder& recorder,
                          QList<DeviceData::CatalogueEntry>& shown)
{
    // shown is rebuilt from empty on every call.
    shown.clear();
    QList<DeviceCacheObject*> queue;
    QList<DeviceCacheObject*> fanSpeeds;
    QList<DeviceData::CatalogueEntry> resolved;
    for (const DeviceData::CatalogueEntry& entry : crate.catalogue()) {
        // Watched before any request is sent, so every answer to a later batch reaches the
        // recorder.
        recorder.watch(entry.object);
        const bool isFanSpeed = entry.name.startsWith(QLatin1String("fanSpeed."));
        // An object whose init fails is neither read nor shown.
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
    // Keeps the batch size between 1 and maxPendingObjects, so a maxVars of 0 or less still sends
    // one object per request.
    const int batch = std::clamp(maxVars, 1, static_cast<int>(maxPendingObjects));
    bool fansKnown = false;
    while (!queue.isEmpty()) {
        // Each pass takes the next batch from the front. Fan speeds appended later therefore come
        // after everything already queued.
        const QList<DeviceCacheObject*> request = queue.mid(0, batch);
        queue.remove(0, request.size());
        // A failed request ends the whole read; the recorder keeps what earlier requests brought.
        if (!crate.readObjects(request))
            return false;
        // This runs once, after the request that carried the number of fans. With 3 fans and 6
        // fanSpeed entries, the first 3 speeds are queued and the other 3 stay in fanSpeeds.
        if (!fansKnown && request.contains(&crate.fan.fanNumberOfFans)) {
            fansKnown = true;
            // A number of fans without a valid answer counts as 0. A number above the catalogue's
            // count of speeds is cut to that count.
            const int n =
                recorder.hasValue(&crate.fan.fanNumberOfFans)
                    ? std::clamp(crate.fan.fanNumberOfFans.value().toInt(), 0, static_cast<int>(fanSpeeds.size()))
                    : 0;
            queue << fanSpeeds.mid(0, n);
            fanSpeeds = fanSpeeds.mid(n);
        }
    }
    // Speeds that were never queued stay in fanSpeeds and are left out of shown. This is all of
    // them when the number of fans was never read.
    for (const DeviceData::CatalogueEntry& entry : resolved) {
        if (!fanSpeeds.contains(entry.object)) // the speeds beyond the crate's number of fans
            shown << entry;
    }
    return true;
}

bool findCrateTarget(const QString& name, DeviceData& crate, CACHE_DATA_TYPE ownKind, CrateTarget& target)
{
    // Any object made by an earlier call is released first.
    target.owned.reset();
    // The crate's own object takes its kind from the catalogue; ownKind is used only for an object
    // made here.
    target.object = crate.objectNamed(name, &target.kind);
    if (!target.object) {
        SnmpObjectId id;
        // A name that gives no identifier fails before any object is made.
        if (!id.init(name))
            return false;
        // MIB type 5 gets an IpAddressData, so crateValueFromText and writeCrateObject take the
        // address path for it.
        if (id.mibType == 5)
            target.owned = std::make_unique<IpAddressData>();
        else
            target.owned = std::make_unique<DeviceCacheObject>();
        target.object = target.owned.get();
        target.kind = ownKind;
    }
    // Registration on the session is the last step, and its result is the function's result.
    return target.object->init(&crate, target.kind, "%s", name.toLocal8Bit().constData());
}

std::optional<CrateValue> crateValueFromText(const QString& name, const DeviceCacheObject& object, const QString& text,
                                             QString& error)
{
    CrateValue value;
    const int mibType = object.oid.mibType;
    // The object's class, not its MIB type, selects address parsing.
    if (dynamic_cast<const IpAddressData*>(&object)) {
        const QStringList parts = text.split('.');
        bool ok = parts.size() == 4;
        quint32 address = 0;
        for (const QString& part : parts) {
            bool digits = false;
            const int octet = part.toInt(&digits, 10);
            // The text needs exactly four parts, each plain decimal from 0 to 255 with no leading
            // zero. A part "07" or "256" fails, and so does a text of three parts.
            ok = ok && digits && octet >= 0 && octet <= 255 && !(part.size() > 1 && part.startsWith('0'));
            // Parts are shifted in from the left, so the first part ends in the top byte.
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
        // Worked: "0x1F" gives 31, "-0x10" gives -16 and "010" gives 10.
        if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            value.integer = digits.mid(2).toInt(&ok, 16);
        else if (digits.startsWith(QLatin1String("-0x"), Qt::CaseInsensitive))
            value.integer = -digits.mid(3).toInt(&ok, 16);
        else
            value.integer = digits.toInt(&ok, 10);
        if (ok)
            return value;
        // Only a text that is not a number is looked up among the node's value names. The
        // comparison is exact and uses the untrimmed text.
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
    // Every other MIB type is refused here, named by mibTypeName.
    error = QStringLiteral("%1: values of type %2 cannot be written").arg(name, mibTypeName(mibType));
    return std::nullopt;
}

QString crateValueRange(const DeviceCacheObject& object)
{
    // Empty when the object has no MIB node.
    SnmpLock lock(snmpMutex);
    const tree* node = mibNode(object);
    if (!node)
        return QString();
    QStringList parts;
    // An enumeration is listed as label(value) and takes precedence over ranges.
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
    // Only integers bound for integer-typed objects are checked; reals and addresses always pass.
    if (value.kind != CrateValue::Integer || !isIntegerType(object.oid.mibType))
        return true;
    bool allowed = true;
    {
        SnmpLock lock(snmpMutex);
        const tree* node = mibNode(object);
        // Enumerations take precedence over ranges, as in crateValueRange. With neither, or with
        // no node, every integer passes.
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
    // The lock's scope has ended by now, and crateValueRange takes snmpMutex itself.
    if (!allowed)
        error = QStringLiteral("%1: %2 is out of range (%3)").arg(name).arg(value.integer).arg(crateValueRange(object));
    return allowed;
}

QString crateObjectUnit(const DeviceCacheObject& object)
{
    SnmpLock lock(snmpMutex);
    const tree* node = mibNode(object);
    // Unlike unitOf, this reads the units as Latin-1, with no °C rewrite and no fan-average
    // fallback.
    return node && node->units ? QString::fromLatin1(node->units) : QString();
}

CrateWriteResult writeCrateObject(DeviceData& crate, const CrateTarget& target, const CrateValue& value,
                                  ObjectRecorder& recorder)
{
    CrateWriteResult result;
    DeviceCacheObject* object = target.object;
    // A measurement is refused before anything is watched or sent.
    if (target.kind == MEASUREMENT_DATA) {
        result.outcome = CrateWriteResult::Measurement;
        return result;
    }
    recorder.watch(object);
    // A read that fails, or is answered with an error, stops the set. result.state carries that
    // error and stays CACHE_NO_DATA when the request itself failed.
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
    // Cleared so that the failure read below belongs to this write alone.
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
    // A successful write returns the default outcome Written, with an empty reason.
    if (written)
        return result;
    // NotSent and NoAnswer both report NoAnswer. The reason below is filled for every false
    // result, Unchanged included.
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
