#pragma once
// One connection to an SNMP agent and the objects it polls: the session, the poll lists of
// measurement, configuration and static objects, and the batched GETs built from them. The
// communication thread calls StartTransmissions; the answers come back through
// snmpResponseCallback. DeviceData is the crate's connection; a search probe is a bare one.

#include "snmpcache/TypedData.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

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
    // While `*flag` is set, readObjects stops waiting within a tenth of a second (and returns
    // false), so that a command being stopped does not wait out the time-outs; null: never.
    void abandonReadsWhen(const std::atomic<bool>* flag) { abandonFlag = flag; }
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
    const std::atomic<bool>* abandonFlag = nullptr;

signals:
    void connected();
    void disconnected();
    void stateChanged(CACHE_DATA_STATE connectionState);
    void error(QString message);
    // The crate stopped answering (false) or answers again (true).
    void answeringChanged(bool answering);
};

// Net-SNMP's asynchronous callback of a GET; `owner` is the DeviceDataBase that sent the request.
int snmpResponseCallback(int operation, snmp_session* session, int requestId, snmp_pdu* response, void* owner);
