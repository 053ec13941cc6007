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

#include <atomic>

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
    // One variable of an answer, with the code snmpResponseCallback gave it. Returns the outcome:
    // CACHE_VALID when a value was taken, else the error code (CACHE_ERROR_TYPE for a value of a
    // type the object's MIB node does not have, or one this program cannot take).
    CACHE_DATA_STATE updateFromVarBind(const variable_list* variable, CACHE_DATA_STATE code);
    // Whether the last request for this object timed out (its value stopped updating).
    bool isStale() const { return stale; }
    void markStale(bool stale);

    // A copy of the cached value (taken under the value lock: the communication thread stores it).
    QVariant value() const;
    // How many valid variables have arrived for this object so far.
    unsigned receivedCount() const { return received; }
    QString fullName() const;

    std::atomic<CACHE_DATA_STATE> state{CACHE_NO_DATA};
    SnmpObjectId oid;
    DeviceDataBase* owner = nullptr;
    CACHE_DATA_TYPE kind = MEASUREMENT_DATA;

public slots:
    virtual void setValue(QVariant value);
    virtual bool writeValue(double value);
    virtual bool writeValue(int value);
    // Writes `value` (an int as INTEGER, a double as Opaque float) without waiting for the
    // answer; writeFinished tells the outcome, always exactly once per request. The rules of
    // writeValue apply: a measurement is never written, and a value the object already holds is
    // not sent again (which counts as done).
    virtual void requestWrite(QVariant value);

signals:
    void valueChanged(double newValue);
    void valueChanged(int newValue);
    void valueChanged(QString newValue);
    void valueChanged(QString newValue, CACHE_DATA_STATE newState);
    void connected();
    void disconnected();
    void stateChanged(CACHE_DATA_STATE cacheObjectState);
    void error();
    // The end of a requestWrite: `ok` when the crate took the value; otherwise `message` says
    // why, naming the object ("sensorWarningThreshold.temp1: refused by the crate: ...").
    void writeFinished(bool ok, QString message);
    // The value stopped updating (its request timed out) or updates again.
    void staleChanged(bool stale);
    // A request that carried this object was answered: CACHE_VALID when a value was taken, else
    // why not (an error status or exception code, CACHE_ERROR_TYPE, CACHE_ERROR_MISSING).
    void requestEnded(CACHE_DATA_STATE outcome);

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
    // The same SET sent asynchronously; the communication thread's processing of the library
    // delivers the answer (writeFinished).
    void sendWrite(unsigned char type, const void* data, size_t size, bool ipAddressAnswers);
    // Whether requestWrite has nothing to send (with writeFinished already emitted).
    bool writeSettled(const QVariant& candidate);
    // Feeds the variables of a SET's answer into the cache.
    void takeSetAnswer(const variable_list* variables, bool ipAddressAnswers, const QByteArray& prefix);
    // Stores a value under the value lock; storeIfChanged stores only a different value and
    // tells whether it did.
    void storeValue(const QVariant& value);
    bool storeIfChanged(const QVariant& value);
    // Whether `candidate` is the value already cached (an object with nothing cached holds none).
    bool isCachedValue(const QVariant& candidate) const;
    // Whether a write of `candidate` must not go out, with its log line: measurement data are
    // never written, and a value the object already holds is not written again; commands always go.
    bool writeRefused(const QVariant& candidate) const;

private:
    QVariant cachedValue; // the last value received; invalid until then; only under the value lock
    std::atomic<unsigned> received{0};
    std::atomic<bool> stale{false};

    friend void abandonWrite(SnmpWrite* write);
    friend int snmpWriteCallback(int, snmp_session*, int, snmp_pdu*, void*);
};

// The library's callback of an asynchronous SET.
int snmpWriteCallback(int operation, snmp_session* session, int requestId, snmp_pdu* response, void* write);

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
    // An answer arrived: the crate answers (again).
    void reportAnswer();
    // One GET of `objects` (at most 25, in this order) sent now and waited for in the library's
    // select, as readNow does for one object; the answer reaches the objects as a polled one
    // does. False when nothing could be sent or the request timed out. Not while a batch of
    // the communication thread may be outstanding on the session.
    bool readObjects(const QList<DeviceCacheObject*>& objects);
    // False from a time-out until the next answer.
    bool isAnswering() const { return answering; }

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
    std::atomic<bool> answering{true};

signals:
    void connected();
    void disconnected();
    void stateChanged(CACHE_DATA_STATE connectionState);
    void error(QString message);
    // The crate stopped answering (false) or answers again (true).
    void answeringChanged(bool answering);
};
