/*
 * Turns the raw values of typed cache objects into display texts and builds the octets that writes
 * send. Each setValue passes the value to storeNewValueOf (or storeValue) first, and emits
 * valueChanged with the formatted text only when that call returns true. Status words become texts
 * by walking two bit tables in order. The supervision behaviour word feeds its two Half
 * sub-objects with two-bit fields. A write of a Half becomes a write of the whole word, with the
 * other bits kept from the cached value.
 */
#include "snmpcache/TypedData.h"

#include "base/DebugLog.h"

namespace
{

struct BitText {
    quint32 mask;
    const char* text;
};

// Bits 0 and 1 (on and inhibit) are read separately by the callers. Bits from 0x4000 up fall under
// the unknown mask that statusText passes.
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

// The bits of `status` under `unknownMask`, which have no text.
QString unknownBits(quint32 status, quint32 unknownMask)
{
    // Only whether any unknown bit is set matters here; the whole word is then printed. For
    // example, 0x00004001 under the mask 0xFFFFC000 gives ", UNKNOWN (0x00004001)".
    if (!(status & unknownMask))
        return QString();
    return QStringLiteral(", UNKNOWN (0x%1)").arg(status, 8, 16, QLatin1Char('0'));
}

// "ON" or "OFF" followed by the texts of the bits of `status` that are set.
template <size_t N> QString onOffText(quint32 status, const BitText (&texts)[N], quint32 unknownMask)
{
    // Bit 0 chooses ON or OFF. For example, 0x801 with the system table gives "ON, Supply 1
    // Failure".
    QString text = (status & 0x1) ? QStringLiteral("ON") : QStringLiteral("OFF");
    for (const BitText& bit : texts)
        if (status & bit.mask)
            text += QLatin1String(bit.text);
    return text + unknownBits(status, unknownMask);
}

} // namespace

// --- IpAddressData ---

void IpAddressData::setValue(QVariant value)
{
    // The value must arrive as an unsigned int. The most significant octet comes first, so
    // 0x01020304 is shown as 1.2.3.4.
    if (!storeNewValueOf(value, QMetaType::UInt))
        return;
    const quint32 a = value.toUInt();
    emit valueChanged(
        QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF));
}

bool IpAddressData::writeValue(quint32 value)
{
    if (writeRefused(QVariant(value)))
        return false;
    // The octets are built most significant first, the same order that setValue displays.
    const unsigned char octets[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                     static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return writeVariable(0x40 /* IpAddress */, octets, sizeof octets, true, "IpAddressData::writeValue unlocked");
}

void IpAddressData::requestWrite(QVariant value)
{
    // Any other type goes to the base class unchanged; only an unsigned int is sent as an
    // IpAddress.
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
    // The address arrives as a string whose characters each carry one octet in their low byte.
    if (!storeNewValueOf(value, QMetaType::QString))
        return;
    const QString octets = value.toString();
    // Any other length is logged and nothing is emitted, although storeNewValueOf has already run.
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
    // The inhibit bit overrides the rest: only " INHIBIT" and any unknown bits are shown, never
    // ON/OFF or the failure bits.
    if (status & 0x2)
        return QStringLiteral(" INHIBIT") + unknownBits(status, 0xFFFFC000u);
    return onOffText(status, systemStatusTexts, 0xFFFFC000u);
}

void SystemStatusData::setValue(QVariant value)
{
    if (storeNewValueOf(value, QMetaType::UInt))
        emit valueChanged(statusText(value.toUInt()));
}

QString OutputStatusData::statusText(quint32 status)
{
    // Inhibit is shown alone, without unknown bits. Otherwise bits from 0x2000 up count as
    // unknown, so 0x2001 gives "ON, UNKNOWN (0x00002001)".
    if (status & 0x2)
        return QStringLiteral("Inhibit");
    return onOffText(status, outputStatusTexts, 0xFFFFE000u);
}

void OutputStatusData::setValue(QVariant value)
{
    if (storeNewValueOf(value, QMetaType::UInt))
        emit valueChanged(statusText(value.toUInt()));
}

// --- OutputSupervisionBehaviorData ---

OutputSupervisionBehaviorData::OutputSupervisionBehaviorData(QObject* parent) : DeviceCacheObject(parent)
{
    // The halves reach the whole word through parentObject, so that a write can merge their two
    // bits into it.
    minSenseVoltage.parentObject = this;
    maxSenseVoltage.parentObject = this;
    // A write of either half is a write of the whole word: both halves hear how it ended.
    connect(this, &DeviceCacheObject::writeFinished, &minSenseVoltage, &DeviceCacheObject::writeFinished);
    connect(this, &DeviceCacheObject::writeFinished, &maxSenseVoltage, &DeviceCacheObject::writeFinished);
}

void OutputSupervisionBehaviorData::setValue(QVariant value)
{
    // The value is stored whatever its type; only an Int is split and passed on to the halves.
    storeValue(value);
    if (value.typeId() != QMetaType::Int)
        return;
    const int v = value.toInt();
    emit valueChanged(v);
    const quint32 word = static_cast<quint32>(v);
    // The base setValue of each half is called explicitly. For example, the word 9 (binary 1001)
    // gives min 1 and max 2.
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
    // Bits outside mask are kept and the masked ones replaced. For example, with a cached word of
    // 9 and the max half written as 3: mask 0xC and bits 0xC give (9 & ~0xC) | 0xC = 13.
    return writeValue(static_cast<int>((p & ~mask) | bits));
}

void OutputSupervisionBehaviorData::requestHalf(quint32 mask, quint32 bits, const char* which)
{
    const QVariant word = value();
    if (word.typeId() != QMetaType::Int) {
        debugLog(4, "%s: writeValue %s: behaviour word not received yet, nothing written", logPrefix().constData(),
                 which);
        // Unlike writeHalf, this also reports the failure through writeFinished, which the
        // constructor's connections pass on to both halves.
        emit writeFinished(false, tr("%1: not written, the crate's behaviour word is not known yet").arg(oid.name));
        return;
    }
    const quint32 p = word.toUInt();
    requestWrite(QVariant(static_cast<int>((p & ~mask) | bits)));
}

void OutputSupervisionBehaviorData::Half::requestWrite(QVariant a)
{
    // A value equal to the cached one finishes successfully at once, without any request to the
    // parent.
    if (isCachedValue(a)) {
        emit writeFinished(true, QString());
        return;
    }
    // shift places the two bits (0 for min, 2 for max). The value is cut to its low two bits, so 5
    // is written as 1.
    parentObject->requestHalf(3u << shift, (static_cast<quint32>(a.toInt()) & 3) << shift, which);
}

bool OutputSupervisionBehaviorData::Half::writeValue(int a)
{
    if (isCachedValue(QVariant(a)))
        return true;
    // The result is true at once for an unchanged value, and otherwise whatever the parent's
    // writeHalf returns.
    return parentObject->writeHalf(3u << shift, (static_cast<quint32>(a) & 3) << shift, which);
}
