#pragma once
// What the program knows of a crate controller: the typed cache objects that turn raw SNMP
// values into what the window shows, and DeviceData, which holds every object of the crate and
// registers them all, in a fixed order and with fixed kinds, when a connection is made.

#include "snmpcache/DeviceCacheObject.h"

#include <functional>

class DeviceData;

// How connectSnmpObjects connects a widget to its object.
enum class BindingVariant {
    FloatingPoint,       // valueChanged(double) -> setValue(double); widget valueChanged(double) -> writeValue(double)
    Integer,             // the same with int
    Text,                // valueChanged(QString) -> setValue(QString) or setText(QString); no write
    SupervisionBehavior, // both halves of a behaviour word to the combo boxes "<prefix>Min/MaxSenseVoltage_<i>"
};

// An integer fan speed; every new speed recomputes the fan average.
class FanSpeedData : public IntegerData
{
    Q_OBJECT
public:
    using IntegerData::IntegerData;
    void setValue(QVariant value) override;

    // The crate whose fan average this speed contributes to.
    DeviceData* crate = nullptr;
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

    class OutputSupervisionBehaviorMinSenseVoltage : public DeviceCacheObject
    {
    public:
        using DeviceCacheObject::DeviceCacheObject;
        using DeviceCacheObject::writeValue;
        bool writeValue(int a) override;
        void requestWrite(QVariant a) override;
        OutputSupervisionBehaviorData* parentObject = nullptr;
    };
    class OutputSupervisionBehaviorMaxSenseVoltage : public DeviceCacheObject
    {
    public:
        using DeviceCacheObject::DeviceCacheObject;
        using DeviceCacheObject::writeValue;
        bool writeValue(int a) override;
        void requestWrite(QVariant a) override;
        OutputSupervisionBehaviorData* parentObject = nullptr;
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

class DeviceData : public DeviceDataBase
{
    Q_OBJECT
public:
    explicit DeviceData(QObject* parent = nullptr);

    // Registers every object; called with the crate session already opened.
    void registerObjects();
    // The objects whose names resolved at the last registration, in registration order.
    QList<DeviceCacheObject*> registeredObjects;

    // Every SNMP object of the crate (with all six fan speeds), in registration order.
    QList<DeviceCacheObject*> objects();
    // The same with the kind and the symbolic name each is registered with.
    struct CatalogueEntry {
        DeviceCacheObject* object;
        CACHE_DATA_TYPE kind;
        QString name;
    };
    QList<CatalogueEntry> catalogue();

    // The crate object with this symbolic name (compared by identifier), and its kind; null when
    // the name is none of the crate's. Nothing is registered.
    DeviceCacheObject* objectNamed(const QString& name, CACHE_DATA_TYPE* kind = nullptr);

    // The outputs u0 ... u7.
    class Output
    {
    public:
        virtual ~Output() = default;
        virtual int count() const { return 8; }
        FloatData outputMeasurementSenseVoltage[8];
        OutputStatusData outputStatus[8];
        FloatData outputSupervisionMinSenseVoltage[8];
        FloatData outputSupervisionMaxSenseVoltage[8];
        OutputSupervisionBehaviorData outputSupervisionBehavior[8];
    };
    // The fan tray.
    class Fan
    {
    public:
        virtual ~Fan() = default;
        virtual int count() const { return 6; }
        IntegerData fanNominalSpeed;
        IntegerData fanNumberOfFans;
        FanSpeedData fanSpeed[6];
        IntegerData fanAverageSpeed; // not an SNMP object: the average of the fan speeds
        IntegerData fanMinSpeed;
        IntegerData fanMaxSpeed;
        IntegerData fanConfigMinSpeed;
        IntegerData fanConfigMaxSpeed;
    };
    // The temperature sensors temp1 ... temp8.
    class Sensor
    {
    public:
        virtual ~Sensor() = default;
        virtual int count() const { return 8; }
        IntegerData sensorTemperature[8];
        IntegerData sensorWarningThreshold[8];
        IntegerData sensorAlarmThreshold[8];
        IntegerData sensorFailureThreshold[8];
    };

    IntegerData sysMainSwitch;
    IntegerData sysVmeSysReset;
    SystemStatusData sysStatus;
    IpAddressData ipStaticAddress;
    IpAddressData ipDynamicAddress;
    MacAddressData macAddress;
    StringData snmpCommunityName[6];
    Output output;
    Fan fan;
    Sensor sensor;

private:
    using Visitor = std::function<void(DeviceCacheObject& object, CACHE_DATA_TYPE kind, const QString& name)>;
    // Every object with its kind and name, in registration order; the fan speeds of the first
    // `fanCount()` fans (at most six), asked once the fan scalars have been visited.
    void forEachObject(const Visitor& visit, const std::function<unsigned()>& fanCount);

public:
    // Binds widgets of `window` to consecutive objects by name: the widget "<prefix>_<i>" shows
    // object i and, where the variant writes, sends its edits to it. Missing widgets are skipped.
    // The window's side builds it; only QObject's names and connections are needed here.
    static void connectSnmpObjects(const QString& prefix, QObject* window, const QList<DeviceCacheObject*>& objects,
                                   BindingVariant variant);
};

// The crate connection of the program.
DeviceData& deviceData();
