#pragma once
// The typed cache objects: what a raw SNMP value of the crate becomes on its way to the window
// (texts, numbers, addresses in dotted form, status words as texts, the halves of a behaviour word).

#include "snmpcache/DeviceCacheObject.h"

// A text (also the system description).
class StringData : public DeviceCacheObject
{
    Q_OBJECT
public:
    using DeviceCacheObject::DeviceCacheObject;
};

// A floating-point value (Opaque float or double).
class FloatData : public DeviceCacheObject
{
    Q_OBJECT
public:
    using DeviceCacheObject::DeviceCacheObject;
};

// An integer value.
class IntegerData : public DeviceCacheObject
{
    Q_OBJECT
public:
    using DeviceCacheObject::DeviceCacheObject;
};

// An IPv4 address, shown in dotted form.
class IpAddressData : public DeviceCacheObject
{
    Q_OBJECT
public:
    using DeviceCacheObject::DeviceCacheObject;
    using DeviceCacheObject::writeValue;
    void setValue(QVariant value) override;
    // Writes the address (most significant octet first) as an IpAddress.
    bool writeValue(quint32 value);
    // An unsigned value is written as an IpAddress.
    void requestWrite(QVariant value) override;
};

// A MAC address of six octets, shown as 00-1A-2B-3C-4D-5E.
class MacAddressData : public DeviceCacheObject
{
    Q_OBJECT
public:
    using DeviceCacheObject::DeviceCacheObject;
    void setValue(QVariant value) override;
};

// The system status bits, shown as a text.
class SystemStatusData : public DeviceCacheObject
{
    Q_OBJECT
public:
    using DeviceCacheObject::DeviceCacheObject;
    void setValue(QVariant value) override;
    static QString statusText(quint32 status);
};

// The status bits of one output, shown as a text.
class OutputStatusData : public DeviceCacheObject
{
    Q_OBJECT
public:
    using DeviceCacheObject::DeviceCacheObject;
    void setValue(QVariant value) override;
    static QString statusText(quint32 status);
};

// The supervision behaviour word of one output. Bits 0-1 are the action on a too low sense
// voltage, bits 2-3 the action on a too high one (0 ignore, 1 channel off, 2 group off, 3 all off);
// each half has a sub-object of its own that the window shows and writes.
class OutputSupervisionBehaviorData : public DeviceCacheObject
{
    Q_OBJECT
public:
    explicit OutputSupervisionBehaviorData(QObject* parent = nullptr);
    void setValue(QVariant value) override;

    // One half of the word, shown and written on its own: a write replaces only its two bits.
    class Half : public DeviceCacheObject
    {
    public:
        Half(unsigned shift, const char* which) : shift(shift), which(which) {}
        using DeviceCacheObject::writeValue;
        bool writeValue(int a) override;
        void requestWrite(QVariant a) override;
        OutputSupervisionBehaviorData* parentObject = nullptr;

    private:
        const unsigned shift;    // where its bits are in the word
        const char* const which; // "min" or "max", for the log
    };
    class OutputSupervisionBehaviorMinSenseVoltage : public Half
    {
    public:
        OutputSupervisionBehaviorMinSenseVoltage() : Half(0, "min") {}
    };
    class OutputSupervisionBehaviorMaxSenseVoltage : public Half
    {
    public:
        OutputSupervisionBehaviorMaxSenseVoltage() : Half(2, "max") {}
    };

    OutputSupervisionBehaviorMinSenseVoltage minSenseVoltage;
    OutputSupervisionBehaviorMaxSenseVoltage maxSenseVoltage;

private:
    // Writes a new word with the bits `mask` replaced by `bits`; refused while the word is unknown,
    // since the other half could not be kept.
    bool writeHalf(quint32 mask, quint32 bits, const char* which);
    // The same without waiting for the answer (requestWrite).
    void requestHalf(quint32 mask, quint32 bits, const char* which);
};
