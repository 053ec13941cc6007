#pragma once
// What the program knows of a crate controller: DeviceData holds every object of the crate, of
// the typed kinds that turn raw SNMP values into what the window shows, and registers them all,
// in a fixed order and with fixed kinds, when a connection is made.

#include "snmpcache/DeviceDataBase.h"
#include "snmpcache/TypedData.h"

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
