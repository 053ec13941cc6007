#pragma once
// One cached SNMP object: the last value received for one symbolic name, announced with
// valueChanged signals; widgets write through writeValue, a synchronous SET, or requestWrite,
// which does not wait. The connection that polls the objects is DeviceDataBase.

#include "snmpcache/SnmpObjectId.h"
#include "snmpcache/SnmpSession.h"

#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>

struct snmp_pdu;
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

    // How the last synchronous write of this thread's writeValue failed, and the library's or the
    // crate's words for it (set under snmpMutex by the writing thread, for that thread to read).
    enum class WriteFailure { None, NotSent, NoAnswer, Refused };
    WriteFailure lastWriteFailure = WriteFailure::None;
    QByteArray lastWriteError;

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
    // The SET request of both writes: one variable of `type` with the write community.
    snmp_pdu* setRequest(unsigned char type, const void* data, size_t size) const;
    // Feeds the variables of a SET's answer into the cache.
    void takeSetAnswer(const variable_list* variables, bool ipAddressAnswers, const QByteArray& prefix);
    // Stores a value under the value lock; storeIfChanged stores only a different value and
    // tells whether it did.
    void storeValue(const QVariant& value);
    bool storeIfChanged(const QVariant& value);
    // The start of a setValue that announces changes only: stores `value` and tells whether it is
    // new and of the type `typeId` (a value of another type is logged and not announced).
    bool storeNewValueOf(const QVariant& value, int typeId);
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
