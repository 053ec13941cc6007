#pragma once
// Cached SNMP objects and the connection that polls them in batched GET requests.
//
// A DeviceCacheObject keeps the last value received for one symbolic name and announces every
// value with valueChanged signals; widgets write through writeValue, a synchronous SET. A
// DeviceDataBase owns one session and the poll lists; the communication thread calls its
// StartTransmissions, and the answers come back through snmpResponseCallback.

#include "snmpcache/SnmpLayer.h"

#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QVariant>

struct variable_list;

// The kind of a cached object: its poll list and its write rules.
enum CACHE_DATA_TYPE : int {
    MEASUREMENT_DATA = 0,    // polled continuously, never written
    CONFIGURATION_DATA = 1,  // polled continuously, written unless unchanged
    STATIC_DATA = 2,         // read once, written unless unchanged
    IDENTIFICATION_DATA = 3, // the system description, written unless unchanged
    COMMAND_DATA = 16,       // not polled, every write is sent
};

class DeviceDataBase;

class DeviceCacheObject : public QObject
{
    Q_OBJECT
public:
    explicit DeviceCacheObject(QObject* parent = nullptr);
    ~DeviceCacheObject() override;

    // Formats the symbolic name, resolves it and enters the object in its owner's poll list.
    bool init(DeviceDataBase* owner, CACHE_DATA_TYPE kind, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // A single asynchronous GET on the owner's session (the caller holds snmpMutex).
    void startIO();
    // A synchronous GET: startIO, then wait for the answer or the time-out.
    bool readNow();
    // One variable of an answer, with the code snmpResponseCallback gave it.
    void updateFromVarBind(const variable_list* variable, CACHE_DATA_STATE code);

    QVariant value() const { return cachedValue; }
    // How many valid variables have arrived for this object so far.
    unsigned receivedCount() const { return received; }
    QString fullName() const;

    CACHE_DATA_STATE state = CACHE_NO_DATA;
    SnmpObjectId oid;
    DeviceDataBase* owner = nullptr;
    CACHE_DATA_TYPE kind = MEASUREMENT_DATA;

public slots:
    virtual void setValue(QVariant value);
    virtual bool writeValue(double value);
    virtual bool writeValue(int value);

signals:
    void valueChanged(double newValue);
    void valueChanged(int newValue);
    void valueChanged(QString newValue);
    void valueChanged(QString newValue, CACHE_DATA_STATE newState);
    void connected();
    void disconnected();
    void stateChanged(CACHE_DATA_STATE cacheObjectState);
    void error();

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

    // The owner's host name, a blank and the symbolic name: the head of the write log lines.
    QByteArray logPrefix() const;
    // The common part of the three writes: one variable of `type` in a SET with the write
    // community, the answer fed back into the cache. `ipAddressAnswers` lets an IpAddress in the
    // answer through; `unlockedLine` is logged after a failure once snmpMutex is released.
    bool writeVariable(unsigned char type, const void* data, size_t size, bool ipAddressAnswers,
                       const char* unlockedLine = nullptr);
    // Whether `candidate` is the value already cached (an object with nothing cached holds none).
    bool isCachedValue(const QVariant& candidate) const;
    // Whether a write of `candidate` must not go out, with its log line: measurement data are
    // never written, and a value the object already holds is not written again; commands always go.
    bool writeRefused(const QVariant& candidate) const;

    QVariant cachedValue; // the last value received; invalid until then

private:
    unsigned received = 0;
};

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

class DeviceDataBase : public QObject
{
    Q_OBJECT
public:
    explicit DeviceDataBase(QObject* parent = nullptr);
    ~DeviceDataBase() override;

    // Builds and sends the next batched GET unless one is outstanding (the caller holds snmpMutex).
    void StartTransmissions();
    DeviceCacheObject* nextMeasurementObject();
    DeviceCacheObject* nextConfigurationObject();
    // Closes the session and empties the poll lists; returns the state before.
    int closeConnection();
    // Counts a time-out and tells the window.
    void reportTimeout();

    int timeoutCount = 0;
    SnmpSession session;
    int connectionState = 0; // 0 closed, 3 registering, 4 ready, -1 closing
    QList<DeviceCacheObject*> measurementList;
    QList<DeviceCacheObject*> configurationList;
    QList<DeviceCacheObject*> staticList;
    unsigned measurementIndex = 0;
    unsigned configurationIndex = 0;
    int measurementStart = -1;
    int configurationStart = -1;
    unsigned cycleCount = 0;
    float pollRatio = 1.0f;
    unsigned configurationShare = 1;
    unsigned measurementShare = 1;
    unsigned configurationTaken = 0;
    unsigned measurementTaken = 0;
    StringData sysDescr; // "sysDescr.0"

signals:
    void connected();
    void disconnected();
    void stateChanged(CACHE_DATA_STATE connectionState);
    void error(QString message);
};
